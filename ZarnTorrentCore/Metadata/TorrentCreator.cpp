/*
 * Builds a torrent and its magnet link from a file or folder on disk. createBlocking settles the
 * path, lists the files, picks a piece length, hashes the content, encodes the info dictionary and
 * has the metainfo parsed from those bytes. The order of the entry list ties it together:
 * SourceFiles lays the files end to end in that order for hashing, and the "files" list is written
 * in the same order, so the list must not change in between. Cancelling surfaces as an
 * operation_aborted exception. create runs the same work through runBlocking.
 */
#include "ZarnTorrentCore/Metadata/TorrentCreator.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/ParallelPieceHasher.h"
#include "ZarnTorrentCore/Metadata/PieceGeometry.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCreatedBy = "ZarnTorrent by Halvorn";

// One file that goes into the torrent. The size is taken once, when the file is listed, and the
// offsets, the total and the declared length all rest on it. The sort key stays empty for a
// single-file source, where there is nothing to order.
struct SourceEntry {
  fs::path url;
  std::vector<std::string> relativeComponents;
  std::int64_t size = 0;
  std::string sortKey;
};

// Cancelling has an error type of its own, so a caller can tell it from a TorrentError about the
// source.
[[noreturn]] void throwCancelled() { throw asio::system_error(asio::error::operation_aborted); }

// Code-point order of the composed form; names that are not UTF-8 compare as bytes.
std::string sortKeyFor(const std::vector<std::string>& components) {
  // Whole paths are compared, not component by component, so the separator takes part in the
  // order: "a.txt" sorts before "a/x" because "." is 0x2E and "/" is 0x2F.
  std::string joined;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) joined += '/';
    joined += components[i];
  }
  if (!isValidUTF8(joined)) return joined;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return joined;
  // Composing puts an "é" stored as one code point and one stored as "e" plus an accent at the
  // same place. Only the key is composed; the path written to the torrent keeps the name found on
  // disk.
  icu::UnicodeString composed = nfc->normalize(icu::UnicodeString::fromUTF8(joined), status);
  if (U_FAILURE(status)) return joined;
  std::string out;
  composed.toUTF8String(out);
  return out;
}

bool isPassedOver(const fs::path& path) {
  auto name = path.filename().native();
  return name == ".DS_Store" || name == ".Spotlight-V100" || name == ".Trashes";
}

std::vector<SourceEntry> walkFolder(const fs::path& root) {
  std::vector<SourceEntry> entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) throw TorrentError::creationFailed("Unable to enumerate directory");
  // Number of leading path elements to drop from each item. "/data/show" has three, counting the
  // root "/", so "/data/show/s1/e1.mkv" leaves "s1" and "e1.mkv". A trailing slash would add an
  // empty element, which is why createBlocking strips it first.
  std::size_t rootDepth = std::distance(root.begin(), root.end());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {  // one unreadable item does not end the walk
      ec.clear();
      continue;
    }
    const fs::directory_entry& item = *it;
    if (isPassedOver(item.path())) {
      // A folder that is passed over must not be entered either, or its contents would still be
      // listed.
      if (item.is_directory(ec)) it.disable_recursion_pending();
      ec.clear();
      continue;
    }
    // Symbolic links are left out, and so is everything that is not a regular file.
    fs::file_status status = item.symlink_status();
    if (!fs::is_regular_file(status)) continue;
    // This overload throws, so a file whose size cannot be read ends the creation and is not
    // silently left out.
    std::uintmax_t size = item.file_size();
    std::vector<std::string> components;
    std::size_t depth = 0;
    for (const auto& part : item.path()) {
      if (depth++ >= rootDepth) components.push_back(part.string());
    }
    if (components.empty()) continue;
    SourceEntry entry{item.path(), std::move(components), static_cast<std::int64_t>(size), {}};
    entry.sortKey = sortKeyFor(entry.relativeComponents);
    entries.push_back(std::move(entry));
  }
  // The order of the files is part of what gets hashed. Sorting makes it independent of the order
  // in which the file system lists them; only entries with equal keys keep the order of the walk.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SourceEntry& a, const SourceEntry& b) { return a.sortKey < b.sortKey; });
  if (entries.empty()) throw TorrentError::creationFailed("Directory contains no regular files");
  return entries;
}

