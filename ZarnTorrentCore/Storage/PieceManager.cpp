/*
 * Keeps the piece state of one torrent (had, wanted, being verified, partly downloaded) and
 * carries blocks from peers through to hashed pieces in the files and on to streaming readers.
 * That state belongs to the actor's strand: public methods get there through onActor when the body
 * never suspends and through onStrand when it does, while the Locked methods expect to be there
 * already. A block goes into a piece buffer owned by the picker; the last one moves the buffer out
 * and marks the piece as verifying, a mark that a commit, an abandon or a recheck must clear. A
 * passing commit updates the counters and wakes the readers waiting for that piece. The counters
 * are derived from the had and wanted flags, so a wholesale change of either is followed by
 * recount().
 */
#include "ZarnTorrentCore/Storage/PieceManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

#include <asio/experimental/channel.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/Async.h"
#include "ZarnKit/Runtime/AsyncGroup.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Metadata/PieceGeometry.h"
#include "ZarnTorrentCore/Storage/PieceRangeChecker.h"

namespace zarn {

namespace {

constexpr std::int64_t kBlock = PieceManager::standardBlockSize;
// Ingestion computes a block's index with kBlock but its expected length with PieceGeometry, so
// the two sizes have to agree or valid blocks would be refused.
static_assert(kBlock == PieceGeometry::blockSize);

// The enumerator's number is used directly as a piece's weight, and recomputeWantedState keeps the
// largest one. Renumbering FilePriority therefore changes how pieces shared by several files are
// weighted.
std::int64_t priorityValue(FilePriority p) { return static_cast<std::int64_t>(p); }

// A block's copy into its piece buffer. The buffers of the pieces being downloaded are
// far larger than the caches and are read next by the hashing thread, so the block is
// written past the caches: a plain copy first loads every line it overwrites, which
// took about twice as long.
void copyIntoPiece(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
#if defined(__SSE2__)
  // The streaming store needs a destination aligned to 16 bytes and faults otherwise. The source
  // may lie anywhere, since it is read with unaligned loads. Other destinations and blocks under
  // 256 bytes take the plain copy at the end.
  const auto misalignment = reinterpret_cast<std::uintptr_t>(to) % 16;
  if (misalignment == 0 && n >= 256) {
    std::size_t i = 0;
    // Moves 64 bytes per turn and stops before a partial group. For n = 1000 that is 15 turns, or
    // 960 bytes, which leaves 40 for the memcpy after the fence.
    for (; i + 64 <= n; i += 64) {
      const auto a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
      const auto b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
      const auto c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
      const auto d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
    // The stores are ordered before anything that hands the buffer to another thread.
    _mm_sfence();
    if (i < n) std::memcpy(to + i, from + i, n - i);
    return;
  }
#endif
  std::memcpy(to, from, n);
}

Duration secondsToDuration(double seconds) {
  // Written as a negated comparison so that NaN ends up here too, along with zero and negative
  // values. The cap of 1e9 seconds keeps the conversion in range: even counted in nanoseconds it
  // is 1e18, which fits in 64 bits.
  if (!(seconds > 0)) return Duration::zero();
  return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(std::min(seconds, 1.0e9)));
}

}  // namespace

// One reader waiting for a piece: resumed exactly once, through a one-slot channel.
struct PieceManager::Waiter {
  // The channel's single slot lets resume() deposit the answer before the reader has begun to
  // receive; with no slot such an early send would fail and the reader would sleep until its
  // time-out.
  explicit Waiter(std::uint64_t waiterID, const Executor& executor) : id(waiterID), channel(executor, 1) {}
  std::uint64_t id;
  asio::experimental::channel<void(asio::error_code, bool)> channel;
  bool resumed = false;

