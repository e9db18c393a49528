#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnTorrentCore/Metadata/PieceGeometry.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

fs::path standardized(const fs::path& p) {
  auto s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

[[noreturn]] void throwOpen(const fs::path& file, int err, bool writable) {
  throw FileIOError(
      TorrentError::fileIOFailed(describeDiskFailure(err, writable ? DiskOperation::openToWrite : DiskOperation::openToRead, file)),
      file);
}

struct WalkResult {
  int fd = -1;
  int error = 0;
  bool folderCreationFailed = false;
};

// Splits `file` into the components below `root` (which ends in "/").
bool relativeComponents(const std::string& root, const fs::path& file, std::vector<std::string>& out) {
  std::string s = file.string();
  if (s.size() <= root.size() || s.compare(0, root.size(), root) != 0) return false;
  std::string rest = s.substr(root.size());
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto end = rest.find('/', start);
    auto part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    out.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return !out.empty();
}

// Opens the folder that holds the last component, walking down from the save folder
// without following any symlink; creates missing folders when asked.
WalkResult openParentFolder(const fs::path& saveDirectory, const std::vector<std::string>& parts, bool create) {
  WalkResult r;
  FileDescriptor dir(::open(saveDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0 && errno == ENOENT && create) {
    std::error_code ec;
    fs::create_directories(saveDirectory, ec);
    if (ec) {
      r.error = ec.value();
      r.folderCreationFailed = true;
      return r;
    }
    dir = FileDescriptor(::open(saveDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (dir.get() < 0) {
    r.error = errno;
    return r;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
        r.error = errno;
        r.folderCreationFailed = true;
        return r;
      }
      next = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      r.error = errno == ENOTDIR ? ELOOP : errno;  // a symlink where a folder should be
      return r;
    }
    dir = FileDescriptor(next);
  }
  r.fd = dir.release();  // the caller owns the folder descriptor now
  return r;
}

WalkResult openFileContained(const fs::path& saveDirectory, const std::string& root, const fs::path& file,
                             bool writable) {
  std::vector<std::string> parts;
  if (!relativeComponents(root, file, parts)) return {-1, EXDEV, false};
  WalkResult parent = openParentFolder(saveDirectory, parts, writable);
  if (parent.fd < 0) return parent;
  FileDescriptor dir(parent.fd);
  // Non-blocking, so that a FIFO planted in the folder cannot hold the open (and a
  // pool thread) until some writer shows up; its type is refused right after.
  int flags = (writable ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  FileDescriptor fd(::openat(dir.get(), parts.back().c_str(), flags, 0644));
  WalkResult r;
  if (fd.get() < 0) {
    r.error = errno;
    return r;
  }
  struct stat st{};
  // Only regular files hold torrent data; a FIFO or device would block or leak.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    r.error = EINVAL;
    return r;
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  r.fd = fd.release();
  return r;
}

}  // namespace

std::string describeDiskFailure(int error, DiskOperation operation, const fs::path& file) {
  const bool writing = operation == DiskOperation::openToWrite || operation == DiskOperation::write ||
                       operation == DiskOperation::createFolder;
  std::string what;
  switch (error) {
    case ENOSPC: what = "the disk is full"; break;
    case EDQUOT: what = "the disk quota is used up"; break;
    case EROFS: what = "the disk is read-only"; break;
    case EACCES:
    case EPERM: what = writing ? "the folder or file is read-only for this user" : "this user may not read it"; break;
    case ELOOP:
    case EMLINK: what = "a link stands where a file or folder should be"; break;
    case ENOTDIR: what = "a file stands where a folder should be"; break;
    case EISDIR: what = "a folder stands where a file should be"; break;
    // Opens refuse anything but a plain file (a FIFO, a device, a folder) this way.
    case EINVAL: what = "something other than a plain file stands where a file should be"; break;
    case EXDEV: what = "the file would lie outside the save folder"; break;
    case ENOENT: what = "the file or its folder is gone"; break;
    case EIO: what = "the disk reported an error reading or writing it"; break;
    case ENAMETOOLONG: what = "the name is too long for this disk"; break;
    case EFBIG: what = "the file is too large for this disk"; break;
    case EMFILE:
    case ENFILE: what = "too many files are open"; break;
    default: {
      what = std::generic_category().message(error);
      if (!what.empty()) what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    }
  }
  const char* verb = "open";
  switch (operation) {
    case DiskOperation::openToRead:
    case DiskOperation::openToWrite: verb = "open"; break;
    case DiskOperation::read: verb = "read"; break;
    case DiskOperation::write: verb = "write"; break;
    case DiskOperation::createFolder: verb = "create the folder for"; break;
  }
  return what + ": could not " + verb + " " + file.string();
}

// Keyed by the file's place in its table; the components are compared as well, since
// one save folder's storage may serve another table whose file there is named otherwise.
// An unsafe path is never kept: it throws again each time.
struct PieceStorageIO::ResolvedPaths {
  static constexpr std::size_t kMaxFiles = 4096;
  struct Entry {
    std::vector<std::string> components;
    fs::path path;
  };
  std::mutex lock;
  std::unordered_map<std::int64_t, Entry> byFile;
};

std::shared_ptr<const PieceStorageIO::Root> PieceStorageIO::sharedRoot(fs::path saveDirectory) {
  struct Roots {
    std::mutex lock;
    std::unordered_map<std::string, std::weak_ptr<const Root>> byPath;
    std::size_t sweepAt = 64;
  };
  static auto* roots = new Roots;  // outlives every storage, whichever thread ends last
  std::string text = saveDirectory.string();
  std::lock_guard guard(roots->lock);
  auto& entry = roots->byPath[text];
  if (auto held = entry.lock()) return held;
  std::string canonical = text;
  if (canonical.empty() || canonical.back() != '/') canonical += '/';
  auto root = std::make_shared<const Root>(Root{std::move(saveDirectory), std::move(canonical)});
  entry = root;
  // Folders no storage names any more are forgotten once the table has doubled.
  if (roots->byPath.size() >= roots->sweepAt) {
    std::erase_if(roots->byPath, [](const auto& named) { return named.second.expired(); });
    roots->sweepAt = std::max<std::size_t>(64, roots->byPath.size() * 2);
  }
  return root;
}

std::shared_ptr<const fs::path> PieceStorageIO::sharedFolder(fs::path folder) {
  auto root = sharedRoot(std::move(folder));
  return {root, &root->path};
}

PieceStorageIO::PieceStorageIO(const fs::path& saveDirectory) : root_(sharedRoot(standardized(saveDirectory))) {}

PieceStorageIO::PieceStorageIO(const PieceStorageIO& other)
    : root_(other.root_), resolvedPaths_(other.resolvedPaths()) {}

PieceStorageIO& PieceStorageIO::operator=(const PieceStorageIO& other) {
  if (this != &other) {
    root_ = other.root_;
    resolvedPaths_.store(other.resolvedPaths(), std::memory_order_release);
  }
  return *this;
}

PieceStorageIO::PieceStorageIO(PieceStorageIO&& other) noexcept
    : root_(std::move(other.root_)),
      resolvedPaths_(other.resolvedPaths_.exchange(nullptr, std::memory_order_acq_rel)) {}

PieceStorageIO& PieceStorageIO::operator=(PieceStorageIO&& other) noexcept {
  if (this != &other) {
    root_ = std::move(other.root_);
    resolvedPaths_.store(other.resolvedPaths_.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_release);
  }
  return *this;
}

PieceStorageIO::~PieceStorageIO() = default;

std::shared_ptr<PieceStorageIO::ResolvedPaths> PieceStorageIO::resolvedPaths() const {
  auto paths = resolvedPaths_.load(std::memory_order_acquire);
  if (paths) return paths;
  auto made = std::make_shared<ResolvedPaths>();
  // Copies on two threads may make it at once: the first one made is the one kept.
  if (resolvedPaths_.compare_exchange_strong(paths, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
    return made;
  }
  return paths;
}

fs::path PieceStorageIO::resolvedURL(const TorrentFileDescriptor& file) const {
  fs::path p = root_->path;
  for (const auto& component : file.pathComponents) p /= TorrentMetainfo::sanitizePathComponent(component);
  auto result = standardized(p);
  const auto& s = result.string();
  if (s.size() <= root_->canonical.size() || s.compare(0, root_->canonical.size(), root_->canonical) != 0)
    throw TorrentError::unsafeFilePath(s);
  return result;
}

fs::path PieceStorageIO::rememberedURL(const TorrentFileDescriptor& file) const {
  const auto cache = resolvedPaths();
  {
    std::lock_guard guard(cache->lock);
    if (auto it = cache->byFile.find(file.id); it != cache->byFile.end() && it->second.components == file.pathComponents)
      return it->second.path;
  }
  auto path = resolvedURL(file);
  std::lock_guard guard(cache->lock);
  // A huge table starts over rather than holding every path it ever touched.
  if (cache->byFile.size() >= ResolvedPaths::kMaxFiles) cache->byFile.clear();
  cache->byFile.insert_or_assign(file.id, ResolvedPaths::Entry{file.pathComponents, path});
  return path;
}

std::vector<FileSpanSlice> PieceStorageIO::slices(PieceIndex pieceIndex, std::int64_t begin, std::int64_t length,
                                                  const TorrentMetainfo& metainfo) const {
  std::int64_t start = 0, end = 0;
  bool overflow = __builtin_mul_overflow(pieceIndex.raw(), metainfo.pieceLength, &start) ||
                  __builtin_add_overflow(start, begin, &start) || __builtin_add_overflow(start, length, &end);
  if (overflow || start < 0 || length < 0 || end > metainfo.totalLength) {
    throw TorrentError::fileIOFailed("Byte span [" + std::to_string(start) + ".." + "<" + std::to_string(end) +
                                     "] out of bounds (" + std::to_string(metainfo.totalLength) + ")");
  }
  std::vector<FileSpanSlice> out;
  if (length == 0) return out;
  for (const auto& slice : PieceGeometry::fileSlices(metainfo.files, start, end)) {
    const auto& file = metainfo.files[slice.fileIndex.slot()];
    if (file.isPadding) continue;
    out.push_back({FileIndex(file.id), rememberedURL(file), slice.offsetInFile, slice.length,
                   file.offset + slice.offsetInFile - start});
  }
  return out;
}

int PieceStorageIO::openContained(const fs::path& file, bool writable) const {
  auto r = openFileContained(root_->path, root_->canonical, file, writable);
  if (r.fd < 0) errno = r.error;
  return r.fd;
}

bool PieceStorageIO::readFully(int fd, std::uint8_t* out, std::int64_t length, std::int64_t offset,
                               const fs::path& file) {
  std::int64_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(fd, out + done, static_cast<std::size_t>(length - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileIOError(TorrentError::fileIOFailed(describeDiskFailure(errno, DiskOperation::read, file)), file);
    }
    if (n == 0) return false;
    done += n;
  }
  return true;
}

void PieceStorageIO::writeFully(int fd, const std::uint8_t* data, std::int64_t length, std::int64_t offset,
                                const fs::path& file) {
  // Reserving exactly the range the write fills spares a file system with delayed
  // allocation (ext4) its per-page reservation inside the write, which costs more CPU
  // than one allocation for the whole range. The size stays the write's own (nothing
  // past the file's end becomes part of it) and nothing outside the range is touched,
  // so sparse files stay sparse. A file system that refuses is simply written as before.
  if (length >= kReserveBeforeWriteBytes) (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length);
  std::int64_t done = 0;
  while (done < length) {
    ssize_t n = ::pwrite(fd, data + done, static_cast<std::size_t>(length - done), offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileIOError(TorrentError::fileIOFailed(describeDiskFailure(errno, DiskOperation::write, file)), file);
    }
    done += n;
  }
}

std::optional<Bytes> PieceStorageIO::read(PieceIndex pieceIndex, std::int64_t begin, std::int64_t length,
                                          const TorrentMetainfo& metainfo) const {
  auto parts = slices(pieceIndex, begin, length, metainfo);
  Bytes result(static_cast<std::size_t>(length), 0);  // padding stays zero
  for (const auto& slice : parts) {
    auto r = openFileContained(root_->path, root_->canonical, slice.fileURL, false);
    if (r.fd < 0) {
      if (r.error == ENOENT) return std::nullopt;
      throwOpen(slice.fileURL, r.error, false);
    }
    FileDescriptor fd(r.fd);
    // A file shorter than the span is not downloaded yet.
    if (!readFully(fd.get(), result.data() + slice.spanOffset, slice.length, slice.fileOffset, slice.fileURL))
      return std::nullopt;
  }
  return result;
}

// Folder and open errors as the writes report them.
namespace {
// Removes each folder (components below the save folder) that is empty now, deepest
// first, walking without following symlinks; `removed`, when given, gets what went.
void removeEmptyFolders(const fs::path& saveDirectory, const std::set<std::vector<std::string>>& folders,
                        std::vector<fs::path>* removed) {
  std::vector<std::vector<std::string>> ordered(folders.begin(), folders.end());
  std::sort(ordered.begin(), ordered.end(), [](auto& a, auto& b) { return a.size() > b.size(); });
  for (const auto& folder : ordered) {
    WalkResult parent = openParentFolder(saveDirectory, folder, false);
    if (parent.fd < 0) continue;
    FileDescriptor dir(parent.fd);
    if (::unlinkat(dir.get(), folder.back().c_str(), AT_REMOVEDIR) == 0 && removed) {
      fs::path location = saveDirectory;
      for (const auto& part : folder) location /= part;
      removed->push_back(std::move(location));
    }
  }
}

[[noreturn]] void throwWriteOpen(const fs::path& file, const WalkResult& r) {
  if (r.folderCreationFailed)
    throw FileIOError(TorrentError::fileIOFailed(describeDiskFailure(r.error, DiskOperation::createFolder, file)), file);
  throwOpen(file, r.error, true);
}
}  // namespace

void PieceStorageIO::createEmptyFile(const TorrentFileDescriptor& file) const {
  const auto location = resolvedURL(file);
  auto r = openFileContained(root_->path, root_->canonical, location, true);
  if (r.fd < 0) throwWriteOpen(location, r);
  FileDescriptor fd(r.fd);
}

void PieceStorageIO::write(ByteView data, PieceIndex pieceIndex, std::int64_t begin,
                           const TorrentMetainfo& metainfo) const {
  for (const auto& slice : slices(pieceIndex, begin, static_cast<std::int64_t>(data.size()), metainfo)) {
    auto r = openFileContained(root_->path, root_->canonical, slice.fileURL, true);
    if (r.fd < 0) throwWriteOpen(slice.fileURL, r);
    FileDescriptor fd(r.fd);
    writeFully(fd.get(), data.data() + slice.spanOffset, slice.length, slice.fileOffset, slice.fileURL);
  }
}

std::vector<bool> PieceStorageIO::piecesMissingFromDisk(const TorrentMetainfo& metainfo,
                                                        const std::vector<bool>& havePieces,
                                                        std::vector<fs::path>& files) const {
  std::vector<bool> missing(havePieces.size(), false);
  const auto geometry = PieceGeometry::of(metainfo);
  for (const auto& file : metainfo.files) {
    auto span = geometry.filePieces(file.offset, file.length);
    if (!span || file.isPadding) continue;
    std::optional<std::int64_t> size;  // looked at only when a had piece needs the file
    bool short_ = false;
    for (auto piece = span->first.raw(); piece <= span->last.raw(); ++piece) {
      const auto slot = static_cast<std::size_t>(piece);
      if (slot >= havePieces.size() || !havePieces[slot]) continue;
      if (!size) {
        size = 0;
        try {
          struct stat st{};
          if (::stat(resolvedURL(file).c_str(), &st) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
        } catch (const TorrentError&) {
        }
      }
      // The end of this piece's bytes within the file.
      const auto end = std::min(geometry.pieceStart(PieceIndex(piece)) + geometry.pieceSize(PieceIndex(piece)),
                                file.offset + file.length) - file.offset;
      if (*size < end) {
        missing[slot] = true;
        short_ = true;
      }
    }
    if (short_) {
      try {
        files.push_back(resolvedURL(file));
      } catch (const TorrentError&) {
      }
    }
  }
  return missing;
}

std::vector<bool> PieceStorageIO::filesWithVerifiedData(const TorrentMetainfo& metainfo,
                                                        const std::vector<bool>& havePieces) {
  std::vector<bool> owned(metainfo.files.size(), false);
  const auto geometry = PieceGeometry::of(metainfo);
  for (std::size_t i = 0; i < metainfo.files.size(); ++i) {
    const auto& file = metainfo.files[i];
    auto span = geometry.filePieces(file.offset, file.length);
    if (!span || file.isPadding) continue;
    for (auto piece = span->first.raw(); piece <= span->last.raw(); ++piece) {
      if (static_cast<std::size_t>(piece) < havePieces.size() && havePieces[static_cast<std::size_t>(piece)]) {
        owned[i] = true;
        break;
      }
    }
  }
  return owned;
}

PieceStorageIO::RemovalReport PieceStorageIO::removeDownloadedFiles(const TorrentMetainfo& metainfo,
                                                                    const std::vector<bool>& ownedFiles,
                                                                    std::vector<fs::path>* removed) const {
  RemovalReport report;
  auto noteFailure = [&](const fs::path& file, int err) {
    if (!report.failure) report.failure = "cannot delete " + file.string() + ": " + std::strerror(err);
  };
  if (metainfo.files.empty()) return report;
  // Folders (relative component lists) that held a removed file, deepest first later.
  std::set<std::vector<std::string>> folders;
  for (std::size_t index = 0; index < metainfo.files.size(); ++index) {
    const auto& file = metainfo.files[index];
    if (file.isPadding) continue;  // never ours on disk, whatever lies at its path
    const bool owned = index < ownedFiles.size() && ownedFiles[index];
    fs::path location;
    try {
      location = resolvedURL(file);
    } catch (const TorrentError&) {
      continue;
    }
    std::vector<std::string> parts;
    if (!relativeComponents(root_->canonical, location, parts)) continue;
    WalkResult parent = openParentFolder(root_->path, parts, false);
    if (parent.fd < 0) {
      // Missing, or behind a symlink: nothing of ours to delete there.
      if (parent.error != ENOENT && parent.error != ELOOP && parent.error != ENOTDIR) noteFailure(location, parent.error);
      continue;
    }
    FileDescriptor dir(parent.fd);
    struct stat st{};
    // Only regular files and stray symlinks of the file table go; never a folder.
    if (::fstatat(dir.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
      // An empty file of an empty entry holds nothing anyone could lose.
      const bool emptyEntry = file.length == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
      if (!owned && !emptyEntry && !S_ISLNK(st.st_mode))
        report.keptFiles.push_back(location);
      else if (::unlinkat(dir.get(), parts.back().c_str(), 0) == 0) {
        ++report.removedFiles;
        if (removed) removed->push_back(location);
      }
      else if (errno != ENOENT)
        noteFailure(location, errno);
    }
    for (std::size_t depth = 1; depth < parts.size(); ++depth)
      folders.insert(std::vector<std::string>(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(depth)));
    if (!metainfo.isMultiFile) break;  // a single-file torrent owns only its one file
  }
  removeEmptyFolders(root_->path, folders, removed);
  return report;
}

std::int64_t PieceStorageIO::moveFromEarlierNames(const TorrentMetainfo& metainfo,
                                                  const std::vector<bool>& ownedFiles) const {
  std::int64_t moved = 0;
  std::set<std::vector<std::string>> leftFolders;
  for (const auto& earlier : metainfo.earlierDiskPaths()) {
    if (earlier.slot >= ownedFiles.size() || !ownedFiles[earlier.slot]) continue;
    std::vector<std::string> to;
    try {
      if (!relativeComponents(root_->canonical, resolvedURL(metainfo.files[earlier.slot]), to)) continue;
    } catch (const TorrentError&) {
      continue;
    }
    // Each earlier component was already a safe single name.
    const auto& from = earlier.pathComponents;
    WalkResult source = openParentFolder(root_->path, from, false);
    if (source.fd < 0) continue;
    FileDescriptor fromDir(source.fd);
    struct stat st{};
    if (::fstatat(fromDir.get(), from.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    WalkResult target = openParentFolder(root_->path, to, true);
    if (target.fd < 0) continue;
    FileDescriptor toDir(target.fd);
    // A file already at the new name stays, and so does the earlier one.
    if (::renameat2(fromDir.get(), from.back().c_str(), toDir.get(), to.back().c_str(), RENAME_NOREPLACE) != 0)
      continue;
    ++moved;
    for (std::size_t depth = 1; depth < from.size(); ++depth)
      leftFolders.insert(std::vector<std::string>(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(depth)));
  }
  removeEmptyFolders(root_->path, leftFolders, nullptr);
  return moved;
}

std::optional<std::int64_t> PieceStorageIO::availableDiskSpaceBytes(const std::string& path) {
  std::string expanded = path;
  if (!expanded.empty() && expanded[0] == '~') expanded = paths::home().string() + expanded.substr(1);
  fs::path current = standardized(fs::absolute(expanded));
  std::error_code ec;
  while (!fs::exists(current, ec)) {
    auto parent = current.parent_path();
    if (parent == current || parent.empty()) break;
    current = parent;
  }
  struct statvfs st{};
  if (::statvfs(current.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

}  // namespace zarn