// Reads any span of the source at its offset across the files, from any thread. The
// threads share one descriptor per file, so the kernel sees one stream read ahead of
// it; the few files in use lately stay open, since pieces are claimed in order.
class SourceFiles {
 public:
  // What one thread last used, so it need not take the lock for every piece.
  struct Cursor {
    // The largest value stands for no file yet, so the first read always asks open for a
    // descriptor.
    std::size_t entry = std::numeric_limits<std::size_t>::max();
    std::shared_ptr<FileDescriptor> fd;
  };

  // Keeps a reference to the entries, so the list must outlive this object and stay unchanged. At
  // least one file is kept open, since with zero the eviction in open would erase from an empty
  // list.
  SourceFiles(const std::vector<SourceEntry>& entries, std::size_t keptOpen, std::stop_token stop)
      : entries_(entries), keptOpen_(std::max<std::size_t>(keptOpen, 1)), stop_(std::move(stop)) {
    std::int64_t start = 0;
    for (const auto& entry : entries_) {
      // Offset at which each file begins in the joined content: sizes 10, 0 and 5 give starts 0,
      // 10 and 10.
      starts_.push_back(start);
      start += entry.size;
    }
  }

  // Each thread must pass a cursor of its own. With sizes 10, 0 and 5, reading 6 bytes from offset
  // 8 takes 2 from the first file, nothing from the empty one and 4 from the start of the third.
  void read(Cursor& cursor, std::int64_t offset, std::span<std::uint8_t> into) {
    // The last file starting at or before the offset: a zero-byte file is passed over.
    auto entry = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin() - 1);
    while (!into.empty()) {
      if (entry >= entries_.size()) throw TorrentError::creationFailed("Read past the end of the source");
      const std::int64_t inFile = offset - starts_[entry];
      const auto take = static_cast<std::size_t>(std::min<std::int64_t>(
          static_cast<std::int64_t>(into.size()), entries_[entry].size - inFile));
      if (take > 0) {
        readFully(cursor, entry, inFile, into.first(take));
        into = into.subspan(take);
        offset += static_cast<std::int64_t>(take);
      }
      ++entry;
    }
  }

 private:
  void readFully(Cursor& cursor, std::size_t entry, std::int64_t inFile, std::span<std::uint8_t> into) {
    // The cursor shares ownership of the descriptor, so a file dropped from recent_ stays open
    // while a thread is still reading it.
    if (cursor.entry != entry) {
      cursor.fd = open(entry);
      cursor.entry = entry;
    }
    while (!into.empty()) {
      // pread takes the position as an argument and leaves the descriptor's own offset alone,
      // which is what lets threads share it. It may return fewer bytes than asked for, hence the
      // loop.
      ssize_t n = ::pread(cursor.fd->get(), into.data(), into.size(), static_cast<off_t>(inFile));
      if (n < 0 && errno == EINTR) continue;
      const fs::path& path = entries_[entry].url;
      if (n < 0) throw fs::filesystem_error("read", path, std::error_code(errno, std::generic_category()));
      // Hashing on would describe bytes the file no longer has at the length it declares.
      if (n == 0) throw TorrentError::creationFailed("File changed while being read: " + path.string());
      into = into.subspan(static_cast<std::size_t>(n));
      inFile += n;
    }
  }

  std::shared_ptr<FileDescriptor> open(std::size_t entry) {
    // Held across the system call as well, so two threads that need the same file do not both open
    // it.
    std::lock_guard lock(mutex_);
    for (const auto& [index, fd] : recent_) {
      if (index == entry) return fd;
    }
    // A piece can span a great many small files, so a stop is noticed between files and not only
    // between pieces.
    if (stop_.stop_requested()) throwCancelled();
    const fs::path& path = entries_[entry].url;
    auto fd = std::make_shared<FileDescriptor>();
    do {
      fd->reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    } while (!*fd && errno == EINTR);
    if (!*fd) throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    // The file opened longest ago goes first; finding a file in the list does not renew its place.
    if (recent_.size() == keptOpen_) recent_.erase(recent_.begin());
    recent_.emplace_back(entry, fd);
    return fd;
  }

  const std::vector<SourceEntry>& entries_;
  std::vector<std::int64_t> starts_;
  std::size_t keptOpen_;
  std::stop_token stop_;
  std::mutex mutex_;
  std::vector<std::pair<std::size_t, std::shared_ptr<FileDescriptor>>> recent_;
};