  // The first call decides the answer and later ones do nothing. removeWaiter relies on this when
  // it resumes with false a waiter that may already have been told true.
  void resume(bool value) {
    if (resumed) return;
    resumed = true;
    channel.try_send(asio::error_code{}, value);
  }
};

template <typename F>
auto PieceManager::onActor(F fn) {
  // The bodies never wait, and a block's ingestion and choice come here many times a
  // second: a post there and back, without a coroutine of their own.
  return runOn(strand(), [self = shared_from_this(), fn = std::move(fn)]() mutable { return fn(*self); });
}

// MARK: - Construction

std::shared_ptr<PieceManager> PieceManager::create(Executor executor, std::shared_ptr<const TorrentMetainfo> metainfo,
                                                   const std::filesystem::path& saveDirectory,
                                                   std::shared_ptr<DiskIOCoordinator> diskIO,
                                                   std::optional<Bytes> initialBitfield,
                                                   const std::map<std::int64_t, FilePriority>& filePriorities,
                                                   bool sequentialMode, std::shared_ptr<Clock> clock) {
  // onActor and onStrand bodies call shared_from_this(), which needs an object owned by a
  // shared_ptr, so instances are made here.
  return std::make_shared<PieceManager>(Private{}, std::move(executor), std::move(metainfo), saveDirectory,
                                        std::move(diskIO), std::move(initialBitfield), filePriorities, sequentialMode,
                                        std::move(clock));
}

PieceManager::PieceManager(Private, Executor executor, std::shared_ptr<const TorrentMetainfo> metainfo,
                           const std::filesystem::path& saveDirectory, std::shared_ptr<DiskIOCoordinator> diskIO,
                           std::optional<Bytes> initialBitfield,
                           const std::map<std::int64_t, FilePriority>& filePriorities, bool sequentialMode,
                           std::shared_ptr<Clock> clock)
    : Actor(std::move(executor)),
      metainfo_(std::move(metainfo)),
      geometry_(PieceGeometry::of(*metainfo_)),
      storage_(saveDirectory),
      diskIO_(std::move(diskIO)),
      clock_(clock ? std::move(clock) : systemClock()),
      sequential_(sequentialMode) {
  // The order below matters: flags and priorities are sized first, then the bitfield is applied,
  // then the wanted state is computed, and recount() comes last because it reads all of them. The
  // initial bitfield is taken as given; nothing is hashed here, which is what forceRecheck is for.
  auto n = static_cast<std::size_t>(pieceCount());
  havePieces_.assign(n, 0);
  verifying_.assign(n, 0);
  // Priorities are looked up by file id but stored by position in the file table, and the rest of
  // the class indexes them by position. A file absent from the map gets normal priority.
  for (const auto& file : metainfo_->files) {
    auto it = filePriorities.find(file.id);
    filePriorities_.push_back(it == filePriorities.end() ? FilePriority::normal : it->second);
  }
  fileCompletedBytes_.assign(metainfo_->files.size(), 0);
  // Sums the padding bytes that fall in each piece. With pieces of 100 bytes, a padding file at
  // offset 130 of length 70 adds 70 to piece 1. A torrent without padding leaves the vector empty,
  // so it must not be indexed without a check.
  if (metainfo_->paddingLength > 0) {
    piecePadding_.assign(n, 0);
    for (const auto& file : metainfo_->files) {
      const auto span = file.isPadding ? geometry_.filePieces(file.offset, file.length) : std::nullopt;
      if (!span) continue;
      for (auto j = span->first; j <= span->last; ++j) {
        const auto start = geometry_.pieceStart(j);
        piecePadding_[j.slot()] +=
            PieceGeometry::overlap(start, start + geometry_.pieceSize(j), file.offset, file.offset + file.length);
      }
    }
  }
  // These values only size the vectors; recomputeWantedState below clears and refills both.
  wantedPieces_.assign(n, 1);
  piecePriorityWeight_.assign(n, 2);
  if (initialBitfield) {
    auto bits = decodeBitfield(*initialBitfield, pieceCount());
    for (std::size_t i = 0; i < n; ++i) havePieces_[i] = bits[i] ? 1 : 0;
  }
  recomputeWantedState(*metainfo_, filePriorities_, wantedPieces_, piecePriorityWeight_);
  recount();
}

PieceManager::~PieceManager() {
  // Takes back everything this manager still has counted in the shared budget. Without it the
  // bytes would stay charged to a torrent that no longer exists, and the others would have less
  // room for new pieces.
  if (diskIO_) diskIO_->addOpenPieceBytes(-reportedOpenBytes_);
  // A reader still suspended on a waiter would otherwise never resume.
  if (!pieceWaiters_) return;
  for (auto& [piece, list] : *pieceWaiters_) {
    for (auto& waiter : list) waiter->resume(false);
  }
}

// MARK: - Bitfields

std::vector<bool> PieceManager::decodeBitfield(ByteView bits, std::int64_t pieceCount) {
  // Bits run from the high end of each byte, so 0xA0 means pieces 0 and 2. A field that is too
  // short leaves the remaining pieces as not had, surplus bits are ignored, and a negative count
  // gives an empty result.
  std::vector<bool> out(static_cast<std::size_t>(std::max<std::int64_t>(pieceCount, 0)), false);
  for (std::size_t i = 0; i < out.size() && i / 8 < bits.size(); ++i) {
    out[i] = (bits[i / 8] >> (7 - i % 8)) & 1;
  }
  return out;
}

Bytes PieceManager::encodeBitfield(const std::vector<bool>& pieces) {
  // Rounds up to whole bytes and leaves the spare low bits of the last one zero. Ten pieces take 2
  // bytes, and piece 9 becomes 0x40 in the second.
  Bytes out((pieces.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i]) out[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
  }
  return out;
}

Task<Bytes> PieceManager::encodedBitfield() {
  return onActor([](PieceManager& self) {
    std::vector<bool> bits(self.havePieces_.begin(), self.havePieces_.end());
    return encodeBitfield(bits);
  });
}

// MARK: - Wanted pieces, weights and totals

void PieceManager::recomputeWantedState(const TorrentMetainfo& metainfo, const std::vector<FilePriority>& priorities,
                                        std::vector<std::uint8_t>& wanted, std::vector<std::int64_t>& weights) {
  // Rebuilds both vectors from nothing, because a piece can span several files and lowering one
  // file's priority says nothing about its neighbours. The vectors must already have one entry per
  // piece, as the geometry takes its piece count from their size.
  std::fill(wanted.begin(), wanted.end(), 0);
  std::fill(weights.begin(), weights.end(), 0);
  const PieceGeometry geometry(metainfo.totalLength, metainfo.pieceLength, static_cast<std::int64_t>(wanted.size()));
  for (std::size_t k = 0; k < metainfo.files.size(); ++k) {
    const auto& file = metainfo.files[k];
    auto priority = k < priorities.size() ? priorities[k] : FilePriority::normal;
    const auto span = geometry.filePieces(file.offset, file.length);
    // Skipped files, padding and files that cover no piece contribute nothing, so a piece made
    // only of these stays unwanted with weight 0.
    if (priority == FilePriority::skip || !span || file.isPadding) continue;
    // A piece is wanted as soon as one of its files is, with the highest priority among them. With
    // pieces of 100 bytes, a skipped file at 0 to 150 and a high one at 150 to 300, piece 0 is
    // unwanted while pieces 1 and 2 are wanted at high.
    for (auto j = span->first; j <= span->last; ++j) {
      wanted[j.slot()] = 1;
      weights[j.slot()] = std::max(weights[j.slot()], priorityValue(priority));
    }
  }
}

void PieceManager::recount() {
  // Recomputes all totals from the flags. It walks every piece, so it is meant for wholesale
  // changes; a single verified piece is added by markPieceVerifiedLocked, and the two must count
  // in the same way.
  completedAllCount_ = wantedCount_ = completedWantedCount_ = 0;
  verifiedWantedBytes_ = totalWantedBytes_ = 0;
  std::fill(fileCompletedBytes_.begin(), fileCompletedBytes_.end(), 0);
  const auto n = pieceCount();
  for (PieceIndex i(0); i.raw() < n; ++i) {
    auto s = contentBytes(i);
    bool had = havePieces_[i.slot()];
    if (had) ++completedAllCount_;
    if (wantedPieces_[i.slot()]) {
      ++wantedCount_;
      totalWantedBytes_ += s;
      if (had) {
        ++completedWantedCount_;
        verifiedWantedBytes_ += s;
      }
    }
  }
  for (std::size_t k = 0; k < metainfo_->files.size(); ++k) {
    const auto& file = metainfo_->files[k];
    const auto span = geometry_.filePieces(file.offset, file.length);
    if (!span) continue;
    // Only the part of each had piece that lies inside the file counts. With pieces of 100 bytes
    // and a file at offset 50 of length 100, having piece 0 alone gives 50.
    std::int64_t sum = 0;
    for (auto j = span->first; j <= span->last; ++j) {
      if (!havePieces_[j.slot()]) continue;
      const auto start = geometry_.pieceStart(j);
      sum += PieceGeometry::overlap(start, start + geometry_.pieceSize(j), file.offset, file.offset + file.length);
    }
    fileCompletedBytes_[k] = std::min(sum, file.length);
  }
}

// Adds one piece to the totals without a recount. The caller must make sure the piece was not had
// before, since nothing here tests it and a second call would count it twice.
void PieceManager::markPieceVerifiedLocked(PieceIndex i) {
  havePieces_[i.slot()] = 1;
  ++completedAllCount_;
  if (wantedPieces_[i.slot()]) {
    ++completedWantedCount_;
    verifiedWantedBytes_ += contentBytes(i);
  }
  const auto start = geometry_.pieceStart(i);
  const auto& files = metainfo_->files;
  // A piece may end one file and begin another, so each file is credited with its own slice. The
  // cap keeps a file's progress from exceeding its length.
  for (const auto& slice : PieceGeometry::fileSlices(files, start, start + geometry_.pieceSize(i))) {
    auto& completed = fileCompletedBytes_[slice.fileIndex.slot()];
    completed = std::min(completed + slice.length, files[slice.fileIndex.slot()].length);
  }
  pieceMapDirty_ = true;
}

// An index outside the table is ignored. The wanted flags must be rebuilt before the picker drops
// pieces by them, and the open bytes are reported after the drop so that the freed buffers leave
// the shared budget.
void PieceManager::setFilePriorityLocked(FileIndex fileIndex, FilePriority priority) {
  if (fileIndex.raw() < 0 || fileIndex.raw() >= static_cast<std::int64_t>(filePriorities_.size())) return;
  filePriorities_[fileIndex.slot()] = priority;
  recomputeWantedState(*metainfo_, filePriorities_, wantedPieces_, piecePriorityWeight_);
  if (picker_) picker_->dropUnwanted(wantedPieces_);
  syncOpenPieceBytes();
  recount();
  pieceMapDirty_ = true;
}

Task<void> PieceManager::setSequentialMode(bool enabled) {
  return onActor([enabled](PieceManager& self) {
    self.sequential_ = enabled;
    if (self.picker_) self.picker_->setSequential(enabled);
  });
}

Task<void> PieceManager::setFilePriority(FileIndex fileIndex, FilePriority priority) {
  return onActor([fileIndex, priority](PieceManager& self) { self.setFilePriorityLocked(fileIndex, priority); });
}

Task<void> PieceManager::setAllFilePriorities(FilePriority priority) {
  return onActor([priority](PieceManager& self) {
    std::fill(self.filePriorities_.begin(), self.filePriorities_.end(), priority);
    recomputeWantedState(*self.metainfo_, self.filePriorities_, self.wantedPieces_, self.piecePriorityWeight_);
    // With everything skipped no started piece is wanted any more, so all of them are dropped at
    // once. For the other priorities the started pieces are kept.
    if (priority == FilePriority::skip && self.picker_) {
      self.picker_->clearActive();
      self.syncOpenPieceBytes();
    }
    self.recount();
    self.pieceMapDirty_ = true;
  });
}

Task<std::map<std::int64_t, FilePriority>> PieceManager::currentFilePriorities() {
  return onActor([](PieceManager& self) {
    std::map<std::int64_t, FilePriority> out;
    for (std::size_t k = 0; k < self.filePriorities_.size(); ++k) {
      out[static_cast<std::int64_t>(k)] = self.filePriorities_[k];
    }
    return out;
  });
}

// MARK: - Swarm availability and queries

Task<void> PieceManager::peerReportedBitfield(std::vector<bool> bits) {
  // picker() builds the picker on first use, so it exists from the first report of a peer's
  // pieces, if nothing else has needed it sooner.
  return onActor([bits = std::move(bits)](PieceManager& self) { self.picker().addPeer(bits); });
}

Task<void> PieceManager::peerReportedHave(PieceIndex pieceIndex) {
  return onActor([pieceIndex](PieceManager& self) { self.picker().addHave(pieceIndex); });
}

Task<void> PieceManager::peerDisconnected(std::vector<bool> bits) {
  return onActor([bits = std::move(bits)](PieceManager& self) { self.picker().removePeer(bits); });
}

Task<double> PieceManager::availabilityCopies() {
  // Our own pieces count as one more copy. With 4 pieces, an availability sum of 6 and 2 pieces
  // completed, the result is (6 + 2) / 4 = 2.0. A torrent with no pieces gives 0 instead of a
  // division by zero.
  return onActor([](PieceManager& self) {
    auto n = self.pieceCount();
    if (n == 0) return 0.0;
    return static_cast<double>(self.availabilitySum() + self.completedAllCount_) / static_cast<double>(n);
  });
}

Task<bool> PieceManager::hasPiece(PieceIndex pieceIndex) {
  return onActor([pieceIndex](PieceManager& self) {
    return self.inRange(pieceIndex) && self.havePieces_[pieceIndex.slot()] != 0;
  });
}

// A torrent with no pieces answers false here, whereas isDownloadComplete answers true whenever
// nothing wanted is missing, which includes having every file skipped.
Task<bool> PieceManager::hasAllPieces() {
  return onActor([](PieceManager& self) {
    return self.pieceCount() > 0 && self.completedAllCount_ == self.pieceCount();
  });
}

Task<bool> PieceManager::hasNoPieces() {
  return onActor([](PieceManager& self) { return self.completedAllCount_ == 0; });
}

Task<bool> PieceManager::isDownloadComplete() {
  return onActor([](PieceManager& self) { return self.completedWantedCount_ == self.wantedCount_; });
}

// True while one to four wanted pieces remain. A piece under verification is still counted as
// remaining, because the counters move only when it is committed.
bool PieceManager::endgameActiveLocked() const {
  auto left = wantedCount_ - completedWantedCount_;
  return left >= 1 && left <= 4;
}

Task<bool> PieceManager::isEndgameActive() {
  return onActor([](PieceManager& self) { return self.endgameActiveLocked(); });
}

// The position only moves forward, so the walk over had pieces is paid once. That holds because a
// piece goes from had to missing only in forceRecheck, which sets the position back to 0; other
// code that clears a had flag must do the same. Returns the piece count when all are had.
std::size_t PieceManager::firstPieceNotHad() {
  while (notHadFrom_ < havePieces_.size() && havePieces_[notHadFrom_]) ++notHadFrom_;
  return notHadFrom_;
}

// Asked again after every piece a link's peer or we complete: the had pieces before the
// first missing one are not walked each time.
Task<bool> PieceManager::isInterested(std::vector<bool> peerHave) {
  return onActor([peerHave = std::move(peerHave)](PieceManager& self) {
    auto m = std::min<std::size_t>(peerHave.size(), self.havePieces_.size());
    for (std::size_t i = self.firstPieceNotHad(); i < m; ++i) {
      // A piece under verification gives no reason for interest, as all its data is already here.
      // If its check fails the flag is cleared and the next call counts it again.
      if (peerHave[i] && self.wantedPieces_[i] && !self.havePieces_[i] && !self.verifying_[i]) return true;
    }
    return false;
  });
}

// Returns the lowest index that is wanted and not had, started or verifying. Priority weights,
// sequential mode and the stream window play no part; those matter to the picker.
Task<std::optional<PieceIndex>> PieceManager::nextMissingPieceIndex() {
  return onActor([](PieceManager& self) -> std::optional<PieceIndex> {
    for (std::size_t i = self.firstPieceNotHad(); i < self.havePieces_.size(); ++i) {
      const PieceIndex piece(static_cast<std::int64_t>(i));
      if (self.wantedPieces_[i] && !self.havePieces_[i] && !self.isStarted(piece) && !self.verifying_[i]) {
        return piece;
      }
    }
    return std::nullopt;
  });
}

// MARK: - Block selection

BlockPicker& PieceManager::picker() {
  // Built late, so the sequential setting given earlier has to be passed on here;
  // setSequentialMode reaches the picker only if it already exists.
  if (picker_) return *picker_;
  picker_ = std::make_unique<BlockPicker>(geometry_);
  picker_->setSequential(sequential_);
  if (diskIO_) {
    // New pieces take over buffers the cache gives up rather than allocating and clearing fresh ones.
    // The coordinator counts the piece as it hands the buffer over.
    picker_->setBufferSource([this](std::int64_t size) {
      // The coordinator has counted these bytes already, so they are recorded here as reported.
      // Otherwise syncOpenPieceBytes would see the new piece as unreported and charge it a second
      // time.
      reportedOpenBytes_ += size;
      return diskIO_->takePieceBuffer(size);
    });
  }
  return *picker_;
}

BlockPicker::PieceStates PieceManager::pieceStates() const {
  BlockPicker::PieceStates states{havePieces_, wantedPieces_, verifying_, piecePriorityWeight_,
                                  wantedCount_ - completedWantedCount_};
  // Without a coordinator there is no shared budget to ask, and the field keeps its default.
  if (diskIO_) states.newPieceBytes = diskIO_->newPieceRoomBytes();
  return states;
}

// The coordinator counts every torrent's started pieces against the shared budget.
void PieceManager::syncOpenPieceBytes() {
  // Sends only the difference from the last report: with 8 MiB reported and 4 MiB now active, it
  // sends minus 4 MiB. It has to follow every change to the set of active pieces, or the budget
  // other torrents see drifts away from the memory really held.
  const auto now = picker_ ? picker_->activeBytes() : 0;
  if (!diskIO_ || now == reportedOpenBytes_) return;
  diskIO_->addOpenPieceBytes(now - reportedOpenBytes_);
  reportedOpenBytes_ = now;
}

std::vector<BlockRequest> PieceManager::nextBlockRequestsLocked(const std::vector<bool>& peerHave,
                                                                std::vector<BlockRequest> inFlight,
                                                                std::int64_t maxCount,
                                                                std::int64_t handedOutBytes) {
  // Picks up to maxCount blocks for one peer. handedOutBytes stands for buffers that have left the
  // picker but that the coordinator does not count yet; it is taken off the room for new pieces
  // before the choice, so that the pick cannot start pieces in memory still in use.
  auto& picker = this->picker();
  const auto activeBefore = picker.activePieces().size();
  auto states = pieceStates();
  states.newPieceBytes -= handedOutBytes;
  auto result = picker.pick(states, peerHave, std::move(inFlight), maxCount, clock_->now());
  // Picking can start pieces, which the piece map shows as active, so a change in their number
  // makes the cached map stale.
  if (picker.activePieces().size() != activeBefore) pieceMapDirty_ = true;
  syncOpenPieceBytes();
  return result;
}

Task<std::vector<BlockRequest>> PieceManager::nextBlockRequests(std::vector<bool> peerHave,
                                                                std::vector<BlockRequest> inFlightForPeer,
                                                                std::int64_t maxCount) {
  return onActor([peerHave = std::move(peerHave), inFlight = std::move(inFlightForPeer),
                  maxCount](PieceManager& self) mutable {
    return self.nextBlockRequestsLocked(peerHave, std::move(inFlight), maxCount);
  });
}

Task<void> PieceManager::releaseInFlightBlocks(BlockRequestSet requests) {
  return onActor([requests = std::move(requests)](PieceManager& self) {
    // Without a picker no block was ever handed out, so there is nothing to release.
    if (self.picker_) self.picker_->release(requests);
  });
}

void PieceManager::prioritizeStreamWindowLocked(FileIndex fileIndex, std::int64_t byteOffset,
                                                std::int64_t lookaheadPieces) {
  // The byte offset is relative to the file, not to the torrent. A bad index or a torrent without
  // pieces is ignored, which also protects the priority lookup that follows.
  if (fileIndex.raw() < 0 || fileIndex.raw() >= static_cast<std::int64_t>(metainfo_->files.size()) ||
      geometry_.pieceLength() <= 0 || geometry_.pieceCount() == 0) {
    return;
  }
  // The pieces of a skipped file are unwanted unless a neighbouring file wants them, so a reader
  // could wait for data that is not being fetched. Streaming therefore raises the file to high,
  // and it stays there after the stream ends.
  if (filePriorities_[fileIndex.slot()] == FilePriority::skip) {
    setFilePriorityLocked(fileIndex, FilePriority::high);
  }
  const auto& file = metainfo_->files[fileIndex.slot()];
  picker().setStreamWindow(file.offset, file.length, byteOffset, lookaheadPieces);
}

Task<void> PieceManager::prioritizeStreamWindow(FileIndex fileIndex, std::int64_t byteOffset,
                                                std::int64_t lookaheadPieces) {
  return onActor([=](PieceManager& self) { self.prioritizeStreamWindowLocked(fileIndex, byteOffset, lookaheadPieces); });
}

// MARK: - Ingestion

BlockIngestionResult PieceManager::ingestBlockFastLocked(PieceIndex pieceIndex, std::int64_t begin, ByteView data,
                                                         const std::string& host) {
  // Checks the block, copies it into its piece and, when it was the last one missing, hands the
  // whole buffer to the caller for hashing. Everything refused on the way gives duplicateOrStale
  // and changes no received data.
  if (!inRange(pieceIndex)) return BlockIngestionResult::duplicateOrStale();
  auto u = pieceIndex.slot();
  // A verifying piece has already given its buffer away. Accepting a late block for it would start
  // the same piece again from nothing.
  if (havePieces_[u] || verifying_[u]) return BlockIngestionResult::duplicateOrStale();
  const auto s = geometry_.pieceSize(pieceIndex);
  const auto length = static_cast<std::int64_t>(data.size());
  // The test subtracts on the right instead of adding begin and length, so a huge begin cannot
  // overflow. A block longer than the piece makes the right side negative and is refused as well.
  if (begin < 0 || length == 0 || begin > s - length) return BlockIngestionResult::duplicateOrStale();
  // Only a block of exactly its own geometry is taken: a short or shifted block
  // would otherwise count as a whole block and leave stale bytes in the piece.
  if (begin % kBlock != 0) return BlockIngestionResult::duplicateOrStale();
  const auto b = begin / kBlock;

  // Only the last block of a piece may be short. If the block size is 16384, a piece of 40000
  // bytes has blocks of 16384, 16384 and 7232 bytes, and block 2 is accepted at 7232 only.
  if (b >= PieceGeometry::blockCount(s) || length != PieceGeometry::blockLength(s, b)) {
    return BlockIngestionResult::duplicateOrStale();
  }

  auto& picker = this->picker();
  // A block can arrive for a piece the picker does not hold, for instance one dropped since it was
  // requested. The new piece stays in this local until the block is in, and is given to the picker
  // only if more blocks are to come.
  std::optional<ActivePiece> fresh;
  ActivePiece* piece = picker.active(pieceIndex);
  if (!piece) {
    fresh.emplace(picker.makeActive(pieceIndex, s));
    piece = &*fresh;
  }
  auto ub = static_cast<std::size_t>(b);
  // The same block may come twice, for example from two peers. The first copy stays, and the count
  // is not raised again, which would otherwise complete the piece with a gap in it.
  if (piece->receivedBlocks[ub]) return BlockIngestionResult::duplicateOrStale();

  copyIntoPiece(piece->buffer.data() + begin, data.data(), data.size());
  piece->receivedBlocks[ub] = true;
  // The block is no longer outstanding, so its request time is cleared. The host is kept so that
  // the caller learns who supplied data for the piece, whatever the check says.
  piece->requestedAt[ub].reset();
  if (!host.empty()) piece->contributorHosts.insert(host);
  ++piece->receivedCount;

  // The buffer and the hosts are taken out before eraseActive, which destroys the picker's piece
  // and leaves the pointer dangling. Setting verifying_ keeps later blocks out until the result is
  // in. From here the caller must finish with commitVerificationResult or abandonVerification, or
  // the piece stays blocked until a recheck.
  if (piece->receivedCount >= piece->blockCount) {
    Bytes buffer = std::move(piece->buffer);
    std::vector<std::string> hosts(piece->contributorHosts.begin(), piece->contributorHosts.end());
    picker.eraseActive(pieceIndex);
    syncOpenPieceBytes();
    verifying_[u] = 1;
    return BlockIngestionResult::readyForVerification(pieceIndex, std::move(buffer), metainfo_->pieceHash(u),
                                                      std::move(hosts));
  }
  if (fresh) {
    picker.setActive(std::move(*fresh));
    syncOpenPieceBytes();
  }
  return BlockIngestionResult::blockAccepted();
}

Task<BlockIngestionResult> PieceManager::ingestBlockFast(PieceIndex pieceIndex, std::int64_t begin, Bytes data,
                                                         std::string fromPeerHost) {
  return onActor([pieceIndex, begin, data = std::move(data), host = std::move(fromPeerHost)](PieceManager& self) mutable {
    return self.ingestBlockFastLocked(pieceIndex, begin, data, host);
  });
}

Task<PieceManager::IngestionWithEndgame> PieceManager::ingestBlockAndCheckEndgame(PieceIndex pieceIndex,
                                                                                  std::int64_t begin, Bytes data,
                                                                                  std::string fromPeerHost) {
  return onActor([pieceIndex, begin, data = std::move(data), host = std::move(fromPeerHost)](PieceManager& self) mutable {
    return self.ingestCheckingEndgameLocked(pieceIndex, begin, data, host);
  });
}

PieceManager::IngestionWithEndgame PieceManager::ingestCheckingEndgameLocked(PieceIndex pieceIndex, std::int64_t begin,
                                                                           ByteView data, const std::string& host) {
  // Read in the same strand step as the ingestion, so no other call can slip in between and the
  // flag fits the result it is returned with.
  const bool endgame = endgameActiveLocked();
  return IngestionWithEndgame{ingestBlockFastLocked(pieceIndex, begin, data, host), endgame};
}

std::vector<PieceManager::IngestionWithEndgame> PieceManager::ingestBlocksLocked(
    const std::vector<ReceivedBlock>& blocks, const std::string& host) {
  std::vector<IngestionWithEndgame> results;
  results.reserve(blocks.size());
  // One result per block in the same order, refused blocks included, so callers can match them by
  // index.
  for (const auto& block : blocks) {
    results.push_back(ingestCheckingEndgameLocked(block.pieceIndex, block.begin, block.data, host));
  }
  return results;
}

Task<std::vector<PieceManager::IngestionWithEndgame>> PieceManager::ingestBlocks(std::vector<ReceivedBlock> blocks,
                                                                                std::string fromPeerHost) {
  return onActor([blocks = std::move(blocks), host = std::move(fromPeerHost)](PieceManager& self) {
    return self.ingestBlocksLocked(blocks, host);
  });
}

Task<PieceManager::IngestionsAndRequests> PieceManager::ingestBlocksAndTopUp(std::vector<ReceivedBlock> blocks,
                                                                            std::string fromPeerHost,
                                                                            std::optional<RequestTopUp> topUp) {
  return onActor([blocks = std::move(blocks), host = std::move(fromPeerHost),
                  topUp = std::move(topUp)](PieceManager& self) mutable {
    IngestionsAndRequests out;
    // Ingestion comes first, so blocks that have just arrived are marked as received and pieces
    // they complete as verifying before the next requests are chosen. Doing both here saves the
    // caller a second trip to the strand.
    out.ingestions = self.ingestBlocksLocked(blocks, host);
    if (!topUp) return out;
    // A piece completed here counts against the budget only once its check starts, after
    // this call: until then its buffer is held all the same.
    std::int64_t handedOut = 0;
    // Adds up the buffers of the pieces completed by this batch. Two pieces of 4 MiB reduce the
    // room for new pieces by 8 MiB in the pick below.
    for (const auto& ingestion : out.ingestions) {
      if (ingestion.result.kind == BlockIngestionResult::Kind::readyForVerification)
        handedOut += static_cast<std::int64_t>(ingestion.result.pieceData.size());
    }
    out.requests = self.nextBlockRequestsLocked(topUp->peerHave, std::move(topUp->inFlight), topUp->maxCount,
                                                handedOut);
    return out;
  });
}

BlockIngestionResult PieceManager::commitVerificationResultLocked(PieceIndex pieceIndex, bool passed) {
  if (!inRange(pieceIndex)) return BlockIngestionResult::duplicateOrStale();
  auto u = pieceIndex.slot();
  // Cleared for either outcome. After a failed check the piece is simply missing again and can be
  // downloaded anew.
  verifying_[u] = 0;
  if (passed) {
    // The piece may be had already, for example when a recheck found it on disk while its check
    // was under way. Marking it again would count it twice.
    if (!havePieces_[u]) markPieceVerifiedLocked(pieceIndex);
    notifyPieceWaiters(pieceIndex, true);
    return BlockIngestionResult::pieceCompleted(pieceIndex, geometry_.pieceSize(pieceIndex));
  }
  // Readers waiting for the piece are not woken on a failure: they stay registered for the next
  // attempt, until it passes or their time runs out.
  ++failedHashCount_;
  pieceMapDirty_ = true;
  return BlockIngestionResult::pieceHashFailed(pieceIndex);
}

Task<BlockIngestionResult> PieceManager::commitVerificationResult(PieceIndex pieceIndex, bool passed) {
  return onActor(
      [pieceIndex, passed](PieceManager& self) { return self.commitVerificationResultLocked(pieceIndex, passed); });
}

Task<void> PieceManager::abandonVerification(PieceIndex pieceIndex) {
  return onActor([pieceIndex](PieceManager& self) {
    // Does nothing unless the piece is still verifying. A late call could otherwise throw away
    // blocks of a new download of the same piece.
    if (self.inRange(pieceIndex) && self.verifying_[pieceIndex.slot()]) {
      self.releaseFromVerification(pieceIndex);
    }
  });
}

void PieceManager::releaseFromVerification(PieceIndex pieceIndex) {
  if (!inRange(pieceIndex)) return;
  verifying_[pieceIndex.slot()] = 0;
  if (picker_) picker_->eraseActive(pieceIndex);
  syncOpenPieceBytes();
  pieceMapDirty_ = true;
}

// Runs on the strand. A write error is not a failed check: the piece goes back to
// missing, nothing is counted against the peers, and the error reaches the caller.
Task<BlockIngestionResult> PieceManager::verifyAndCommit(PieceIndex pieceIndex, Bytes data, SHA1Digest expected) {
  // The strand is free for other calls while the coordinator hashes and writes, so state may
  // change across the await. The verifying flag, set by the caller beforehand, holds the piece
  // meanwhile.
  bool passed = false;
  std::exception_ptr writeError;
  try {
    passed = co_await diskIO_->verifyAndWritePiece(std::move(data), expected, pieceIndex, metainfo_, storage_);
  } catch (...) {
    writeError = std::current_exception();
  }
  if (writeError) {
    // The piece is released before the error goes on, since otherwise it would remain marked as
    // verifying and could not be fetched again.
    releaseFromVerification(pieceIndex);
    std::rethrow_exception(writeError);
  }
  // A recheck during the await clears verifying_, after which new blocks may have started the
  // piece again. That partial copy is dropped now that the result is known.
  if (picker_) picker_->eraseActive(pieceIndex);
  syncOpenPieceBytes();
  co_return commitVerificationResultLocked(pieceIndex, passed);
}

Task<BlockIngestionResult> PieceManager::ingestBlock(PieceIndex pieceIndex, std::int64_t begin, Bytes data) {
  return onStrand([self = shared_from_this(), pieceIndex, begin, data = std::move(data)]() mutable
                  -> Task<BlockIngestionResult> {
    // The empty host means that no contributor is recorded for the block. Unlike ingestBlockFast,
    // this call also hashes and writes a completed piece before it returns.
    auto r = self->ingestBlockFastLocked(pieceIndex, begin, data, std::string{});
    if (r.kind != BlockIngestionResult::Kind::readyForVerification) co_return r;
    co_return co_await self->verifyAndCommit(r.pieceIndex, std::move(r.pieceData), r.expectedHash);
  });
}

Task<BlockIngestionResult> PieceManager::ingestCompletePiece(PieceIndex pieceIndex, Bytes data) {
  return onStrand([self = shared_from_this(), pieceIndex, data = std::move(data)]() mutable
                  -> Task<BlockIngestionResult> {
    if (!self->inRange(pieceIndex)) co_return BlockIngestionResult::duplicateOrStale();
    auto u = pieceIndex.slot();
    if (self->havePieces_[u] || self->verifying_[u]) co_return BlockIngestionResult::duplicateOrStale();
    // Data of the wrong size is reported as a failed hash without being hashed. It does not raise
    // the count of failed pieces, and the piece was never marked as verifying.
    if (static_cast<std::int64_t>(data.size()) != self->geometry_.pieceSize(pieceIndex)) {
      co_return BlockIngestionResult::pieceHashFailed(pieceIndex);
    }
    // Set before the first suspension, so blocks or a second copy of the piece arriving during the
    // check are refused as stale.
    self->verifying_[u] = 1;
    co_return co_await self->verifyAndCommit(pieceIndex, std::move(data), self->metainfo_->pieceHash(u));
  });
}

Task<std::optional<Bytes>> PieceManager::readBlockForSeeding(PieceIndex pieceIndex, std::int64_t begin,
                                                             std::int64_t length) {
  return onStrand([self = shared_from_this(), pieceIndex, begin, length]() -> Task<std::optional<Bytes>> {
    // Only verified pieces are served to peers. The request must hold 1 to maxSeedingRequestLength
    // bytes and lie inside the piece; the subtraction keeps a very large begin from overflowing
    // the test.
    if (!self->inRange(pieceIndex) || !self->havePieces_[pieceIndex.slot()]) co_return std::nullopt;
    if (begin < 0 || length < 1 || length > maxSeedingRequestLength ||
        begin > self->geometry_.pieceSize(pieceIndex) - length) {
      co_return std::nullopt;
    }
    co_return co_await self->diskIO_->readBlock(pieceIndex, begin, length, self->metainfo_, self->storage_);
  });
}

Task<PieceStorageIO::RemovalReport> PieceManager::removeDataFromDisk() {
  return onStrand([self = shared_from_this()]() -> Task<PieceStorageIO::RemovalReport> {
    auto hex = self->metainfo_->infoHash.hexString();
    std::optional<std::string> prefix = self->storage_.saveDirectory().string();
    try {
      co_await self->diskIO_->releaseResources(std::move(hex), std::move(prefix));
    } catch (...) {
      // Deleting goes ahead even when the coordinator could not release everything.
    }
    // Read after the await, so pieces committed while the coordinator was releasing its resources
    // are included.
    std::vector<bool> have(self->havePieces_.begin(), self->havePieces_.end());
    auto owned = PieceStorageIO::filesWithVerifiedData(*self->metainfo_, have);
    // The job runs on the blocking pool, away from the strand, so it takes its own copies and a
    // shared metainfo instead of touching the manager's state.
    auto remove = [storage = self->storage_, metainfo = self->metainfo_, owned = std::move(owned)] {
      return storage.removeDownloadedFiles(*metainfo, owned);
    };
    co_return co_await runBlocking(std::move(remove));
  });
}

Task<std::vector<std::filesystem::path>> PieceManager::filesWithVerifiedData() {
  return onStrand([self = shared_from_this()]() -> Task<std::vector<std::filesystem::path>> {
    std::vector<bool> have(self->havePieces_.begin(), self->havePieces_.end());
    const auto owned = PieceStorageIO::filesWithVerifiedData(*self->metainfo_, have);
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < owned.size(); ++i) {
      if (!owned[i]) continue;
      // A file whose path cannot be resolved is left out of the list, and the others are still
      // returned.
      try {
        paths.push_back(self->storage_.resolvedURL(self->metainfo_->files[i]));
      } catch (const TorrentError&) {
      }
    }
    co_return paths;
  });
}

