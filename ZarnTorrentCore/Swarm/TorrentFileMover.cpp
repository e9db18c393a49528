/*
 * Moves a torrent's files between save folders with blocking system calls. moveFiles first pairs
 * each existing source file with its target and refuses if a target is taken; only then does it
 * move, one file at a time through moveFileExclusive, which tries a rename and falls back to
 * copyFileExclusive. A failure part way runs the finished moves backwards before the exception
 * goes on. The path helpers compare text and resolve no symbolic links, so isWithin needs paths
 * that went through standardizedPath.
 */
#include "ZarnTorrentCore/Swarm/TorrentFileMover.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn {

namespace {

// The link itself is examined, not what it points to, so a dangling symbolic link still counts as
// an occupied path. An error other than "not found" gives an unknown status, for which exists
// returns false.
bool existsNoFollow(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

std::filesystem::path TorrentFileMover::standardizedPath(const std::filesystem::path& path) {
  // "/data/x/../y/" becomes "/data/y/" here, and the loop below then cuts the last slash to give
  // "/data/y".
  auto text = std::filesystem::absolute(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::optional<std::filesystem::path> TorrentFileMover::torrentFolder(const TorrentMetainfo& metainfo,
                                                                     const std::filesystem::path& saveDirectory) {
  if (!metainfo.isMultiFile) return std::nullopt;
  try {
    return standardizedPath(saveDirectory / TorrentMetainfo::sanitizePathComponent(metainfo.name));
  } catch (const TorrentError&) {
    return std::nullopt;
  }
}

bool TorrentFileMover::isWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto& t = path.string();
  const auto& f = folder.string();
  // The separator test keeps siblings apart: "/data/show2" starts with "/data/show" but has '2' at
  // that position, so it is not inside.
  return t == f || (t.size() > f.size() && t.compare(0, f.size(), f) == 0 && t[f.size()] == '/');
}

void TorrentFileMover::copyFileExclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Non-blocking: a FIFO in the torrent's place must not hold the move until a writer comes.
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!in) throwErrno(errno, "Cannot open " + from.string());
  struct stat info {};
  if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throwErrno(EINVAL, "Not a regular file: " + from.string());
  }
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  // The permission bits come along; set-id bits never do.
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 0777));
  if (!out) {
    const int error = errno;
    throwErrno(error, "Cannot create " + to.string());
  }
  int error = 0;
  std::vector<char> buffer;
  for (;;) {
    // Null offsets make the call use and advance both descriptors' own positions, so the fallback
    // below goes on from the byte where the kernel copy stopped.
    const auto copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) break;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      error = errno;
      break;
    }
    // No in-kernel copy between these file systems: plain reads and writes from here on.
    buffer.resize(1 << 20);
    for (;;) {
      const auto n = ::read(in.get(), buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      // write may take less than it was given: with n = 1000 and a first result of 600, the next
      // round writes the 400 bytes from offset 600. EINTR leaves done unchanged and tries again.
      for (ssize_t done = 0; done < n && error == 0;) {
        const auto w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno != EINTR) error = errno;
        if (w > 0) done += w;
      }
      if (error != 0) break;
    }
    break;
  }
  if (error == 0 && ::fdatasync(out.get()) != 0) error = errno;
  // Some file systems report a failed write only at close, so its result counts too; an earlier
  // error is kept.
  if (out.close() != 0 && error == 0) error = errno;
  in.reset();
  if (error != 0) {
    std::error_code ignored;
    // O_EXCL made the open fail if anything was there, so what is removed is the partial copy made
    // here.
    std::filesystem::remove(to, ignored);
    throwErrno(error, "Cannot copy " + from.string() + " to " + to.string());
  }
}

void TorrentFileMover::moveFileExclusive(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) throw TorrentError::fileIOFailed("A file already exists at the destination: " + to.string());
  copyFileExclusive(from, to);
  std::filesystem::remove(from);
}

TorrentFileMover::Outcome TorrentFileMover::moveFiles(const TorrentMetainfo& metainfo,
                                                      const std::filesystem::path& source,
                                                      const std::filesystem::path& destination,
                                                      const std::optional<std::filesystem::path>& oldTorrentFolder) {
  namespace fs = std::filesystem;
  const PieceStorageIO oldRoot(source);
  const PieceStorageIO newRoot(destination);
  std::vector<std::pair<fs::path, fs::path>> moves;
  Outcome outcome;
  for (const auto& file : metainfo.files) {
    if (file.isPadding) continue;  // never written
    auto from = oldRoot.resolvedURL(file);
    if (!existsNoFollow(from)) continue;  // never written, or removed
    auto to = newRoot.resolvedURL(file);
    if (existsNoFollow(to)) {
      outcome.existingAtDestination = to.string();
      return outcome;
    }
    moves.emplace_back(std::move(from), std::move(to));
  }
  std::size_t moved = 0;
  try {
    // moved ends as the number of finished moves: if the third one throws it is 2, and the
    // rollback visits index 1, then 0.
    for (; moved < moves.size(); ++moved) {
      const auto& [from, to] = moves[moved];
      fs::create_directories(to.parent_path());
      std::error_code sizeError;
      // Read before the move, because the source path is gone afterwards. A size that cannot be
      // read counts as 0 bytes and does not stop the move.
      const auto size = fs::file_size(from, sizeError);
      moveFileExclusive(from, to);
      outcome.files += 1;
      outcome.bytes += sizeError ? 0 : static_cast<std::int64_t>(size);
    }
  } catch (...) {
    // Put back what already moved, so the old piece manager's files are all where it
    // keeps them; a file that cannot go back stays in the destination, never lost.
    while (moved > 0) {
      --moved;
      try {
        moveFileExclusive(moves[moved].second, moves[moved].first);
      } catch (...) {
      }
    }
    throw;
  }
  // The old torrent folder goes only when nothing but folders is left in it; folders
  // are removed deepest first and only when empty, so no file is ever deleted here.
  if (oldTorrentFolder && existsNoFollow(*oldTorrentFolder)) {
    std::error_code ec;
    std::vector<fs::path> folders;
    bool onlyFolders = true;
    for (fs::recursive_directory_iterator it(*oldTorrentFolder, ec), end; !ec && it != end; it.increment(ec)) {
      // is_directory follows links, so the second test is needed to make a link to a folder count
      // as content.
      if (!it->is_directory(ec) || it->is_symlink(ec)) {
        onlyFolders = false;
        break;
      }
      folders.push_back(it->path());
    }
    if (onlyFolders && !ec) {
      // A folder's path is longer than its parent's, so "/t/a/b" is removed before "/t/a".
      std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return a.string().size() > b.string().size();
      });
      for (const auto& folder : folders) fs::remove(folder, ec);
      fs::remove(*oldTorrentFolder, ec);
    }
  }
  return outcome;
}

}  // namespace zarn
