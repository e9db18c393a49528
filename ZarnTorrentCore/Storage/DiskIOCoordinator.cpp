#include "ZarnTorrentCore/Storage/DiskIOCoordinator.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <thread>

#include <asio/experimental/channel.hpp>

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Foundation/MemoryPages.h"
#include "ZarnKit/Foundation/SHA1Pair.h"
#include "ZarnTorrentCore/Metadata/PieceGeometry.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"

namespace zarn {
namespace {

}  // namespace

// The pooled descriptors a blocking operation works on: one the pool lets go of
// meanwhile stays open until the operation ends.
struct DiskIOCoordinator::HeldDescriptors {
  std::vector<std::shared_ptr<const FileDescriptor>> fds;
};

// Counts a piece as pending from the call until its check and write have ended, on
// every path; the waiters hear of the room it leaves on the strand.
struct DiskIOCoordinator::PendingWrite {
  std::weak_ptr<DiskIOCoordinator> owner;
  std::int64_t bytes;

  PendingWrite(const std::shared_ptr<DiskIOCoordinator>& coordinator, std::int64_t size)
      : owner(coordinator), bytes(size) {
    const auto now = coordinator->pendingWriteBytes_ += bytes;
    auto peak = coordinator->peakPendingWriteBytes_.load();
    while (now > peak && !coordinator->peakPendingWriteBytes_.compare_exchange_weak(peak, now)) {
    }
  }
  ~PendingWrite() {
    auto coordinator = owner.lock();
    if (!coordinator) return;
    const auto left = coordinator->pendingWriteBytes_ -= bytes;
    if (left < coordinator->writeBudgetBytes_.load() && left + bytes >= coordinator->writeBudgetBytes_.load()) {
      asio::post(coordinator->strand(), [coordinator] { coordinator->wakeWriteRoomWaiters(); });
    }
  }
  PendingWrite(const PendingWrite&) = delete;
  PendingWrite& operator=(const PendingWrite&) = delete;
};

// One piece's check and, when `writers` are given, its write: filled in on the pool,
// read on the strand once `done` has a value.
struct DiskIOCoordinator::PieceCheck {
  PieceCheck(const Strand& strand, std::shared_ptr<Bytes> bytes, SHA1Digest expectedHash,
             std::shared_ptr<HeldDescriptors> pooledWriters, std::vector<FileSpanSlice> fileSlices)
      : data(std::move(bytes)),
        expected(expectedHash),
        writers(std::move(pooledWriters)),
        slices(std::move(fileSlices)),
        done(strand, 1) {}
  std::shared_ptr<Bytes> data;
  SHA1Digest expected;
  std::shared_ptr<HeldDescriptors> writers;
  std::vector<FileSpanSlice> slices;
  bool matches = false;
  std::exception_ptr writeError;
  asio::experimental::channel<void(asio::error_code, bool)> done;
};

DiskIOCoordinator::DiskIOCoordinator(Executor executor, std::int64_t maxCacheBytes, std::int64_t maxOpenFDs)
    : Actor(std::move(executor)),
      maxCacheBytes_(std::max(maxCacheBytes, kMinCacheBytes)),
      maxOpenFDs_(std::max(maxOpenFDs, kMinOpenFDs)),
      writeBudgetBytes_(maxCacheBytes_) {}

DiskIOCoordinator::~DiskIOCoordinator() = default;

Task<void> DiskIOCoordinator::setMaxCacheBytes(std::int64_t bytes) {
  return onStrand([self = shared_from_this(), bytes]() -> Task<void> {
    {
      std::lock_guard lock(self->cacheMutex_);
      self->maxCacheBytes_ = std::max(bytes, kMinCacheBytes);
      self->writeBudgetBytes_ = self->maxCacheBytes_;
      self->spares_.clear();
      self->spareBytes_ = 0;
      self->evictCacheLocked();
    }
    self->wakeWriteRoomWaiters();
    co_return;
  });
}

void DiskIOCoordinator::addOpenPieceBytes(std::int64_t delta) {
  openPieceBytes_ += delta;
  if (delta > 0) asio::post(strand(), [self = shared_from_this()] { self->evictCacheIfNeeded(); });
}

Task<DiskCacheStats> DiskIOCoordinator::stats() {
  return onStrand([self = shared_from_this()]() -> Task<DiskCacheStats> {
    std::int64_t cached = 0;
    std::int64_t capacity = 0;
    {
      std::lock_guard lock(self->cacheMutex_);
      cached = self->currentCacheBytes_;
      capacity = self->maxCacheBytes_;
    }
    co_return DiskCacheStats{cached,
                             capacity,
                             self->cacheHits_,
                             self->cacheMisses_,
                             static_cast<std::int64_t>(self->fdPool_.size()),
                             self->totalVerifiedWrites_,
                             self->totalReadBytes_};
  });
}

Task<bool> DiskIOCoordinator::verifyAndWritePiece(Bytes pieceData, SHA1Digest expectedHash, PieceIndex pieceIndex,
                                                  std::shared_ptr<const TorrentMetainfo> metainfo,
                                                  PieceStorageIO storage) {
  auto data = std::make_shared<Bytes>(std::move(pieceData));
  auto pending = std::make_shared<PendingWrite>(shared_from_this(), static_cast<std::int64_t>(data->size()));
  return onStrand([self = shared_from_this(), data, expectedHash, pieceIndex, metainfo = std::move(metainfo),
                   storage = std::move(storage), pending = std::move(pending)]() mutable -> Task<bool> {
    // The cache makes room for the pieces now waiting.
    self->evictCacheIfNeeded();
    // Other calls run on the strand while the hash is computed off it. When every file
    // the piece touches is open already, the check and the write are one job on one
    // thread, which writes the bytes while they are still in its cache; otherwise no
    // file is opened (or created) before the check has passed.
    auto slices = data->empty() ? std::vector<FileSpanSlice>{}
                                : storage.slices(pieceIndex, 0, static_cast<std::int64_t>(data->size()), *metainfo);
    auto writers = slices.empty() ? nullptr : self->pooledWriters(slices);
    const bool written = writers != nullptr;
    // The slices go with the check when it writes them, else stay for the write below.
    auto piece = std::make_shared<PieceCheck>(self->strand(), std::move(data), expectedHash, std::move(writers),
                                              written ? std::move(slices) : std::vector<FileSpanSlice>{});
    co_await self->check(piece);
    if (piece->writeError) std::rethrow_exception(piece->writeError);
    if (!piece->matches) co_return false;
    data = std::move(piece->data);
    if (!written) co_await self->writePieceToDisk(data, std::move(slices), storage);
    // Handed over, not shared: a buffer held only by the cache can go to a new piece.
    // No longer pending once it is in the cache, which counts it from then on.
    self->insertIntoCache(metainfo->infoHash.hexString(), pieceIndex, std::move(data), std::move(pending));
    ++self->totalVerifiedWrites_;
    co_return true;
  });
}

Task<void> DiskIOCoordinator::check(std::shared_ptr<PieceCheck> piece) {
  checkQueue_.push_back(piece);
  startDueChecks(false);
  co_await piece->done.async_receive(asio::use_awaitable_t<Executor>{});
}

void DiskIOCoordinator::startDueChecks(bool partnerWaitOver) {
  auto start = [this](std::size_t count) {
    std::vector<std::shared_ptr<PieceCheck>> batch(checkQueue_.begin(), checkQueue_.begin() + count);
    checkQueue_.erase(checkQueue_.begin(), checkQueue_.begin() + count);
    spawnDetached(strand(), runChecks(shared_from_this(), std::move(batch)));
  };
  while (checkQueue_.size() >= 2) start(2);
  if (checkQueue_.empty()) return;
  // Without pieces being downloaded no partner is coming.
  if (partnerWaitOver || openPieceBytes_.load() <= 0) {
    start(1);
    return;
  }
  if (partnerWait_) return;
  partnerWait_ = std::make_shared<asio::steady_timer>(strand(), kPartnerWait);
  partnerWait_->async_wait([weak = weak_from_this(), timer = partnerWait_](const asio::error_code&) {
    auto self = weak.lock();
    if (!self || self->partnerWait_ != timer) return;
    self->partnerWait_.reset();
    self->startDueChecks(true);
  });
}

Task<void> DiskIOCoordinator::runChecks(std::shared_ptr<DiskIOCoordinator> self,
                                        std::vector<std::shared_ptr<PieceCheck>> batch) {
  auto checkAndWrite = [self, batch] {
    if (batch.size() == 2) {
      const auto digests = sha1Pair(*batch[0]->data, *batch[1]->data);
      batch[0]->matches = digests[0] == batch[0]->expected;
      batch[1]->matches = digests[1] == batch[1]->expected;
    } else {
      batch[0]->matches = sha1(*batch[0]->data) == batch[0]->expected;
    }
    for (const auto& piece : batch) {
      if (!piece->matches || !piece->writers) continue;
      try {
        self->writeSlices(*piece->writers, *piece->data, piece->slices);
      } catch (...) {
        piece->writeError = std::current_exception();
      }
    }
  };
  std::exception_ptr failure;
  try {
    co_await runBlocking(std::move(checkAndWrite));
  } catch (...) {
    failure = std::current_exception();
  }
  for (const auto& piece : batch) {
    if (failure && !piece->writeError) piece->writeError = failure;
    piece->done.try_send(asio::error_code{}, true);
  }
  self->startDueChecks(false);
}

std::shared_ptr<const FileDescriptor> DiskIOCoordinator::pooledFD(const std::string& key, bool writable) {
  ++accessTick_;
  auto it = fdPool_.find(key);
  if (it == fdPool_.end() || (writable && !it->second.isWritable)) return nullptr;
  it->second.lastAccessTick = accessTick_;
  return it->second.fd;
}

std::shared_ptr<const FileDescriptor> DiskIOCoordinator::pool(const std::string& key, FileDescriptor fd,
                                                              bool writable) {
  // Only a read-only entry is replaced: a writable one would have been borrowed.
  fdPool_.erase(key);
  evictFDIfNeeded();
  auto shared = std::make_shared<const FileDescriptor>(std::move(fd));
  fdPool_[key] = FDEntry{shared, writable, false, accessTick_};
  return shared;
}

// Opening walks the folder tree (and creates folders for writes), so it runs on the
// blocking pool; the strand only keeps the pool. A descriptor another call pooled
// meanwhile wins and ours is closed.
Task<std::shared_ptr<const FileDescriptor>> DiskIOCoordinator::borrowFD(const FileSpanSlice& slice,
                                                                        const PieceStorageIO& storage, bool writable,
                                                                        bool missingIsNone) {
  const std::string key = slice.fileURL.string();
  if (auto fd = pooledFD(key, writable)) co_return fd;
  auto open = [storage, file = slice.fileURL, writable] {
    int fd = storage.openContained(file, writable);
    return std::pair<int, int>{fd, fd < 0 ? errno : 0};
  };
  auto opened = co_await runBlocking(std::move(open));
  FileDescriptor owned(opened.first);
  if (!owned) {
    int err = opened.second;
    if (missingIsNone && err == ENOENT) co_return nullptr;
    if (writable && (err == EMLINK || err == ENOTDIR)) err = ELOOP;
    throw FileIOError(TorrentError::fileIOFailed(describeDiskFailure(
                          err, writable ? DiskOperation::openToWrite : DiskOperation::openToRead, slice.fileURL)),
                      slice.fileURL);
  }
  if (auto fd = pooledFD(key, writable)) co_return fd;
  co_return pool(key, std::move(owned), writable);
}

void DiskIOCoordinator::evictFDIfNeeded() {
  while (static_cast<std::int64_t>(fdPool_.size()) >= maxOpenFDs_) {
    auto oldest = std::min_element(fdPool_.begin(), fdPool_.end(), [](const auto& a, const auto& b) {
      return a.second.lastAccessTick < b.second.lastAccessTick;
    });
    fdPool_.erase(oldest);
  }
}

// The piece's file slices, written on the calling pool thread. One writer at a time:
// concurrent writes into one file would only spin on its inode lock.
void DiskIOCoordinator::writeSlices(const HeldDescriptors& held, const Bytes& data,
                                    const std::vector<FileSpanSlice>& slices) {
  if (const auto delay = writeDelay_.load(); delay.count() > 0) std::this_thread::sleep_for(delay);
  std::lock_guard turn(writeMutex_);
  for (std::size_t i = 0; i < slices.size(); ++i) {
    PieceStorageIO::writeFully(held.fds[i]->get(), data.data() + slices[i].spanOffset, slices[i].length,
                               slices[i].fileOffset, slices[i].fileURL);
  }
}

std::shared_ptr<DiskIOCoordinator::HeldDescriptors> DiskIOCoordinator::pooledWriters(
    const std::vector<FileSpanSlice>& slices) {
  auto held = std::make_shared<HeldDescriptors>();
  for (const auto& slice : slices) {
    const auto key = slice.fileURL.string();
    auto fd = pooledFD(key, true);
    if (!fd) return nullptr;
    fdPool_[key].isDirty = true;
    held->fds.push_back(std::move(fd));
  }
  return held;
}

Task<void> DiskIOCoordinator::writePieceToDisk(std::shared_ptr<const Bytes> data, std::vector<FileSpanSlice> slices,
                                               const PieceStorageIO& storage) {
  if (slices.empty()) co_return;
  // Borrow every descriptor on the strand, then write off it on the ones held.
  auto held = std::make_shared<HeldDescriptors>();
  for (const auto& slice : slices) {
    auto fd = co_await borrowFD(slice, storage, true, false);
    fdPool_[slice.fileURL.string()].isDirty = true;
    held->fds.push_back(std::move(fd));
  }
  auto write = [self = shared_from_this(), held, data, slices = std::move(slices)] {
    self->writeSlices(*held, *data, slices);
  };
  co_await runBlocking(std::move(write));
}

Task<std::optional<Bytes>> DiskIOCoordinator::readSpanFromDisk(PieceIndex pieceIndex, std::int64_t begin,
                                                               std::int64_t length,
                                                               const std::shared_ptr<const TorrentMetainfo>& metainfo,
                                                               const PieceStorageIO& storage) {
  if (length < 1) co_return Bytes{};
  auto slices = storage.slices(pieceIndex, begin, length, *metainfo);
  auto held = std::make_shared<HeldDescriptors>();
  for (const auto& slice : slices) {
    auto fd = co_await borrowFD(slice, storage, false, true);
    if (!fd) co_return std::nullopt;
    held->fds.push_back(std::move(fd));
  }
  auto readSlices = [held, slices, length]() -> std::optional<Bytes> {
    Bytes buffer(static_cast<std::size_t>(length), 0);  // padding stays zero
    for (std::size_t i = 0; i < slices.size(); ++i) {
      if (!PieceStorageIO::readFully(held->fds[i]->get(), buffer.data() + slices[i].spanOffset, slices[i].length,
                                     slices[i].fileOffset, slices[i].fileURL))
        return std::nullopt;
    }
    return buffer;
  };
  co_return co_await runBlocking(std::move(readSlices));
}

Task<std::optional<Bytes>> DiskIOCoordinator::readBlock(PieceIndex pieceIndex, std::int64_t begin, std::int64_t length,
                                                        std::shared_ptr<const TorrentMetainfo> metainfo,
                                                        PieceStorageIO storage) {
  return onStrand([self = shared_from_this(), pieceIndex, begin, length, metainfo = std::move(metainfo),
                   storage = std::move(storage)]() -> Task<std::optional<Bytes>> {
    auto slice = [&](const Bytes& piece) -> std::optional<Bytes> {
      if (begin < 0 || length < 0 || static_cast<std::int64_t>(piece.size()) < begin + length) return std::nullopt;
      self->totalReadBytes_ += length;
      return Bytes(piece.begin() + begin, piece.begin() + begin + length);
    };
    CacheKey key{metainfo->infoHash.hexString(), pieceIndex};
    std::shared_ptr<const Bytes> cached;
    std::int64_t capacity = 0;
    {
      std::lock_guard lock(self->cacheMutex_);
      if (auto it = self->cacheIndex_.find(key); it != self->cacheIndex_.end()) {
        self->lru_.splice(self->lru_.begin(), self->lru_, it->second);
        cached = it->second->data;
      }
      capacity = self->maxCacheBytes_;
    }
    // Held while copying: a buffer still referenced is never handed to a new piece.
    if (cached) {
      auto out = slice(*cached);
      if (out) ++self->cacheHits_;
      co_return out;
    }
    ++self->cacheMisses_;
    std::int64_t size = PieceGeometry::of(*metainfo).pieceSize(pieceIndex);
    if (size <= kMinCacheBytes && size <= capacity / 4) {
      auto whole = co_await self->readSpanFromDisk(pieceIndex, 0, size, metainfo, storage);
      if (!whole) co_return std::nullopt;
      auto shared = std::make_shared<Bytes>(std::move(*whole));
      auto out = slice(*shared);
      self->insertIntoCache(key.infoHashHex, pieceIndex, std::move(shared));
      co_return out;
    }
    auto span = co_await self->readSpanFromDisk(pieceIndex, begin, length, metainfo, storage);
    if (span) self->totalReadBytes_ += static_cast<std::int64_t>(span->size());
    co_return span;
  });
}

namespace {

// A new piece buffer is filled whole, so its pages are mapped in one call rather than
// faulted in one at a time as the zeroing first touches them.
Bytes freshPieceBuffer(std::size_t size) {
  Bytes buffer;
  buffer.reserve(size);
  mapPagesForWriting(buffer.data(), size);
  buffer.resize(size);
  return buffer;
}

// Only about the same size: the budget counts a buffer by its piece's bytes.
bool fitsPiece(const Bytes& buffer, std::size_t wanted) {
  const auto capacity = buffer.capacity();
  return capacity >= wanted && capacity - wanted <= wanted / 8;
}

}  // namespace

Bytes DiskIOCoordinator::takePieceBuffer(std::int64_t size) {
  const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(size, 0));
  auto handOver = [wanted](Bytes buffer) {
    buffer.resize(wanted);
    return buffer;
  };
  std::lock_guard lock(cacheMutex_);
  // Counted at once, so the next piece started in the same pass sees this one.
  const auto openBefore = (openPieceBytes_ += size) - size;
  for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
    if (!fitsPiece(*it, wanted)) continue;
    Bytes spare = std::move(*it);
    spares_.erase(std::next(it).base());
    spareBytes_ -= static_cast<std::int64_t>(spare.capacity());
    return handOver(std::move(spare));
  }
  const auto others = pendingWriteBytes_.load() + std::max<std::int64_t>(openBefore, 0);
  if (currentCacheBytes_ + others + size > maxCacheBytes_ && !lru_.empty()) {
    auto& tail = lru_.back();
    if (tail.data.use_count() == 1 && fitsPiece(*tail.data, wanted)) {
      Bytes reused = std::move(*tail.data);
      currentCacheBytes_ -= static_cast<std::int64_t>(reused.size());
      cacheIndex_.erase(tail.key);
      lru_.pop_back();
      if (currentCacheBytes_ < 0) currentCacheBytes_ = 0;
      return handOver(std::move(reused));
    }
    evictCacheLocked();
  }
  return freshPieceBuffer(wanted);
}