Task<void> PieceManager::createEmptyFiles() {
  return onStrand([self = shared_from_this()]() -> Task<void> {
    std::vector<TorrentFileDescriptor> empty;
    const auto& files = self->metainfo_->files;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Files of length zero have no bytes in any piece, so writing pieces would never create
      // them. Skipped files and padding are left out.
      if (files[i].length == 0 && !files[i].isPadding && self->filePriorities_[i] != FilePriority::skip)
        empty.push_back(files[i]);
    }
    if (empty.empty()) co_return;
    auto create = [storage = self->storage_, empty = std::move(empty)] {
      for (const auto& file : empty) storage.createEmptyFile(file);
    };
    co_await runBlocking(std::move(create));
  });
}

// MARK: - Waiters and streaming reads

void PieceManager::removeWaiter(PieceIndex pieceIndex, std::uint64_t id) {
  // Safe to call after the waiter was notified: its entry is then gone and nothing happens. The
  // emptied list is erased so that the map holds only pieces someone is waiting for.
  if (!pieceWaiters_) return;
  auto it = pieceWaiters_->find(pieceIndex);
  if (it == pieceWaiters_->end()) return;
  auto& list = it->second;
  auto w = std::find_if(list.begin(), list.end(), [id](const auto& waiter) { return waiter->id == id; });
  if (w == list.end()) return;
  (*w)->resume(false);
  list.erase(w);
  if (list.empty()) pieceWaiters_->erase(it);
}

