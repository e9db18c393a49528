#include "ZarnKit/Foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ZarnKit/Foundation/FileDescriptor.h"

namespace zarn {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
  throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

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
  FileDescriptor file(::mkostemp(tmpl.data(), O_CLOEXEC));
  if (!file) fail("cannot create temporary file for", path, errno);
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
  if (::fchmod(file.get(), wanted) != 0) cleanup("cannot set mode of", errno);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(file.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      cleanup("cannot write", errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) cleanup("cannot sync", errno);
  if (file.close() != 0) cleanup("cannot close", errno);
  if (::rename(tmpPath.c_str(), path.c_str()) != 0) cleanup("cannot replace", errno);
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

std::optional<std::string> readFileIfExists(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot open", path, errno);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), buf, sizeof buf);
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
