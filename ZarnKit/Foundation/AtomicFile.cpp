#include "ZarnKit/Foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "ZarnKit/Foundation/CompilerFalseReports.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/MemoryPages.h"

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

// g++ 12 at -O3 takes the temporary name's string concatenation for an overlapping copy
// (its -Wrestrict false report on inlined std::string inserts).
ZARN_GCC12_FALSE_REPORT_BEGIN("-Wrestrict")
void writeFileAtomically(const std::filesystem::path& path, std::string_view data, std::optional<mode_t> mode,
                         std::string_view temporaryName) {
  auto folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string tmpl;
  FileDescriptor file;
  if (temporaryName.empty()) {
    tmpl = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    file = FileDescriptor(::mkostemp(tmpl.data(), O_CLOEXEC));
  } else {
    tmpl = (folder / std::string(temporaryName)).string();
    file = FileDescriptor(::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  }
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
ZARN_GCC12_FALSE_REPORT_END

namespace {

// Opens a regular file of at most `maxBytes` for reading, without blocking, so a pipe or
// device put in the file's place is refused at once; an empty descriptor when it does not
// exist. `size` is its size when opened.
FileDescriptor openForReading(const std::filesystem::path& path, std::size_t maxBytes, FileLinks links,
                              std::size_t& size) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (links == FileLinks::refuse) flags |= O_NOFOLLOW;
  FileDescriptor file(::open(path.c_str(), flags));
  if (!file) {
    if (errno == ENOENT) return file;
    fail("cannot open", path, errno);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fail("cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) fail("not a regular file:", path, EINVAL);
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) fail("too large:", path, EFBIG);
  size = static_cast<std::size_t>(info.st_size);
  return file;
}

}  // namespace

// From this size a read maps its buffer's pages in one call (a queue of many megabytes).
constexpr std::size_t largeRead = std::size_t{256} << 10;

std::optional<std::string> readFileIfExists(const std::filesystem::path& path, std::size_t maxBytes,
                                            FileLinks links) {
  std::size_t size = 0;
  FileDescriptor file = openForReading(path, maxBytes, links, size);
  if (!file) return std::nullopt;
  // Read straight into the result: a queue of many megabytes is touched once, not
  // copied from a buffer. The file may grow or shrink while it is read.
  std::string out;
  std::size_t used = 0;
  const std::size_t expected = std::min(size, maxBytes) + 1;
  for (;;) {
    if (used == out.size()) {
      // One byte past the limit is enough to tell a file that grew while it was read.
      if (used > maxBytes) break;
      const auto wanted = std::min(std::max({expected, used * 2, std::size_t{4096}}), maxBytes + 1);
      // A large file's pages are mapped at once, not faulted in by the zeroing page by page.
      if (used == 0 && wanted >= largeRead) {
        out.reserve(wanted);
        mapPagesForWriting(out.data(), wanted);
      }
      out.resize(wanted);
    }
    ssize_t n = ::read(file.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path, errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  if (out.size() > maxBytes) fail("too large:", path, EFBIG);
  return out;
}

bool readFileInChunks(const std::filesystem::path& path, std::size_t maxBytes,
                      const std::function<void(std::string_view)>& take, FileLinks links) {
  std::size_t size = 0;
  FileDescriptor file = openForReading(path, maxBytes, links, size);
  if (!file) return false;
  std::array<char, 16384> chunk;
  std::size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path, errno);
    }
    if (n == 0) return true;
    // The file may have grown while it was read.
    used += static_cast<std::size_t>(n);
    if (used > maxBytes) fail("too large:", path, EFBIG);
    take(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace zarn