void PieceManager::notifyPieceWaiters(PieceIndex pieceIndex, bool available) {
  if (!pieceWaiters_) return;
  // Takes the whole list out of the map before anyone is resumed. A woken reader then finds no
  // entry of its own to remove, and a new wait for the piece starts a fresh list.
  auto node = pieceWaiters_->extract(pieceIndex);
  if (node.empty()) return;
  for (auto& waiter : node.mapped()) waiter->resume(available);
}

void PieceManager::cancelAllWaitersLocked() {
  // Moves the whole map out, leaving none behind; waitForPieceLocked makes a new one when it is
  // needed. Each reader gets false and then answers by the piece's actual state.
  const auto waiters = std::move(pieceWaiters_);
  if (!waiters) return;
  for (auto& [piece, list] : *waiters) {
    for (auto& waiter : list) waiter->resume(false);
  }
}

Task<void> PieceManager::cancelAllWaiters() {
  return onActor([](PieceManager& self) { self.cancelAllWaitersLocked(); });
}

namespace {
Task<bool> receiveWaiterValue(std::shared_ptr<asio::experimental::channel<void(asio::error_code, bool)>> channel) {
  // The coroutine's own copy of the pointer keeps the channel alive for as long as the receive is
  // pending.
  co_return co_await channel->async_receive(asio::use_awaitable_t<Executor>{});
}
}  // namespace