// A few buffers the cache gave up are kept for the next new pieces, rather than
// freed and allocated and cleared again while the disk is behind. Up to an eighth of
// the cache: with less, the give and take of a fast download sent a third of its new
// pieces to fresh memory.
void DiskIOCoordinator::keepSpareLocked(std::shared_ptr<Bytes> buffer) {
  if (buffer.use_count() != 1) return;
  const auto bytes = static_cast<std::int64_t>(buffer->capacity());
  if (spares_.size() >= kMaxSpares || spareBytes_ + bytes > maxCacheBytes_ / 8) return;
  spareBytes_ += bytes;
  spares_.push_back(std::move(*buffer));
}

void DiskIOCoordinator::insertIntoCache(const std::string& infoHashHex, PieceIndex pieceIndex,
                                        std::shared_ptr<Bytes> data, std::shared_ptr<PendingWrite> settled) {
  auto size = static_cast<std::int64_t>(data->size());
  std::lock_guard lock(cacheMutex_);
  // The piece stops counting as pending in the same step as it enters the cache: a new
  // piece started in between would see its room twice and take a fresh buffer, and the
  // cache would then give one up to make up for it.
  settled.reset();
  if (size > maxCacheBytes_) return;
  CacheKey key{infoHashHex, pieceIndex};
  if (auto it = cacheIndex_.find(key); it != cacheIndex_.end()) {
    currentCacheBytes_ -= static_cast<std::int64_t>(it->second->data->size());
    it->second->data = std::move(data);
    currentCacheBytes_ += size;
    lru_.splice(lru_.begin(), lru_, it->second);
  } else {
    lru_.push_front(CacheNode{key, std::move(data)});
    cacheIndex_.emplace(std::move(key), lru_.begin());
    currentCacheBytes_ += size;
  }
  evictCacheLocked();
}

