#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Actor.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Metadata/PieceGeometry.h"
#include "ZarnTorrentCore/Metadata/PieceIndex.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"
#include "ZarnTorrentCore/Model/FilePriority.h"
#include "ZarnTorrentCore/Model/PieceCellState.h"
#include "ZarnTorrentCore/Model/PieceProgressStats.h"
#include "ZarnTorrentCore/Storage/BlockIngestionResult.h"
#include "ZarnTorrentCore/Storage/BlockPicker.h"
#include "ZarnTorrentCore/Storage/BlockRequest.h"
#include "ZarnTorrentCore/Storage/DiskIOCoordinator.h"
#include "ZarnTorrentCore/Storage/PieceStorageIO.h"

namespace zarn {

// The piece state of one torrent whose metadata is known: which pieces are had,
// wanted, being verified or partly downloaded, how many peers have each, which
// blocks to ask for next, and the readers waiting for pieces.
//
// Every method runs on the actor's strand. Only the ones that touch the disk or
// wait for a piece suspend; the rest finish in one step, so a block's selection
// and the marking of its request time can never interleave with another peer's.
class PieceManager : public Actor, public std::enable_shared_from_this<PieceManager> {
 public:
  static constexpr std::int64_t standardBlockSize = 16384;
  static constexpr double streamReadTimeoutSeconds = 25.0;
  static constexpr std::int64_t maxSeedingRequestLength = 131072;
  static constexpr std::int64_t maxRecheckWorkers = 8;

  using ActivePiece = BlockPicker::ActivePiece;

  struct IngestionWithEndgame {
    BlockIngestionResult result;
    bool isEndgame = false;
  };
  // A block as it arrived; `data` points into the receiver's buffer and is copied once.
  struct ReceivedBlock {
    PieceIndex pieceIndex;
    std::int64_t begin = 0;
    ByteView data;
  };

  // Never fails. A given bitfield is trusted as it stands; nothing is read from disk.
  static std::shared_ptr<PieceManager> create(Executor executor, std::shared_ptr<const TorrentMetainfo> metainfo,
                                              const std::filesystem::path& saveDirectory,
                                              std::shared_ptr<DiskIOCoordinator> diskIO,
                                              std::optional<Bytes> initialBitfield,
                                              const std::map<std::int64_t, FilePriority>& filePriorities,
                                              bool sequentialMode,
                                              std::shared_ptr<Clock> clock = systemClock());

  // Immutable; readable from any thread.
  [[nodiscard]] const std::shared_ptr<const TorrentMetainfo>& metainfo() const { return metainfo_; }
  [[nodiscard]] const PieceStorageIO& storage() const { return storage_; }

  // Piece 0 is the most significant bit of the first byte.
  static std::vector<bool> decodeBitfield(ByteView bits, std::int64_t pieceCount);
  static Bytes encodeBitfield(const std::vector<bool>& pieces);

  // State, priorities and swarm availability.
  Task<Bytes> encodedBitfield();
  Task<void> setSequentialMode(bool enabled);
  Task<void> setFilePriority(FileIndex fileIndex, FilePriority priority);
  Task<void> setAllFilePriorities(FilePriority priority);
  Task<std::map<std::int64_t, FilePriority>> currentFilePriorities();
  Task<void> peerReportedBitfield(std::vector<bool> bits);
  Task<void> peerReportedHave(PieceIndex pieceIndex);
  Task<void> peerDisconnected(std::vector<bool> bits);
  Task<double> availabilityCopies();
  Task<bool> hasPiece(PieceIndex pieceIndex);
  Task<bool> hasAllPieces();
  Task<bool> hasNoPieces();
  Task<bool> isDownloadComplete();
  Task<bool> isInterested(std::vector<bool> peerHave);
  Task<bool> isEndgameActive();
  Task<std::optional<PieceIndex>> nextMissingPieceIndex();

  // Block selection.
  // `inFlightForPeer`: the peer's outstanding requests, in any order.
  Task<std::vector<BlockRequest>> nextBlockRequests(std::vector<bool> peerHave,
                                                    std::vector<BlockRequest> inFlightForPeer, std::int64_t maxCount);
  Task<void> releaseInFlightBlocks(BlockRequestSet requests);
  Task<void> prioritizeStreamWindow(FileIndex fileIndex, std::int64_t byteOffset, std::int64_t lookaheadPieces);