// Runs on the strand: registration and removal are single steps there, so a
// commit between the had-test and the registration cannot be missed.
Task<bool> PieceManager::waitForPieceLocked(PieceIndex pieceIndex, double timeoutSeconds) {
  // An index out of range gives false and a piece already had gives true, both without waiting.
  // Otherwise the reader registers, sleeps until notified or timed out, and removes itself again.
  if (!inRange(pieceIndex)) co_return false;
  if (havePieces_[pieceIndex.slot()]) co_return true;

  // Several readers may wait for one piece; the id lets each remove its own entry without
  // disturbing the others.
  auto waiter = std::make_shared<Waiter>(nextWaiterID_++, Executor(strand()));
  if (!pieceWaiters_) pieceWaiters_ = std::make_unique<PieceWaiters>();
  (*pieceWaiters_)[pieceIndex].push_back(waiter);
  // Points at the channel but shares ownership of the whole waiter, so the channel cannot outlive
  // the object it is a member of.
  auto channel = std::shared_ptr<asio::experimental::channel<void(asio::error_code, bool)>>(waiter, &waiter->channel);

  bool woken = false;
  try {
    auto receive = receiveWaiterValue(channel);
    woken = co_await withTimeout(*clock_, secondsToDuration(timeoutSeconds), std::move(receive));
  } catch (...) {
    // Time-out, or the waiting task was cancelled: either way the answer is the piece's state.
  }
  // Reached on every outcome, since the catch above swallows the exception. A timed-out reader
  // would otherwise leave its entry in the map.
  removeWaiter(pieceIndex, waiter->id);
  // The flag is tested again because the piece may have been committed just as the time ran out.
  co_return woken || havePieces_[pieceIndex.slot()] != 0;
}

