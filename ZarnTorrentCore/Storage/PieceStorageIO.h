#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Metadata/PieceIndex.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace zarn {

// One file's part of a span of a torrent's bytes.
struct FileSpanSlice {
  FileIndex fileIndex;
  std::filesystem::path fileURL;
  std::int64_t fileOffset = 0;
  std::int64_t length = 0;
  std::int64_t spanOffset = 0;  // where the slice starts within the span

  friend bool operator==(const FileSpanSlice&, const FileSpanSlice&) = default;
};

// What a failed disk operation means, in words the user can act on, with the file's
// path: "the disk is full: could not write /downloads/T/a.bin".
enum class DiskOperation { openToRead, openToWrite, read, write, createFolder };
std::string describeDiskFailure(int error, DiskOperation operation, const std::filesystem::path& file);

// A disk operation that failed on a file: the text says what happened and where, the
// file also travels beside it for the log line.
class FileIOError : public TorrentError {
 public:
  FileIOError(TorrentError error, std::filesystem::path file) : TorrentError(std::move(error)), file_(std::move(file)) {}
  [[nodiscard]] const std::filesystem::path& file() const noexcept { return file_; }

 private:
  std::filesystem::path file_;
};

// Maps a torrent's byte space onto its files inside one save folder and does the
// plain file work on them. Immutable but for a cache of resolved paths that its copies
// share under a lock, and handle-free, so any thread may use a copy.
//
// Files are never opened by path text alone: every open walks from the save folder
// one component at a time with O_NOFOLLOW, so a symlink planted inside the folder
// cannot send a read or write anywhere else.
class PieceStorageIO {
 public:
  explicit PieceStorageIO(const std::filesystem::path& saveDirectory);
  // A copy shares the original's cache of resolved paths, made now if it has none yet.
  PieceStorageIO(const PieceStorageIO& other);
  PieceStorageIO& operator=(const PieceStorageIO& other);
  PieceStorageIO(PieceStorageIO&& other) noexcept;
  PieceStorageIO& operator=(PieceStorageIO&& other) noexcept;
  ~PieceStorageIO();

  // One path object per folder in use, as given: a queue's torrents mostly share a save
  // folder, and a path of several components is a few hundred bytes.
  static std::shared_ptr<const std::filesystem::path> sharedFolder(std::filesystem::path folder);

  [[nodiscard]] const std::filesystem::path& saveDirectory() const { return root_->path; }
  // The save folder's path with exactly one "/" at its end.
  [[nodiscard]] const std::string& canonicalRootPath() const { return root_->canonical; }

  // Throws TorrentError::unsafeFilePath.
  [[nodiscard]] std::filesystem::path resolvedURL(const TorrentFileDescriptor& file) const;
  // The slices of the files that hold a span, padding left out (it reads as zeros and
  // its writes are dropped). Each file's path is resolved once and then remembered.
  // Throws TorrentError (fileIOFailed for a span outside the
  // torrent, unsafeFilePath).
  [[nodiscard]] std::vector<FileSpanSlice> slices(PieceIndex pieceIndex, std::int64_t begin, std::int64_t length,
                                                  const TorrentMetainfo& metainfo) const;
  // Exactly `length` bytes, or nothing when they are not all on disk yet.
  [[nodiscard]] std::optional<Bytes> read(PieceIndex pieceIndex, std::int64_t begin, std::int64_t length,
                                          const TorrentMetainfo& metainfo) const;
  void write(ByteView data, PieceIndex pieceIndex, std::int64_t begin, const TorrentMetainfo& metainfo) const;
  // Makes a file of the table that holds no bytes (no piece ever writes it), with its
  // folders; an existing file is left as it is. Throws as `write` does.
  void createEmptyFile(const TorrentFileDescriptor& file) const;
  // What removeDownloadedFiles did: how many files went, and the first file that
  // was there but could not be deleted (path and the system's text).
  struct RemovalReport {
    std::int64_t removedFiles = 0;
    std::optional<std::string> failure;
    // Files of the table that were there but were not this torrent's to delete.
    std::vector<std::filesystem::path> keptFiles;
  };
  // Deletes the files of the torrent's file table that `ownedFiles` marks (by table
  // position) and the empty files of zero-length entries, then the folders that
  // became empty; anything else stays, and nothing reached through a symlink is
  // touched. A path of the table may hold someone else's file, so a file the torrent
  // holds no verified data in is kept. Never throws.
  // `removed`, when given, gets what went, in order: files, then the folders they left
  // empty (deepest first).
  RemovalReport removeDownloadedFiles(const TorrentMetainfo& metainfo, const std::vector<bool>& ownedFiles,
                                      std::vector<std::filesystem::path>* removed = nullptr) const;
  // The pieces `havePieces` marks whose bytes cannot all be on disk, by a look at each
  // file's size (no reading): a file missing or shorter than they need. `files` gets
  // the paths of those files.
  [[nodiscard]] std::vector<bool> piecesMissingFromDisk(const TorrentMetainfo& metainfo,
                                                        const std::vector<bool>& havePieces,
                                                        std::vector<std::filesystem::path>& files) const;
  // Gives the files `ownedFiles` marks (by table position) the names they have now where
  // an older run wrote them under names that kept control characters: each is renamed
  // inside the save folder, never over anything at the new name, never through a
  // symlink, never copied. Folders it empties go. Returns how many files moved. Never throws.
  std::int64_t moveFromEarlierNames(const TorrentMetainfo& metainfo, const std::vector<bool>& ownedFiles) const;
  // Per file of the table: whether a piece `havePieces` marks overlaps it.
  static std::vector<bool> filesWithVerifiedData(const TorrentMetainfo& metainfo, const std::vector<bool>& havePieces);

  static std::optional<std::int64_t> availableDiskSpaceBytes(const std::string& path);

  // Opens `file` (a path under this save folder) by walking from the save folder
  // without following symlinks. Returns the descriptor, or -1 with errno set
  // (ENOENT when missing, ELOOP for a symlink, EXDEV when outside the folder).
  [[nodiscard]] int openContained(const std::filesystem::path& file, bool writable) const;

  // Positional I/O of a whole span on `fd`, retried across interruptions; errors are
  // FileIOError (fileIOFailed) carrying `file`. The read is false when the file ends first.
  static bool readFully(int fd, std::uint8_t* out, std::int64_t length, std::int64_t offset,
                        const std::filesystem::path& file);
  static void writeFully(int fd, const std::uint8_t* data, std::int64_t length, std::int64_t offset,
                         const std::filesystem::path& file);
  // A write of at least this many bytes reserves its range on disk first.
  static constexpr std::int64_t kReserveBeforeWriteBytes = 64 * 1024;

 private:
  struct ResolvedPaths;
  // resolvedURL of a file, from the shared cache when it holds the same path components.
  [[nodiscard]] std::filesystem::path rememberedURL(const TorrentFileDescriptor& file) const;

  struct Root {
    std::filesystem::path path;
    std::string canonical;
  };
  // One per folder in use, whichever storages or sessions name it.
  static std::shared_ptr<const Root> sharedRoot(std::filesystem::path saveDirectory);

  std::shared_ptr<const Root> root_;
  // Every finished piece and every block read from disk needs its files' paths:
  // building and normalising them each time cost more than the rest of the mapping.
  // Made at the first lookup or copy (each disk job works on a copy), so the storage of a
  // torrent that reads and writes nothing, most of a large queue, holds none.
  mutable std::atomic<std::shared_ptr<ResolvedPaths>> resolvedPaths_;
  [[nodiscard]] std::shared_ptr<ResolvedPaths> resolvedPaths() const;
};

}  // namespace zarn