  // Ingestion and verification.
  Task<BlockIngestionResult> ingestBlockFast(PieceIndex pieceIndex, std::int64_t begin, Bytes data,
                                             std::string fromPeerHost);
  Task<IngestionWithEndgame> ingestBlockAndCheckEndgame(PieceIndex pieceIndex, std::int64_t begin, Bytes data,
                                                        std::string fromPeerHost);
  // The blocks of one receive, in order, each as ingestBlockAndCheckEndgame takes it,
  // in one step on the strand. The caller keeps the bytes unchanged until it returns.
  Task<std::vector<IngestionWithEndgame>> ingestBlocks(std::vector<ReceivedBlock> blocks, std::string fromPeerHost);
  // A link's request top-up, as nextBlockRequests takes it.
  struct RequestTopUp {
    std::vector<bool> peerHave;
    std::vector<BlockRequest> inFlight;
    std::int64_t maxCount = 0;
  };
  struct IngestionsAndRequests {
    std::vector<IngestionWithEndgame> ingestions;
    std::vector<BlockRequest> requests;
  };
  // ingestBlocks, then (when `topUp` is given) nextBlockRequests, in the same step: a
  // receive that runs the link's requests low costs one call, not two.
  Task<IngestionsAndRequests> ingestBlocksAndTopUp(std::vector<ReceivedBlock> blocks, std::string fromPeerHost,
                                                   std::optional<RequestTopUp> topUp);
  Task<BlockIngestionResult> commitVerificationResult(PieceIndex pieceIndex, bool passed);
  // A piece handed out for verification that could not be written: missing again,
  // not counted as a failed check, since no peer sent bad data.
  Task<void> abandonVerification(PieceIndex pieceIndex);
  // Both throw the coordinator's write error; the piece is then missing again but
  // not counted as a failed check, since no peer sent bad data.
  Task<BlockIngestionResult> ingestBlock(PieceIndex pieceIndex, std::int64_t begin, Bytes data);
  Task<BlockIngestionResult> ingestCompletePiece(PieceIndex pieceIndex, Bytes data);
  Task<std::optional<Bytes>> readBlockForSeeding(PieceIndex pieceIndex, std::int64_t begin, std::int64_t length);
  // Deletes the files this torrent holds verified data in (see removeDownloadedFiles).
  Task<PieceStorageIO::RemovalReport> removeDataFromDisk();
  // Where the files this torrent holds verified data in are: what it wrote itself.
  Task<std::vector<std::filesystem::path>> filesWithVerifiedData();
  // Creates the zero-length files of the table that are not skipped (no piece ever
  // writes them), with their folders. Throws the storage error of the first failure.
  Task<void> createEmptyFiles();

  // Waiting and streaming reads. Waits never throw: bad indices, time-outs and
  // cancellation all answer false.
  Task<bool> waitForPiece(PieceIndex pieceIndex, double timeoutSeconds);
  Task<void> cancelAllWaiters();
  Task<std::optional<Bytes>> readStreamRange(FileIndex fileIndex, std::int64_t fileOffset, std::int64_t length);

  // Recheck and statistics. The callback is called on the actor's strand. A recheck
  // whose caller is cancelled starts no further piece and applies what it found; the
  // pieces it did not reach keep what was known of them (a finished torrent whose
  // check is cut short stays finished). Returns the pieces it found whole.
  Task<std::int64_t> forceRecheck(std::function<void(double)> onProgress = {});
  Task<PieceProgressStats> progressStats(std::int64_t maxPieceMapCells);

  // For tests and diagnostics.
  Task<std::int64_t> waiterCount();
  Task<std::vector<std::int64_t>> activePieceIndices();
  Task<std::vector<std::int64_t>> streamPriorityPieceIndices();
  Task<std::vector<std::int64_t>> piecePriorityWeights();
  // Bytes of each file covered by had pieces.
  Task<std::vector<std::int64_t>> fileCompletedBytes();

 private:
  struct Waiter;
  struct Private {};

 public:
  PieceManager(Private, Executor executor, std::shared_ptr<const TorrentMetainfo> metainfo,
               const std::filesystem::path& saveDirectory, std::shared_ptr<DiskIOCoordinator> diskIO,
               std::optional<Bytes> initialBitfield, const std::map<std::int64_t, FilePriority>& filePriorities,
               bool sequentialMode, std::shared_ptr<Clock> clock);
  ~PieceManager() override;

 private:
  template <typename F>
  auto onActor(F fn);

  [[nodiscard]] std::int64_t pieceCount() const { return geometry_.pieceCount(); }
  [[nodiscard]] bool inRange(PieceIndex i) const { return geometry_.contains(i); }
  [[nodiscard]] bool endgameActiveLocked() const;
  [[nodiscard]] BlockPicker::PieceStates pieceStates() const;
  // The first piece not had; every piece before it is. Scans for missing pieces start there.
  std::size_t firstPieceNotHad();
  void syncOpenPieceBytes();

  static void recomputeWantedState(const TorrentMetainfo& metainfo, const std::vector<FilePriority>& priorities,
                                   std::vector<std::uint8_t>& wanted, std::vector<std::int64_t>& weights);
  void recount();
  void markPieceVerifiedLocked(PieceIndex i);
  void setFilePriorityLocked(FileIndex fileIndex, FilePriority priority);

