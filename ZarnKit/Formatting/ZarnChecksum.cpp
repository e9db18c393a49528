/*
 * Hashes files with SHA-256, either whole or as a sample of both ends. The path-based functions
 * open the file through ReadFile, which closes it on every exit, including exceptions. The
 * descriptor overload leaves opening and closing to its caller. All of them feed an incremental
 * hasher and end in the same hex conversion.
 */
#include "ZarnKit/Formatting/ZarnChecksum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Encoding.h"

namespace zarn::ZarnChecksum {
namespace {

// Sole owner of one open descriptor; copying is deleted because two owners would close the same
// number twice.
class ReadFile {
 public:
  explicit ReadFile(const std::filesystem::path& path) : path_(path) {
    // Opened without blocking and only as a regular file: a FIFO put in a file's place
    // would hold the open (and the thread) until some writer came.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) fail("cannot open");
    struct stat info {};
    const int err = ::fstat(fd_, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
    // The destructor does not run when a constructor throws, so the descriptor is closed by hand.
    // errno is restored afterwards because close may change it and fail reads it.
    if (err != 0) {
      ::close(fd_);
      errno = err;
      fail(err == EINVAL ? "not a regular file:" : "cannot examine");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  ~ReadFile() { ::close(fd_); }
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;

  // Up to `size` bytes (fewer only at the end of the file).
  std::size_t read(std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    // One read call may deliver less than was asked, so it repeats until the buffer is full or the
    // file ends.
    while (got < size) {
      ssize_t n = ::read(fd_, into + got, size - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("cannot read");
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }
  void seek(std::int64_t offset) {
    if (::lseek(fd_, offset, SEEK_SET) < 0) fail("cannot seek in");
  }
  [[nodiscard]] int fd() const { return fd_; }
  // Takes the error code from errno, so call it right after the failed call, before anything else
  // can overwrite it.
  [[noreturn]] void fail(const char* what) const {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path_.string());
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

std::string hex(const SHA256Digest& digest) { return hexEncode(ByteView(digest.data(), digest.size())); }

}  // namespace

std::string sha256(const std::filesystem::path& file, std::int64_t chunkSize) {
  ReadFile in(file);
  // At least one byte: with an empty buffer the first read would return 0 and the file would hash
  // as if empty.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1)));
  SHA256Hasher hasher;
  while (std::size_t n = in.read(buffer.data(), buffer.size())) hasher.update(ByteView(buffer.data(), n));
  return hex(hasher.finish());
}

std::string sha256(int fd, std::int64_t chunkSize) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::max<std::int64_t>(chunkSize, 1)));
  SHA256Hasher hasher;
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read descriptor " + std::to_string(fd));
    }
    if (n == 0) break;
    hasher.update(ByteView(buffer.data(), static_cast<std::size_t>(n)));
    // Advances by what was actually read, so a short read leaves no gap.
    offset += n;
  }
  return hex(hasher.finish());
}

std::string partialFingerprint(const std::filesystem::path& file, std::int64_t sampleBytes) {
  ReadFile in(file);
  struct stat st {};
  if (::fstat(in.fd(), &st) != 0) in.fail("cannot examine");
  const std::int64_t size = st.st_size;
  const std::size_t sample = static_cast<std::size_t>(std::max<std::int64_t>(sampleBytes, 0));
  SHA256Hasher hasher;
  std::uint8_t sizeBytes[8];
  // Shifting fixes the byte order whatever the host's: size 258 gives 2, 1, then six zeros.
  for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (8 * i));
  hasher.update(ByteView(sizeBytes, 8));

  // Capped at the file size, so a huge sampleBytes does not allocate more than the file needs.
  std::vector<std::uint8_t> buffer(std::min<std::size_t>(sample, static_cast<std::size_t>(size)));
  hasher.update(ByteView(buffer.data(), in.read(buffer.data(), buffer.size())));
  // Skipped when the first sample already covered the file. The two samples may overlap: size 10
  // with sample 6 hashes bytes 0-5 and then 4-9.
  if (static_cast<std::int64_t>(sample) < size) {
    in.seek(size - static_cast<std::int64_t>(sample));
    buffer.resize(sample);
    hasher.update(ByteView(buffer.data(), in.read(buffer.data(), buffer.size())));
  }
  return hex(hasher.finish());
}

}  // namespace zarn::ZarnChecksum
