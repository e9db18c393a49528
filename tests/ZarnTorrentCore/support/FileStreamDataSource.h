#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include <asio/experimental/as_tuple.hpp>

#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Storage/LocalMediaStreamServer.h"

namespace zarn::test {

// A data source over real files whose pieces can be held back and released later,
// the way a torrent's pieces arrive while a player is already reading.
class FileStreamDataSource final : public LocalStreamDataSource {
 public:
  explicit FileStreamDataSource(std::int64_t pieceLength) : pieceLength_(pieceLength) {}

  // Files of one torrent get indices in the order they are added.
  void addFile(const std::string& infoHashHex, const std::filesystem::path& path, std::string name) {
    std::lock_guard lock(mutex_);
    torrents_[infoHashHex].push_back(File{path, std::move(name), static_cast<std::int64_t>(file_size(path)), {}});
  }

  void holdBack(const std::string& infoHashHex, std::int64_t fileIndex, std::set<std::int64_t> pieces) {
    std::lock_guard lock(mutex_);
    torrents_.at(infoHashHex).at(static_cast<std::size_t>(fileIndex)).missing = std::move(pieces);
  }

  void release(const std::string& infoHashHex, std::int64_t fileIndex, std::int64_t piece) {
    std::vector<std::shared_ptr<asio::steady_timer>> woken;
    {
      std::lock_guard lock(mutex_);
      torrents_.at(infoHashHex).at(static_cast<std::size_t>(fileIndex)).missing.erase(piece);
      woken.swap(waiters_);
    }
    for (auto& w : woken) asio::post(w->get_executor(), [w] { w->cancel(); });
  }

  void releaseAll(const std::string& infoHashHex, std::int64_t fileIndex) {
    std::set<std::int64_t> missing;
    {
      std::lock_guard lock(mutex_);
      missing = torrents_.at(infoHashHex).at(static_cast<std::size_t>(fileIndex)).missing;
    }
    for (auto piece : missing) release(infoHashHex, fileIndex, piece);
  }

  // Reads from this file offset on throw, as a failing disk would.
  void failReadsFrom(std::int64_t offset) {
    std::lock_guard lock(mutex_);
    failFrom_ = offset;
  }

  [[nodiscard]] std::size_t waitingReaders() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

  struct Read {
    std::int64_t offset;
    std::int64_t length;
  };
  [[nodiscard]] std::vector<Read> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  Task<std::optional<StreamFileMetadata>> streamMetadata(std::string infoHashHex, std::int64_t fileIndex) override {
    std::lock_guard lock(mutex_);
    auto file = find(infoHashHex, fileIndex);
    if (!file) co_return std::nullopt;
    co_return StreamFileMetadata{file->name, file->length, LocalMediaStreamServer::mimeType(file->name)};
  }

  Task<std::optional<Bytes>> readStreamBytes(std::string infoHashHex, std::int64_t fileIndex, std::int64_t offset,
                                             std::int64_t length) override {
    std::filesystem::path path;
    std::int64_t upTo = 0;
    {
      std::lock_guard lock(mutex_);
      auto file = find(infoHashHex, fileIndex);
      if (!file || offset < 0 || offset >= file->length || length < 1) co_return std::nullopt;
      reads_.push_back({offset, length});
    }
    const std::int64_t piece = offset / pieceLength_;
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
      std::shared_ptr<asio::steady_timer> waiter;
      {
        std::lock_guard lock(mutex_);
        auto file = find(infoHashHex, fileIndex);
        if (!file->missing.count(piece)) {
          if (failFrom_ && offset >= *failFrom_) throw std::runtime_error("disk read failed");
          // The rest of this piece and of every following piece already here.
          const std::int64_t limit = std::min(offset + length, file->length);
          upTo = (piece + 1) * pieceLength_;
          while (upTo < limit && !file->missing.count(upTo / pieceLength_)) upTo += pieceLength_;
          upTo = std::min(upTo, limit);
          path = file->path;
          break;
        }
        waiter = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
        waiters_.push_back(waiter);
      }
      co_await waiter->async_wait(asio::experimental::as_tuple(asio::use_awaitable_t<Executor>{}));
    }
    auto readSpan = [path, offset, upTo]() -> std::optional<Bytes> {
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return std::nullopt;
      Bytes bytes(static_cast<std::size_t>(upTo - offset));
      auto n = ::pread(fd, bytes.data(), bytes.size(), offset);
      ::close(fd);
      if (n <= 0) return std::nullopt;
      bytes.resize(static_cast<std::size_t>(n));
      return bytes;
    };
    // Named first: g++ 12 destroys a lambda temporary inside co_await twice.
    auto bytes = co_await runBlocking(std::move(readSpan));
    co_return bytes;
  }

 private:
  struct File {
    std::filesystem::path path;
    std::string name;
    std::int64_t length;
    std::set<std::int64_t> missing;
  };

  File* find(const std::string& infoHashHex, std::int64_t fileIndex) {
    auto it = torrents_.find(infoHashHex);
    if (it == torrents_.end() || fileIndex < 0 || fileIndex >= static_cast<std::int64_t>(it->second.size())) {
      return nullptr;
    }
    return &it->second[static_cast<std::size_t>(fileIndex)];
  }

  const std::int64_t pieceLength_;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<File>> torrents_;
  std::vector<std::shared_ptr<asio::steady_timer>> waiters_;
  std::vector<Read> reads_;
  std::optional<std::int64_t> failFrom_;
};

}  // namespace zarn::test