Task<bool> PieceManager::waitForPiece(PieceIndex pieceIndex, double timeoutSeconds) {
  return onStrand([self = shared_from_this(), pieceIndex, timeoutSeconds]() -> Task<bool> {
    co_return co_await self->waitForPieceLocked(pieceIndex, timeoutSeconds);
  });
}

Task<std::optional<Bytes>> PieceManager::readStreamRangeLocked(FileIndex fileIndex, std::int64_t fileOffset,
                                                               std::int64_t length) {
  // Returns bytes from one file, waiting for each piece it needs. A bad index, an offset at or
  // past the end or a length below 1 gives nothing; a length past the end is cut to what the file
  // has left.
  const auto& files = metainfo_->files;
  if (fileIndex.raw() < 0 || fileIndex.raw() >= static_cast<std::int64_t>(files.size())) co_return std::nullopt;
  const auto& file = files[fileIndex.slot()];
  if (length <= 0 || fileOffset < 0 || fileOffset >= file.length) co_return std::nullopt;
  const auto pl = metainfo_->pieceLength;
  const auto want = std::min(length, file.length - fileOffset);
  const auto pos = file.offset + fileOffset;

  const auto first = geometry_.pieceAt(pos);
  // Moves the stream window only when the first piece is missing, so reads of data already here
  // leave the picker alone.
  if (!havePieces_[first.slot()]) prioritizeStreamWindowLocked(fileIndex, fileOffset, 10);

  // The range fits in one piece, so a single read is returned as it is. With pieces of 100 bytes,
  // position 130 and 50 bytes wanted, 30 + 50 fits; with 90 wanted it does not, and the loop below
  // takes 70 bytes from piece 1 and 20 from piece 2.
  if (geometry_.pieceSize(first) >= pos % pl + want) {
    if (!co_await waitForPieceLocked(first, streamReadTimeoutSeconds)) co_return std::nullopt;
    co_return co_await diskIO_->readBlock(first, pos % pl, want, metainfo_, storage_);
  }

  Bytes gathered;
  gathered.reserve(static_cast<std::size_t>(want));
  auto cursor = pos;
  auto rest = want;
  // What to return when a later piece fails to arrive: the bytes gathered so far, or nothing if
  // there are none. It moves the buffer out, so it may be used only to finish.
  auto partial = [&]() -> std::optional<Bytes> {
    if (gathered.empty()) return std::nullopt;
    return std::move(gathered);
  };
  for (;;) {
    const PieceIndex p(cursor / pl);
    auto inPiece = cursor % pl;
    auto avail = geometry_.pieceSize(p) - inPiece;
    if (avail < 1) co_return std::move(gathered);
    auto chunk = std::min(avail, rest);
    if (!co_await waitForPieceLocked(p, streamReadTimeoutSeconds)) co_return partial();
    auto bytes = co_await diskIO_->readBlock(p, inPiece, chunk, metainfo_, storage_);
    if (!bytes || bytes->empty()) co_return partial();
    gathered.insert(gathered.end(), bytes->begin(), bytes->end());
    // Advances by what was really read. A short read makes the next turn continue in the same
    // piece instead of leaving a hole.
    cursor += static_cast<std::int64_t>(bytes->size());
    rest -= static_cast<std::int64_t>(bytes->size());
    if (rest <= 0) co_return std::move(gathered);
  }
}