Task<void> DiskIOCoordinator::waitForWriteRoom() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    while (!self->hasWriteRoom()) {
      auto timer = std::make_shared<asio::steady_timer>(self->strand(), asio::steady_timer::time_point::max());
      self->writeRoomWaiters_.push_back(timer);
      // Woken by a cancel: the error is the expected outcome.
      asio::error_code ignored;
      co_await timer->async_wait(asio::redirect_error(asio::use_awaitable_t<Executor>{}, ignored));
    }
  });
}

void DiskIOCoordinator::wakeWriteRoomWaiters() {
  if (!hasWriteRoom()) return;
  for (auto& timer : std::exchange(writeRoomWaiters_, {})) timer->cancel();
}

void DiskIOCoordinator::evictCacheIfNeeded() {
  std::lock_guard lock(cacheMutex_);
  evictCacheLocked();
}

// The cache, the pieces waiting for their write and those being downloaded share one budget.
void DiskIOCoordinator::evictCacheLocked() {
  while (currentCacheBytes_ + pendingWriteBytes_.load() + std::max<std::int64_t>(openPieceBytes_.load(), 0) >
             maxCacheBytes_ &&
         !lru_.empty()) {
    auto& tail = lru_.back();
    currentCacheBytes_ -= static_cast<std::int64_t>(tail.data->size());
    keepSpareLocked(std::move(tail.data));
    cacheIndex_.erase(tail.key);
    lru_.pop_back();
  }
  if (currentCacheBytes_ < 0) currentCacheBytes_ = 0;
}

