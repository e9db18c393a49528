#include "ZarnKit/Foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zarn {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
  throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

struct FD {
  int fd = -1;
  ~FD() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void createDirectories(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return;
  std::filesystem::path current;
  for (const auto& part : path) {
    current /= part;
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) fail("cannot create folder", current, errno);
  }
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view data, std::optional<mode_t> mode) {
  auto folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string tmpl = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  FD file;
  file.fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (file.fd < 0) fail("cannot create temporary file for", path, errno);
  std::filesystem::path tmpPath = tmpl;
  auto cleanup = [&](const std::string& what, int err) {
    ::unlink(tmpPath.c_str());
    fail(what, path, err);
  };
  // mkstemp creates 0600; widen to the usual umask-governed mode unless told otherwise.
  mode_t wanted = 0666;
  if (mode) {
    wanted = *mode;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    wanted &= ~mask;
  }
  if (::fchmod(file.fd, wanted) != 0) cleanup("cannot set mode of", errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(file.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      cleanup("cannot write", errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(file.fd) != 0) cleanup("cannot sync", errno);
  if (::close(file.fd) != 0) {
    file.fd = -1;
    cleanup("cannot close", errno);
  }
  file.fd = -1;
  if (::rename(tmpPath.c_str(), path.c_str()) != 0) cleanup("cannot replace", errno);
  FD dir;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd >= 0) ::fsync(dir.fd);
}

std::optional<std::string> readFileIfExists(const std::filesystem::path& path) {
  FD file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open", path, errno);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace zarn
