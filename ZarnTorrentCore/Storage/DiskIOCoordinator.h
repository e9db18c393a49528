#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/steady_timer.hpp>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/FileDescriptor.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Model/DiskCacheStats.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn {


// The one place where the engine's torrents verify and write finished pieces and
// read blocks back: a cache of whole pieces (least recently used out) and a pool of
// open descriptors (least recently borrowed out). State lives on the strand; the
// hashing and every open, read and write run on the blocking pool. Reads and writes
// share the pooled descriptors they use, so an eviction in between can never close a
// file under an operation in flight.
//
// Complete pieces waiting for their check and write share the cache's budget: while
// their bytes reach it, connections ask for no new blocks (`hasWriteRoom`), and the
// cache gives up pieces so that both together stay within its size. The buffers of
// pieces still being downloaded count against the same budget: new pieces start only
// in the room they leave (`newPieceRoomBytes`).
//
// Pieces are checked two at a time where they can be (see sha1Pair): while other
// pieces are still being downloaded, a piece that finds no partner waiting waits a
// few milliseconds for one.
class DiskIOCoordinator : public Actor, public std::enable_shared_from_this<DiskIOCoordinator> {
 public:
  static constexpr std::int64_t kMinCacheBytes = 4'194'304;
  static constexpr std::int64_t kMinOpenFDs = 8;
  static constexpr std::chrono::milliseconds kPartnerWait{5};

  DiskIOCoordinator(Executor executor, std::int64_t maxCacheBytes, std::int64_t maxOpenFDs);
  ~DiskIOCoordinator() override;

  Task<void> setMaxCacheBytes(std::int64_t bytes);
  Task<DiskCacheStats> stats();

  // True when the bytes match `expectedHash` and were written. A mismatch is
  // false; a failure to write throws (TorrentError::fileIOFailed or the file
  // system's error), so a full disk is never mistaken for a bad peer.
  Task<bool> verifyAndWritePiece(Bytes pieceData, SHA1Digest expectedHash, PieceIndex pieceIndex,
                                 std::shared_ptr<const TorrentMetainfo> metainfo, PieceStorageIO storage);
  Task<std::optional<Bytes>> readBlock(PieceIndex pieceIndex, std::int64_t begin, std::int64_t length,
                                       std::shared_ptr<const TorrentMetainfo> metainfo, PieceStorageIO storage);
  // Bytes of the pieces handed to verifyAndWritePiece whose check and write have not
  // ended. Both read from any thread.
  [[nodiscard]] std::int64_t pendingWriteBytes() const noexcept { return pendingWriteBytes_.load(); }
  [[nodiscard]] bool hasWriteRoom() const noexcept { return pendingWriteBytes_.load() < writeBudgetBytes_.load(); }
  // Returns once the pending bytes are below the budget again.
  Task<void> waitForWriteRoom();
  // The piece managers' started pieces: their buffers' bytes, changed by `delta`; the
  // cache gives way to new ones at once. Any thread.
  void addOpenPieceBytes(std::int64_t delta);
  // What the budget leaves for starting new pieces (negative when over it). Any thread.
  [[nodiscard]] std::int64_t newPieceRoomBytes() const noexcept {
    return writeBudgetBytes_.load() - pendingWriteBytes_.load() - openPieceBytes_.load();
  }
  // A buffer of `size` bytes for a piece about to be downloaded, whose bytes count
  // as started from now on (as `addOpenPieceBytes(size)` would); its contents are
  // left over and must all be overwritten. When the budget has no room for one more
  // piece, the least recently used cached piece gives up its buffer (if nobody
  // still reads it), so a download in full swing neither allocates nor clears one.
  // Any thread.
  Bytes takePieceBuffer(std::int64_t size);
  Task<void> releaseResources(std::string infoHashHex, std::optional<std::string> saveDirectoryPrefix);
  // fdatasync of every file under the folder written since its last flush.
  // False when any of them failed; the data is not known to be on disk then.
  Task<bool> flush(std::string saveDirectoryPrefix);
  Task<void> closeAll();

  // For tests: every piece write first waits this long on its pool thread, as a slow
  // disk would; and the most pending bytes seen.
  void setWriteDelay(std::chrono::milliseconds delay) { writeDelay_.store(delay); }
  [[nodiscard]] std::int64_t peakPendingWriteBytes() const noexcept { return peakPendingWriteBytes_.load(); }

 private:
  struct PendingWrite;
  struct PieceCheck;

