#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Clock.h"
#include "ZarnTorrentCore/Metadata/PieceGeometry.h"
#include "ZarnTorrentCore/Storage/BlockRequest.h"

namespace zarn {

using BlockRequestSet = std::unordered_set<BlockRequest, BlockRequestHash>;

// Which blocks to ask a peer for next. It keeps what only the choice needs: the
// partly downloaded pieces with their request times, the stream window, how many
// peers have each piece and the sequential mode. The had, wanted and verifying
// states stay with the owner and are passed in for each choice.
//
// A plain class: the piece manager's actor owns one and calls it on its strand, so
// choosing a block and marking its request time are one step.
class BlockPicker {
 public:
  static constexpr Duration requestTimeout = std::chrono::seconds(12);

  // Where started pieces get their buffers: any bytes of at least the piece's size,
  // since every block is written before the piece is checked.
  using BufferSource = std::function<Bytes(std::int64_t size)>;

  // A piece being downloaded: its buffer and the state of each block.
  struct ActivePiece {
    ActivePiece(PieceIndex pieceIndex, std::int64_t pieceSize);
    ActivePiece(PieceIndex pieceIndex, std::int64_t pieceSize, Bytes buffer);

    PieceIndex pieceIndex;
    std::int64_t pieceSize = 0;
    std::int64_t blockCount = 1;
    Bytes buffer;
    std::vector<bool> receivedBlocks;
    std::vector<std::optional<MonoTime>> requestedAt;
    std::set<std::string> contributorHosts;
    std::int64_t receivedCount = 0;
    // Every block before `scanFrom` is received or was requested, and none of those
    // requests times out before `settledUntil`: until then a choice starts there.
    std::int64_t scanFrom = 0;
    MonoTime settledUntil{};

    [[nodiscard]] std::int64_t blockLength(std::int64_t block) const;
  };

  // The owner's per-piece states, one entry per piece each.
  struct PieceStates {
    std::span<const std::uint8_t> have;
    std::span<const std::uint8_t> wanted;
    std::span<const std::uint8_t> verifying;
    std::span<const std::int64_t> weight;  // the highest priority of the files a piece touches
    std::int64_t wantedLeft = 0;           // wanted pieces not had yet
    // Bytes new pieces may take. A peer offered nothing else still gets one new piece,
    // so pieces only other (gone) peers could finish never starve the rest.
    std::int64_t newPieceBytes = std::numeric_limits<std::int64_t>::max();
  };

  explicit BlockPicker(PieceGeometry geometry);

  // A fresh zero-filled buffer per piece unless set.
  void setBufferSource(BufferSource source) { bufferSource_ = std::move(source); }
  // A started piece with a buffer from the source.
  [[nodiscard]] ActivePiece makeActive(PieceIndex piece, std::int64_t size) const;

  // Up to `maxCount` requests for a peer that has `peerHave`, none of them in
  // `inFlight` (the peer's outstanding requests, in any order): first the started
  // pieces, then as few new pieces as the free slots need, and in the endgame every
  // missing block of the started pieces. Marks each chosen block as requested at
  // `now`; a requested block is offered again only after `requestTimeout` or a release.
  std::vector<BlockRequest> pick(const PieceStates& states, const std::vector<bool>& peerHave,
                                 std::vector<BlockRequest> inFlight, std::int64_t maxCount, MonoTime now);
  // Requests that will not be answered: their blocks may be offered at once.
  void release(const BlockRequestSet& requests);

  // Partly downloaded pieces.
  [[nodiscard]] bool isActive(PieceIndex piece) const { return isActive_[piece.slot()] != 0; }
  [[nodiscard]] ActivePiece* active(PieceIndex piece);
  [[nodiscard]] const std::map<PieceIndex, ActivePiece>& activePieces() const { return active_; }
  // The buffer bytes of the started pieces, each counted at its full size.
  [[nodiscard]] std::int64_t activeBytes() const { return activeBytes_; }
  void setActive(ActivePiece piece);
  void eraseActive(PieceIndex piece);
  void clearActive();
  // Drops the started pieces that are no longer wanted.
  void dropUnwanted(std::span<const std::uint8_t> wanted);

  // Swarm availability: how many connected peers have each piece.
  void addPeer(const std::vector<bool>& bits);
  void addHave(PieceIndex piece);
  void removePeer(const std::vector<bool>& bits);
  [[nodiscard]] std::int64_t availabilitySum() const { return availabilitySum_; }

  // The pieces a streaming reader needs first: from the one holding `byteOffset` of
  // the file, `lookahead` more, and the file's last piece.
  void setStreamWindow(std::int64_t fileOffset, std::int64_t fileLength, std::int64_t byteOffset,
                       std::int64_t lookahead);
  [[nodiscard]] const std::vector<PieceIndex>& streamWindow() const { return streamWindow_; }

  void setSequential(bool enabled) { sequential_ = enabled; }

 private:
  [[nodiscard]] bool eligible(const PieceStates& states, PieceIndex i, const std::vector<bool>& peerHave) const;
  [[nodiscard]] std::vector<PieceIndex> candidateOrder(const PieceStates& states, const std::vector<bool>& peerHave,
                                                       std::int64_t maxPieces) const;

  PieceGeometry geometry_;
  BufferSource bufferSource_;
  std::map<PieceIndex, ActivePiece> active_;
  std::int64_t activeBytes_ = 0;
  std::vector<std::uint8_t> isActive_;
  std::vector<std::uint8_t> inStreamWindow_;
  std::vector<PieceIndex> streamWindow_;
  std::vector<std::int64_t> availability_;
  std::int64_t availabilitySum_ = 0;
  bool sequential_ = false;
};

}  // namespace zarn
