#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace zarn {
namespace {

using Outcome = WatchFolderMonitor::Outcome;

// A dropped file's bytes. A file larger than any .torrent may be is not read at
// all; one that is not a regular file (a link, a pipe put in its place) neither.
struct WatchedFile {
  std::optional<Bytes> data;
  bool tooLarge = false;
};

WatchedFile readWatchedFile(const std::filesystem::path& path) {
  constexpr auto limit = static_cast<std::size_t>(TorrentMetainfo::maxTorrentFileBytes);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file) return {};
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return {std::nullopt, true};
  // Read to one byte past the limit: a file still growing is caught as well.
  Bytes data(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (data.size() > limit) return {std::nullopt, true};
      data.resize(std::min(data.size() * 2, limit + 1));
    }
    const auto count = ::read(file.get(), data.data() + filled, data.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled > limit) return {std::nullopt, true};
  data.resize(filled);
  return {std::move(data)};
}

// The monitor's callback: adds the file as a torrent. A file whose torrent is
// already present, or too large to be one, is declined, so it is not offered
// again until it changes; other failures (a file still being written) are retried.
Task<Outcome> importWatchedFile(std::weak_ptr<TorrentEngine> weak, std::filesystem::path saveDirectory,
                                bool sequentialDownload, std::filesystem::path file) {
  if (weak.expired()) co_return Outcome::failed;
  auto read = [file] { return readWatchedFile(file); };
  auto contents = co_await runBlocking(std::move(read));
  if (contents.tooLarge) co_return Outcome::declined;
  if (!contents.data) co_return Outcome::failed;
  auto engine = weak.lock();
  if (!engine) co_return Outcome::failed;

  AddTorrentRequest request;
  request.torrentData = std::move(contents.data);
  request.saveDirectory = std::move(saveDirectory);
  request.category = TorrentCategory::general;
  request.sequentialDownload = sequentialDownload;
  request.startImmediately = true;
  try {
    co_await engine->addTorrent(std::move(request));
  } catch (const TorrentError& error) {
    co_return error.kind() == TorrentError::Kind::duplicateTorrent ? Outcome::declined : Outcome::failed;
  } catch (...) {
    co_return Outcome::failed;
  }
  co_return Outcome::imported;
}

}  // namespace

// MARK: - Watch folder

Task<void> TorrentEngine::reconfigureWatchFolder() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    const auto& s = self->settings_;
    // The add settings as they are now; every settings change reconfigures.
    WatchFolderMonitor::OnDiscovered onDiscovered =
        [weak = self->weak_from_this(), saveDirectory = std::filesystem::path(s.defaultSaveDirectoryPath),
         sequential = s.defaultSequentialDownload](std::filesystem::path file) {
          return importWatchedFile(weak, saveDirectory, sequential, std::move(file));
        };
    co_await self->watchMonitor_->configure(s.watchFolderPath, s.watchFolderEnabled, s.deleteWatchedTorrentFiles,
                                            std::move(onDiscovered));
  });
}

}  // namespace zarn