  // `handedOutBytes`: pieces just handed out for verification whose bytes the
  // coordinator does not count as pending yet; new pieces start without their room.
  std::vector<BlockRequest> nextBlockRequestsLocked(const std::vector<bool>& peerHave,
                                                    std::vector<BlockRequest> inFlight, std::int64_t maxCount,
                                                    std::int64_t handedOutBytes = 0);
  void prioritizeStreamWindowLocked(FileIndex fileIndex, std::int64_t byteOffset, std::int64_t lookahead);
  BlockIngestionResult ingestBlockFastLocked(PieceIndex pieceIndex, std::int64_t begin, ByteView data,
                                             const std::string& host);
  IngestionWithEndgame ingestCheckingEndgameLocked(PieceIndex pieceIndex, std::int64_t begin, ByteView data,
                                                   const std::string& host);
  std::vector<IngestionWithEndgame> ingestBlocksLocked(const std::vector<ReceivedBlock>& blocks,
                                                       const std::string& host);
  BlockIngestionResult commitVerificationResultLocked(PieceIndex pieceIndex, bool passed);
  void releaseFromVerification(PieceIndex pieceIndex);

  Task<BlockIngestionResult> verifyAndCommit(PieceIndex pieceIndex, Bytes data, SHA1Digest expected);
  Task<bool> waitForPieceLocked(PieceIndex pieceIndex, double timeoutSeconds);
  void removeWaiter(PieceIndex pieceIndex, std::uint64_t id);
  void notifyPieceWaiters(PieceIndex pieceIndex, bool available);
  void cancelAllWaitersLocked();
  Task<std::optional<Bytes>> readStreamRangeLocked(FileIndex fileIndex, std::int64_t fileOffset, std::int64_t length);
  std::vector<PieceCellState> buildPieceMapCells(std::int64_t maxCells) const;
  std::vector<TorrentFileState> buildFileStates() const;
  PieceCellState pieceCellState(PieceIndex i) const;

  std::shared_ptr<const TorrentMetainfo> metainfo_;
  PieceGeometry geometry_;
  PieceStorageIO storage_;
  std::shared_ptr<DiskIOCoordinator> diskIO_;
  std::shared_ptr<Clock> clock_;

  // Per piece, n entries each.
  std::vector<std::uint8_t> havePieces_;
  std::vector<std::uint8_t> wantedPieces_;
  std::vector<std::uint8_t> verifying_;
  std::vector<std::int64_t> piecePriorityWeight_;
  // No piece before it is missing (see firstPieceNotHad).
  std::size_t notHadFrom_ = 0;
  // The partly downloaded pieces, the stream window and the swarm availability: made at
  // the first peer, block or stream read, so a queue's idle torrents hold none.
  std::unique_ptr<BlockPicker> picker_;
  bool sequential_ = false;  // the picker's mode, kept until it is made
  BlockPicker& picker();
  [[nodiscard]] bool isStarted(PieceIndex piece) const { return picker_ && picker_->isActive(piece); }
  [[nodiscard]] std::int64_t availabilitySum() const { return picker_ ? picker_->availabilitySum() : 0; }
  // The started pieces' bytes last reported to the coordinator.
  std::int64_t reportedOpenBytes_ = 0;

  std::vector<FilePriority> filePriorities_;
  std::vector<std::int64_t> fileCompletedBytes_;
  // Per piece, its bytes of padding (none held when the torrent has none): they are
  // downloaded and hashed but never wanted for their own sake nor counted as content.
  std::vector<std::int64_t> piecePadding_;
  [[nodiscard]] std::int64_t contentBytes(PieceIndex i) const {
    const auto size = geometry_.pieceSize(i);
    return piecePadding_.empty() ? size : size - piecePadding_[i.slot()];
  }
  std::int64_t failedHashCount_ = 0;

  std::int64_t completedAllCount_ = 0;
  std::int64_t wantedCount_ = 0;
  std::int64_t completedWantedCount_ = 0;
  std::int64_t verifiedWantedBytes_ = 0;
  std::int64_t totalWantedBytes_ = 0;

  // The piece map of a torrent whose pieces it folds into cells, as last built.
  bool pieceMapDirty_ = true;
  std::vector<PieceCellState> cachedPieceMapCells_;
  std::int64_t cachedPieceMapBucketLimit_ = 240;

  // Readers waiting for pieces: made for the first one, so a torrent nobody streams holds none.
  using PieceWaiters = std::map<PieceIndex, std::vector<std::shared_ptr<Waiter>>>;
  std::unique_ptr<PieceWaiters> pieceWaiters_;
  std::uint64_t nextWaiterID_ = 1;
};

}  // namespace zarn