Task<std::optional<Bytes>> PieceManager::readStreamRange(FileIndex fileIndex, std::int64_t fileOffset,
                                                         std::int64_t length) {
  return onStrand([self = shared_from_this(), fileIndex, fileOffset, length]() -> Task<std::optional<Bytes>> {
    co_return co_await self->readStreamRangeLocked(fileIndex, fileOffset, length);
  });
}

// MARK: - Recheck

namespace {
// Progress shared by the workers of one recheck. The pool jobs never touch it: they return flags,
// and the worker coroutine stores them after its await. A zero in results can mean failed or not
// checked, and reached tells the two apart.
struct RecheckRun {
  std::int64_t n = 0;
  std::int64_t next = 0;
  std::int64_t done = 0;
  std::int64_t verified = 0;
  std::vector<std::uint8_t> results;
  std::vector<std::uint8_t> reached;
  std::function<void(double)> onProgress;
  // Set when the caller's task is cancelled: no further piece is started.
  std::atomic<bool> stopped{false};
};

// A recheck job's run of pieces: about this many bytes.
constexpr std::int64_t kRecheckRunBytes = 4'194'304;

Task<void> recheckWorker(std::shared_ptr<RecheckRun> run, std::shared_ptr<const TorrentMetainfo> metainfo,
                         PieceStorageIO storage, std::int64_t runLength) {
  for (;;) {
    auto state = co_await asio::this_coro::cancellation_state;
    if (run->next >= run->n || run->stopped || state.cancelled() != asio::cancellation_type::none) co_return;
    // The run is claimed before the await, so no other worker can take the same pieces. With 10
    // pieces and runs of 4, the claims are 0 to 3, 4 to 7 and 8 to 9.
    const auto first = run->next;
    const auto count = std::min(runLength, run->n - first);
    run->next += count;
    // Straight from the files: neither the coordinator's cache nor its descriptors.
    auto check = [metainfo, storage, first, count] {
      return PieceRangeChecker::check(*metainfo, storage, PieceIndex(first), count);
    };
    const auto flags = co_await runBlocking(std::move(check));
    for (std::size_t i = 0; i < flags.size(); ++i) {
      run->results[static_cast<std::size_t>(first) + i] = flags[i];
      run->reached[static_cast<std::size_t>(first) + i] = 1;
      // Each flag is 0 or 1, so the sum is the number of pieces that passed.
      run->verified += flags[i];
    }
    const auto before = run->done;
    run->done += count;
    // Reports when the count crosses a multiple of 8, and at the end. Going from 6 to 9 reports,
    // as 6 / 8 and 9 / 8 differ; going from 9 to 12 does not.
    if (run->onProgress && (run->done == run->n || run->done / 8 != before / 8)) {
      run->onProgress(static_cast<double>(run->done) / static_cast<double>(run->n));
    }
  }
}
}  // namespace

Task<std::int64_t> PieceManager::forceRecheck(std::function<void(double)> onProgress) {
  return onStrand([self = shared_from_this(), onProgress = std::move(onProgress)]() -> Task<std::int64_t> {
    // Partly downloaded pieces are thrown away and verification marks cleared, since the files
    // alone decide the state from here on.
    if (self->picker_) self->picker_->clearActive();
    self->syncOpenPieceBytes();
    std::fill(self->verifying_.begin(), self->verifying_.end(), 0);
    const auto n = self->pieceCount();
    if (n == 0) co_return 0;
    auto cores = static_cast<std::int64_t>(std::thread::hardware_concurrency());
    // hardware_concurrency() may return 0 when the number is unknown, and the clamp turns that
    // into one worker. There are never more workers than pieces.
    auto workers = std::clamp<std::int64_t>(cores, 1, maxRecheckWorkers);
    workers = std::min(workers, n);

    auto run = std::make_shared<RecheckRun>();
    run->n = n;
    run->results.assign(static_cast<std::size_t>(n), 0);
    run->reached.assign(static_cast<std::size_t>(n), 0);
    run->onProgress = onProgress;
    // A cancelled caller stops the start of further pieces; the pieces being read
    // finish and the results so far are applied, so the state is never half-updated.
    auto stopOnCancel = [run](asio::cancellation_type_t type) {
      if (type != asio::cancellation_type::none) run->stopped = true;
      return asio::cancellation_type::none;
    };
    auto passNothing = [](asio::cancellation_type_t) { return asio::cancellation_type::none; };
    // Both filters answer none, so a cancellation never interrupts the awaits below; it only sets
    // the stop flag, which the workers read before claiming another run.
    co_await asio::this_coro::reset_cancellation_state(stopOnCancel, passNothing);
    // Each job checks a run of pieces (one buffer, one open per file): about 4 MiB, yet
    // at least four runs per worker so that small torrents still spread over the cores.
    const auto runCap = std::max<std::int64_t>(kRecheckRunBytes / self->metainfo_->pieceLength, 1);
    const auto runLength = std::clamp<std::int64_t>(n / (workers * 4), 1, runCap);
    std::vector<Task<void>> tasks;
    for (std::int64_t w = 0; w < workers; ++w) {
      tasks.push_back(recheckWorker(run, self->metainfo_, self->storage_, runLength));
    }
    co_await whenAll(std::move(tasks));

    // Pieces not reached because of a cancellation keep their earlier state instead of being taken
    // for failed.
    for (std::size_t i = 0; i < run->results.size(); ++i) {
      if (!run->reached[i]) run->results[i] = self->havePieces_[i] ? 1 : 0;
    }
    self->havePieces_ = run->results;
    // Pieces before the old position may have turned out missing, and the forward-only walk would
    // never see them again.
    self->notHadFrom_ = 0;
    self->recount();
    self->pieceMapDirty_ = true;
    // Counts the pieces that passed in this run only; after a cancellation the pieces that kept
    // their earlier state are not included.
    co_return run->verified;
  });
}

