#include "ZarnKit/Platform/SystemLog.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ZarnKit/Logging/ZarnAppLogger.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

constexpr int kCannotIsolate = 77;

// Runs `body` in a child whose /dev is a private tmpfs holding a /dev/log socket we
// own, and returns the datagrams syslog(3) sent there, one per line.
template <typename Body>
std::optional<std::string> captureSystemLog(int expected, Body body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0)
      ::_exit(kCannotIsolate);
    int sock = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(kCannotIsolate);
    timeval timeout{5, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    body();
    std::string out;
    for (int i = 0; i < expected; ++i) {
      char buffer[2048];
      ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      out += '\n';
    }
    (void)!::write(pipeFds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == kCannotIsolate) return std::nullopt;
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

TEST(SystemLog, LoggerMirrorsMaskedLinesWithTheirPriority) {
  test::TempHome home;
  test::TempDir dir;
  ZarnAppLogger logger("ZarnTorrent", dir / "logs", 4096, 5, [] { return ZarnAppVersion{"1.0.0", "100"}; });
  auto captured = captureSystemLog(4, [&] {
    logger.debug("checking", "lifecycle");
    logger.info("password=hunter2 sent", "network");
    logger.warn("slow disk", "storage");
    logger.error("refused", "security");
  });
  if (!captured) GTEST_SKIP() << "cannot make a private /dev here (needs root)";
  auto got = lines(*captured);
  ASSERT_EQ(got.size(), 4u) << *captured;
  const std::pair<const char*, const char*> expected[] = {
      {"<15>", "com.halvorn.zarntorrent: [lifecycle] checking"},
      {"<14>", "com.halvorn.zarntorrent: [network] password=[REDACTED] sent"},
      {"<11>", "com.halvorn.zarntorrent: [storage] slow disk"},
      {"<11>", "com.halvorn.zarntorrent: [security] refused"},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].substr(0, 4), expected[i].first) << got[i];
    EXPECT_TRUE(got[i].ends_with(expected[i].second)) << got[i];
  }
}

}  // namespace
}  // namespace zarn