Task<void> DiskIOCoordinator::releaseResources(std::string infoHashHex, std::optional<std::string> prefix) {
  return onStrand([self = shared_from_this(), infoHashHex = std::move(infoHashHex),
                   prefix = std::move(prefix)]() -> Task<void> {
    {
      std::lock_guard lock(self->cacheMutex_);
      for (auto it = self->lru_.begin(); it != self->lru_.end();) {
        if (it->key.infoHashHex == infoHashHex) {
          self->currentCacheBytes_ -= static_cast<std::int64_t>(it->data->size());
          self->cacheIndex_.erase(it->key);
          it = self->lru_.erase(it);
        } else {
          ++it;
        }
      }
      if (self->currentCacheBytes_ < 0) self->currentCacheBytes_ = 0;
    }
    if (!prefix || prefix->empty()) co_return;
    std::string folder = *prefix;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += '/';
    for (auto it = self->fdPool_.begin(); it != self->fdPool_.end();) {
      if (it->first.rfind(folder, 0) == 0 || it->first == *prefix) {
        it = self->fdPool_.erase(it);
      } else {
        ++it;
      }
    }
  });
}

Task<bool> DiskIOCoordinator::flush(std::string saveDirectoryPrefix) {
  return onStrand([self = shared_from_this(), prefix = std::move(saveDirectoryPrefix)]() -> Task<bool> {
    std::string folder = prefix;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    folder += '/';
    auto held = std::make_shared<HeldDescriptors>();
    std::vector<std::string> flushed;
    for (auto& [path, entry] : self->fdPool_) {
      if (!entry.isDirty || (path.rfind(folder, 0) != 0 && path != prefix)) continue;
      held->fds.push_back(entry.fd);
      flushed.push_back(path);
    }
    // Clear the marks first: a write that lands while we sync marks its file again.
    for (const auto& path : flushed) self->fdPool_[path].isDirty = false;
    auto syncAll = [held] {
      bool allOk = true;
      for (const auto& fd : held->fds)
        if (::fdatasync(fd->get()) != 0) allOk = false;
      return allOk;
    };
    bool ok = co_await runBlocking(std::move(syncAll));
    if (!ok) {
      for (const auto& path : flushed)
        if (auto it = self->fdPool_.find(path); it != self->fdPool_.end()) it->second.isDirty = true;
    }
    co_return ok;
  });
}

Task<void> DiskIOCoordinator::closeAll() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    self->fdPool_.clear();
    std::lock_guard lock(self->cacheMutex_);
    self->lru_.clear();
    self->cacheIndex_.clear();
    self->currentCacheBytes_ = 0;
    self->spares_.clear();
    self->spareBytes_ = 0;
    co_return;
  });
}

}  // namespace zarn