// MARK: - Statistics and the piece map

PieceCellState PieceManager::pieceCellState(PieceIndex i) const {
  // The order of the tests decides: a had piece shows as verified even if its file is skipped now,
  // and a skipped piece never shows as active.
  auto u = i.slot();
  if (havePieces_[u]) return PieceCellState::verified;
  if (!wantedPieces_[u]) return PieceCellState::skipped;
  if (isStarted(i) || verifying_[u]) return PieceCellState::active;
  return PieceCellState::missing;
}

std::vector<PieceCellState> PieceManager::buildPieceMapCells(std::int64_t maxCells) const {
  const auto n = pieceCount();
  std::vector<PieceCellState> cells;
  if (n == 0 || maxCells <= 0) return cells;
  if (maxCells >= n) {
    cells.reserve(static_cast<std::size_t>(n));
    for (PieceIndex i(0); i.raw() < n; ++i) cells.push_back(pieceCellState(i));
    return cells;
  }
  cells.reserve(static_cast<std::size_t>(maxCells));
  // Each cell covers the pieces from ratio * c up to ratio * (c + 1), rounded down. Ten pieces in
  // 4 cells give a ratio of 2.5 and the ranges 0-1, 2-4, 5-6 and 7-9. The lower bound of start + 1
  // keeps a cell from being empty.
  const double ratio = static_cast<double>(n) / static_cast<double>(maxCells);
  for (std::int64_t c = 0; c < maxCells; ++c) {
    auto start = static_cast<std::int64_t>(ratio * static_cast<double>(c));
    auto end = std::min(std::max(static_cast<std::int64_t>(ratio * static_cast<double>(c + 1)), start + 1), n);
    // Rounding can stop the last cell one short; it always reaches the last piece.
    if (c == maxCells - 1) end = n;
    // A folded cell is verified or skipped only if all its pieces are, so one missing wanted piece
    // is never hidden, while a single started or verifying piece is enough to make it active.
    bool allHad = true, allUnwanted = true, anyActive = false;
    for (auto i = start; i < end; ++i) {
      auto u = static_cast<std::size_t>(i);
      allHad = allHad && havePieces_[u];
      allUnwanted = allUnwanted && !wantedPieces_[u];
      anyActive = anyActive || isStarted(PieceIndex(i)) || verifying_[u];
    }
    if (allHad) cells.push_back(PieceCellState::verified);
    else if (allUnwanted) cells.push_back(PieceCellState::skipped);
    else if (anyActive) cells.push_back(PieceCellState::active);
    else cells.push_back(PieceCellState::missing);
  }
  return cells;
}

std::vector<TorrentFileState> PieceManager::buildFileStates() const {
  std::vector<TorrentFileState> states;
  states.reserve(metainfo_->files.size());
  for (std::size_t k = 0; k < metainfo_->files.size(); ++k) {
    const auto& file = metainfo_->files[k];
    if (file.isPadding) continue;  // states carry the table's ids, so the rest keep theirs
    states.push_back(TorrentFileState{
        .id = file.id,
        .pathComponents = file.pathComponents,
        .length = file.length,
        .offset = file.offset,
        .priority = k < filePriorities_.size() ? filePriorities_[k] : FilePriority::normal,
        .completedBytes = k < fileCompletedBytes_.size() ? fileCompletedBytes_[k] : 0,
    });
  }
  return states;
}

Task<PieceProgressStats> PieceManager::progressStats(std::int64_t maxPieceMapCells) {
  return onActor([maxPieceMapCells](PieceManager& self) {
    auto limit = std::max<std::int64_t>(maxPieceMapCells, 0);
    // A map that folds many pieces into each cell reads every piece: it is kept between
    // asks. A cell per piece, and the file states, cost no more to build than to copy,
    // so an idle torrent keeps no second copy of what its snapshot holds.
    const bool folds = self.pieceCount() > limit;
    // Rebuilt when a piece changed state or a different number of cells is asked for. Only this
    // branch clears the dirty mark, so an ask with a cell per piece in between does not hide
    // changes from the next folded one.
    if (folds && (self.pieceMapDirty_ || limit != self.cachedPieceMapBucketLimit_)) {
      self.cachedPieceMapBucketLimit_ = limit;
      self.cachedPieceMapCells_ = self.buildPieceMapCells(limit);
      self.pieceMapDirty_ = false;
    }
    PieceProgressStats stats;
    stats.pieceCount = self.pieceCount();
    stats.completedPieces = self.completedAllCount_;
    stats.wantedPiecesCount = self.wantedCount_;
    stats.completedWantedPieces = self.completedWantedCount_;
    // The byte totals cover wanted pieces only, whereas completedPieces counts every had piece, so
    // the two need not move together when files are skipped.
    stats.verifiedBytes = self.verifiedWantedBytes_;
    stats.wantedBytes = self.totalWantedBytes_;
    stats.failedHashPieces = self.failedHashCount_;
    stats.availabilityCopies =
        stats.pieceCount == 0 ? 0.0
                              : static_cast<double>(self.completedAllCount_ + self.availabilitySum()) /
                                    static_cast<double>(stats.pieceCount);
    stats.isDownloadComplete = self.wantedCount_ == self.completedWantedCount_;
    stats.fileStates = self.buildFileStates();
    stats.pieceMapCells = folds ? self.cachedPieceMapCells_ : self.buildPieceMapCells(limit);
    return stats;
  });
}

// MARK: - Diagnostics

Task<std::int64_t> PieceManager::waiterCount() {
  return onActor([](PieceManager& self) {
    std::int64_t count = 0;
    // No map exists until the first reader has to wait, and cancelling all waiters removes it
    // again.
    if (!self.pieceWaiters_) return count;
    for (const auto& [piece, list] : *self.pieceWaiters_) count += static_cast<std::int64_t>(list.size());
    return count;
  });
}

Task<std::vector<std::int64_t>> PieceManager::activePieceIndices() {
  return onActor([](PieceManager& self) {
    std::vector<std::int64_t> out;
    if (!self.picker_) return out;
    for (const auto& [index, piece] : self.picker_->activePieces()) out.push_back(index.raw());
    return out;
  });
}

Task<std::vector<std::int64_t>> PieceManager::streamPriorityPieceIndices() {
  return onActor([](PieceManager& self) {
    std::vector<std::int64_t> out;
    if (self.picker_) {
      for (auto piece : self.picker_->streamWindow()) out.push_back(piece.raw());
    }
    // Sorted so that the result does not depend on the order in which the picker keeps its window.
    std::sort(out.begin(), out.end());
    return out;
  });
}

Task<std::vector<std::int64_t>> PieceManager::fileCompletedBytes() {
  return onActor([](PieceManager& self) { return self.fileCompletedBytes_; });
}

Task<std::vector<std::int64_t>> PieceManager::piecePriorityWeights() {
  return onActor([](PieceManager& self) { return self.piecePriorityWeight_; });
}

}  // namespace zarn