std::vector<std::string> cleanedURLs(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls) {
    std::string trimmed = trimWhitespaceAndNewlines(url);
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

}  // namespace

std::int64_t TorrentCreator::recommendedPieceLength(std::int64_t totalBytes) {
  constexpr std::int64_t MiB = 1 << 20;
  // Bounds are exclusive, so exactly 16 MiB already gets 64 KiB pieces. The steps keep the number
  // of pieces to about 4096 up to 16 GiB: 100 MiB in pieces of 256 KiB makes 400. Beyond that the
  // length stays at 8 MiB and the count grows.
  if (totalBytes < 16 * MiB) return 16384;
  if (totalBytes < 64 * MiB) return 65536;
  if (totalBytes < 256 * MiB) return 262144;
  if (totalBytes < 1024 * MiB) return 524288;
  if (totalBytes < 4096 * MiB) return 1048576;
  if (totalBytes < 16384 * MiB) return 4194304;
  return 8388608;
}

TorrentCreationResult TorrentCreator::createBlocking(const TorrentCreationOptions& options,
                                                     const ProgressCallback& onProgress, std::stop_token stop) {
  std::error_code ec;
  fs::path source = fs::absolute(options.sourceURL, ec).lexically_normal();
  if (ec) source = options.sourceURL.lexically_normal();
  // With the slash left on, filename() would be empty and the torrent would have no name.
  if (!source.has_filename() && source.has_parent_path()) source = source.parent_path();  // trailing "/"
  // Follows links, so a source that is itself a symbolic link is accepted, unlike links found
  // inside a folder.
  fs::file_status status = fs::status(source, ec);
  if (ec || !fs::exists(status))
    throw TorrentError::creationFailed("Source path does not exist: " + options.sourceURL.string());

  std::string name = source.filename().string();
  bool isFolder = fs::is_directory(status);
  std::vector<SourceEntry> entries;
  if (isFolder) {
    entries = walkFolder(source);
  } else {
    auto size = fs::file_size(source);  // throws the file-system error unchanged
    entries.push_back(SourceEntry{source, {name}, static_cast<std::int64_t>(size), {}});
  }

  std::int64_t total = 0;
  for (const auto& entry : entries) total += entry.size;
  if (total <= 0) throw TorrentError::creationFailed("Cannot create a torrent for empty (0-byte) content");

  // An override below 16384, the size of one block, is raised to it.
  std::int64_t pieceLength = options.pieceLengthOverride ? std::max<std::int64_t>(*options.pieceLengthOverride, 16384)
                                                          : recommendedPieceLength(total);

  // Pieces run across file boundaries. Every core reads and hashes pieces; the
  // caller's thread among them reports progress.
  const PieceGeometry geometry(total, pieceLength, (total + pieceLength - 1) / pieceLength);
  // hardware_concurrency may return 0 when the number is unknown. The hasher also lowers the count
  // to the number of pieces, so the sizes below come from threadCount() and not from this request.
  ParallelPieceHasher hasher(std::max(1u, std::thread::hardware_concurrency()), geometry);
  SourceFiles sourceFiles(entries, 2 * hasher.threadCount() + 2, stop);
  // One cursor per worker, picked by worker number, so the threads never touch each other's.
  std::vector<SourceFiles::Cursor> cursors(hasher.threadCount());
  auto readSource = [&](std::size_t worker, std::int64_t offset, std::span<std::uint8_t> into) {
    sourceFiles.read(cursors[worker], offset, into);
  };

  const auto fullPieces = static_cast<std::size_t>(total / pieceLength);  // only whole pieces report progress
  // Lives across calls, because the hashed prefix can grow by several pieces at once and each
  // piece is still reported once, in order. With 40000 bytes in pieces of 16384 the reports are
  // about 0.41 and 0.82, then 1.0 from the call after hashing.
  std::size_t reported = 0;
  auto reportProgress = [&](std::size_t upTo) {
    for (; reported < std::min(upTo, fullPieces); ++reported) {
      double hashed = static_cast<double>(reported + 1) * static_cast<double>(pieceLength);
      // Held below 1.0, which a total that divides evenly would reach here, so that 1.0 is
      // reported only after run has returned every digest.
      if (onProgress) onProgress(std::min(hashed / static_cast<double>(total), 0.99));
      // Checked per piece too, so cancelling one huge file does not wait for its end.
      if (stop.stop_requested()) throwCancelled();
    }
  };
  if (stop.stop_requested()) throwCancelled();
  std::optional<Bytes> pieces = hasher.run(readSource, reportProgress, stop);
  // An empty result means the stop request ended the hashing before all pieces were done.
  if (!pieces) throwCancelled();
  if (onProgress) onProgress(1.0);

  BencodeValue::Dictionary info;
  auto put = [&](std::string_view key, BencodeValue value) {
    auto k = asBytes(key);
    info.insert_or_assign(Bytes(k.begin(), k.end()), std::move(value));
  };
  put("name", BencodeValue::string(name));
  put("piece length", BencodeValue::integer(pieceLength));
  put("pieces", BencodeValue(std::move(*pieces)));
  // Part of the info dictionary and therefore of the info hash: the same files give a different
  // torrent when private. The key is left out otherwise, not written as 0.
  if (options.isPrivate) put("private", BencodeValue::integer(1));
  if (isFolder) {
    BencodeValue::List files;
    // Must follow the order SourceFiles used, since readers map piece bytes to files by adding up
    // these lengths.
    for (const auto& entry : entries) {
      BencodeValue::List path;
      for (const auto& component : entry.relativeComponents) path.push_back(BencodeValue::string(component));
      files.push_back(BencodeValue::dictionary(std::map<std::string, BencodeValue>{
          {"length", BencodeValue::integer(entry.size)}, {"path", BencodeValue::list(std::move(path))}}));
    }
    put("files", BencodeValue::list(std::move(files)));
  } else {
    put("length", BencodeValue::integer(total));
  }
  Bytes rawInfo = BencodeEncoder::encode(BencodeValue(std::move(info)));

  auto trackers = cleanedURLs(options.trackers);
  auto webSeeds = cleanedURLs(options.webSeeds);
  std::vector<std::vector<std::string>> tiers;
  // Each tracker gets a tier of its own, so the order given is an order of preference. The URLs
  // are copied because the magnet link below needs the list again.
  for (const auto& url : trackers) tiers.push_back({url});
  std::optional<std::string> comment;
  if (!options.comment.empty()) comment = options.comment;

  TorrentMetainfo metainfo = TorrentMetainfo::parseInfoDictionary(
      rawInfo, std::move(tiers), webSeeds, comment, std::string(kCreatedBy), std::chrono::system_clock::now());
  Bytes torrentData = metainfo.serializedTorrentData();
  std::string magnet = MagnetURI::buildURI(metainfo.infoHash, metainfo.name, trackers, webSeeds);
  return TorrentCreationResult{std::move(torrentData), std::move(metainfo), std::move(magnet)};
}

Task<TorrentCreationResult> TorrentCreator::create(TorrentCreationOptions options, ProgressCallback onProgress,
                                                   std::stop_token stop) {
  // The work owns its options, callback and stop token, so it does not depend on the caller's
  // objects. Progress is reported from the thread that runs createBlocking, not from the one that
  // awaits the task.
  return runBlocking([options = std::move(options), onProgress = std::move(onProgress), stop = std::move(stop)] {
    return createBlocking(options, onProgress, stop);
  });
}

}  // namespace zarn
