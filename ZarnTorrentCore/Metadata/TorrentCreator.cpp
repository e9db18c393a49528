#include "ZarnTorrentCore/Metadata/TorrentCreator.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Platform/FileDescriptor.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/BencodeValue.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/ParallelPieceHasher.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kReadSlice = 4 * 1024 * 1024;
// Pieces read ahead of the hashing workers, at most (and at least two).
constexpr std::int64_t kInFlightBytes = 128 * 1024 * 1024;
constexpr std::string_view kCreatedBy = "ZarnTorrent by Halvorn";

struct SourceEntry {
  fs::path url;
  std::vector<std::string> relativeComponents;
  std::int64_t size = 0;
  std::string sortKey;
};

[[noreturn]] void throwCancelled() { throw asio::system_error(asio::error::operation_aborted); }

// Code-point order of the composed form; names that are not UTF-8 compare as bytes.
std::string sortKeyFor(const std::vector<std::string>& components) {
  std::string joined;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) joined += '/';
    joined += components[i];
  }
  if (!isValidUTF8(joined)) return joined;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return joined;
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
  std::size_t rootDepth = std::distance(root.begin(), root.end());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {  // one unreadable item does not end the walk
      ec.clear();
      continue;
    }
    const fs::directory_entry& item = *it;
    if (isPassedOver(item.path())) {
      if (item.is_directory(ec)) it.disable_recursion_pending();
      ec.clear();
      continue;
    }
    // Symbolic links are left out, and so is everything that is not a regular file.
    fs::file_status status = item.symlink_status();
    if (!fs::is_regular_file(status)) continue;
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
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SourceEntry& a, const SourceEntry& b) { return a.sortKey < b.sortKey; });
  if (entries.empty()) throw TorrentError::creationFailed("Directory contains no regular files");
  return entries;
}

class FileReader {
 public:
  explicit FileReader(const fs::path& path) : path_(path) {
    do {
      fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    } while (!fd_ && errno == EINTR);
    if (!fd_) throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  }

  std::size_t read(std::uint8_t* buffer, std::size_t count) {
    while (true) {
      ssize_t n = ::read(fd_.get(), buffer, count);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw fs::filesystem_error("read", path_, std::error_code(errno, std::generic_category()));
    }
  }

 private:
  fs::path path_;
  FileDescriptor fd_;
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
  if (!source.has_filename() && source.has_parent_path()) source = source.parent_path();  // trailing "/"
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

  std::int64_t pieceLength = options.pieceLengthOverride ? std::max<std::int64_t>(*options.pieceLengthOverride, 16384)
                                                          : recommendedPieceLength(total);

  // Pieces run across file boundaries. The caller's thread reads in order and reports
  // progress; the pieces are hashed on every core.
  const auto pieceCount = static_cast<std::size_t>((total + pieceLength - 1) / pieceLength);
  const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), pieceCount);
  const auto byBudget = static_cast<std::size_t>(std::max<std::int64_t>(kInFlightBytes / pieceLength, 1));
  const std::size_t inFlight = std::max<std::size_t>(std::min(2 * threads, byBudget), 2);
  ParallelPieceHasher hasher(threads, inFlight, static_cast<std::size_t>(pieceLength));

  std::size_t fullPieces = 0;  // only whole pieces report progress, each once, in order
  std::size_t reported = 0;
  auto reportProgress = [&](std::size_t upTo) {
    for (; reported < std::min(upTo, fullPieces); ++reported) {
      double hashed = static_cast<double>(reported + 1) * static_cast<double>(pieceLength);
      if (onProgress) onProgress(std::min(hashed / static_cast<double>(total), 0.99));
      // Checked per piece too, so cancelling one huge file does not wait for its end.
      if (stop.stop_requested()) throwCancelled();
    }
  };
  Bytes buffer = hasher.takeBuffer();
  std::int64_t fill = 0;
  for (const auto& entry : entries) {
    if (stop.stop_requested()) throwCancelled();
    FileReader reader(entry.url);
    while (true) {
      auto want = static_cast<std::size_t>(std::min(pieceLength - fill, kReadSlice));
      std::size_t got = reader.read(buffer.data() + fill, want);
      if (got == 0) break;
      fill += static_cast<std::int64_t>(got);
      if (fill == pieceLength) {
        hasher.submit(std::move(buffer));
        ++fullPieces;
        reportProgress(hasher.completedPrefix());
        if (stop.stop_requested()) throwCancelled();
        buffer = hasher.takeBuffer();
        fill = 0;
      }
    }
  }
  if (fill > 0) {
    buffer.resize(static_cast<std::size_t>(fill));
    hasher.submit(std::move(buffer));
  }
  Bytes pieces = hasher.finish();
  reportProgress(fullPieces);
  if (onProgress) onProgress(1.0);

  BencodeValue::Dictionary info;
  auto put = [&](std::string_view key, BencodeValue value) {
    auto k = asBytes(key);
    info.insert_or_assign(Bytes(k.begin(), k.end()), std::move(value));
  };
  put("name", BencodeValue::string(name));
  put("piece length", BencodeValue::integer(pieceLength));
  put("pieces", BencodeValue(std::move(pieces)));
  if (options.isPrivate) put("private", BencodeValue::integer(1));
  if (isFolder) {
    BencodeValue::List files;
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
  return runBlocking([options = std::move(options), onProgress = std::move(onProgress), stop = std::move(stop)] {
    return createBlocking(options, onProgress, stop);
  });
}

}  // namespace zarn