  struct CacheKey {
    std::string infoHashHex;
    PieceIndex pieceIndex;
    friend bool operator==(const CacheKey&, const CacheKey&) = default;
  };
  struct CacheKeyHash {
    std::size_t operator()(const CacheKey& k) const noexcept {
      return std::hash<std::string>{}(k.infoHashHex) ^ (std::hash<PieceIndex>{}(k.pieceIndex) * 1099511628211ULL);
    }
  };
  struct CacheNode {
    CacheKey key;
    std::shared_ptr<Bytes> data;
  };
  struct FDEntry {
    std::shared_ptr<const FileDescriptor> fd;
    bool isWritable = false;
    bool isDirty = false;
    std::uint64_t lastAccessTick = 0;
  };

  struct HeldDescriptors;
  // Queues the check (and, with its writers, the write) and returns once it ran.
  Task<void> check(std::shared_ptr<PieceCheck> piece);
  // Starts the checks that are due: pairs at once, a lone piece once nothing else is
  // being downloaded or `partnerWaitOver`. On the strand.
  void startDueChecks(bool partnerWaitOver);
  static Task<void> runChecks(std::shared_ptr<DiskIOCoordinator> self, std::vector<std::shared_ptr<PieceCheck>> batch);
  void writeSlices(const HeldDescriptors& held, const Bytes& data, const std::vector<FileSpanSlice>& slices);
  // The pooled writable descriptors of every slice's file, held and marked as
  // written; none when one of them is not pooled. On the strand.
  std::shared_ptr<HeldDescriptors> pooledWriters(const std::vector<FileSpanSlice>& slices);
  // Opens what is not pooled yet, then writes `data` over its slices.
  Task<void> writePieceToDisk(std::shared_ptr<const Bytes> data, std::vector<FileSpanSlice> slices,
                              const PieceStorageIO& storage);
  Task<std::optional<Bytes>> readSpanFromDisk(PieceIndex pieceIndex, std::int64_t begin, std::int64_t length,
                                              const std::shared_ptr<const TorrentMetainfo>& metainfo,
                                              const PieceStorageIO& storage);
  // A pooled descriptor for the slice's file, opened when missing; none only when
  // `missingIsNone` and the file does not exist.
  Task<std::shared_ptr<const FileDescriptor>> borrowFD(const FileSpanSlice& slice, const PieceStorageIO& storage,
                                                       bool writable, bool missingIsNone);
  std::shared_ptr<const FileDescriptor> pooledFD(const std::string& key, bool writable);
  std::shared_ptr<const FileDescriptor> pool(const std::string& key, FileDescriptor fd, bool writable);
  void evictFDIfNeeded();
  // `settled`: the piece's pending count, ended as it enters the cache.
  void insertIntoCache(const std::string& infoHashHex, PieceIndex pieceIndex, std::shared_ptr<Bytes> data,
                       std::shared_ptr<PendingWrite> settled = nullptr);
  void evictCacheIfNeeded();
  void evictCacheLocked();
  void keepSpareLocked(std::shared_ptr<Bytes> buffer);
  void wakeWriteRoomWaiters();

  // The cache: on the strand, and from any thread in takePieceBuffer.
  mutable std::mutex cacheMutex_;
  std::int64_t maxCacheBytes_;
  std::list<CacheNode> lru_;  // front = most recently used
  std::unordered_map<CacheKey, std::list<CacheNode>::iterator, CacheKeyHash> cacheIndex_;
  std::int64_t currentCacheBytes_ = 0;
  static constexpr std::size_t kMaxSpares = 16;
  std::vector<Bytes> spares_;
  std::int64_t spareBytes_ = 0;  // their capacity

  std::int64_t maxOpenFDs_;
  std::uint64_t accessTick_ = 0;
  // Taken by the piece writes on the blocking pool.
  std::mutex writeMutex_;
  std::unordered_map<std::string, FDEntry> fdPool_;
  std::int64_t cacheHits_ = 0;
  std::int64_t cacheMisses_ = 0;
  std::int64_t totalVerifiedWrites_ = 0;
  std::int64_t totalReadBytes_ = 0;
  std::atomic<std::int64_t> pendingWriteBytes_ = 0;
  std::atomic<std::int64_t> openPieceBytes_ = 0;
  std::atomic<std::int64_t> peakPendingWriteBytes_ = 0;
  std::atomic<std::int64_t> writeBudgetBytes_;
  std::atomic<std::chrono::milliseconds> writeDelay_{std::chrono::milliseconds(0)};
  std::vector<std::shared_ptr<asio::steady_timer>> writeRoomWaiters_;
  // The checks not started yet and the lone piece's wait for a partner; on the strand.
  std::deque<std::shared_ptr<PieceCheck>> checkQueue_;
  std::shared_ptr<asio::steady_timer> partnerWait_;
};

}  // namespace zarn
