#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrentCore/Metadata/InfoHash.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace zarn {

// Collects the metadata pieces of a magnet link.
struct MetadataAssembler {
  static constexpr std::int64_t pieceSize = 16384;
  static constexpr std::int64_t maxTotalSize = TorrentMetainfo::maxTorrentFileBytes;

  std::int64_t totalSize = 0;
  std::int64_t totalPieces = 0;
  std::map<std::int64_t, Bytes> pieces;

  // The whole metadata once every piece is in; the first accepted size wins. A piece
  // outside the accepted size, or not exactly as long as that size makes it, is dropped.
  std::optional<Bytes> insert(std::int64_t piece, std::int64_t totalSize, Bytes data);
  [[nodiscard]] std::vector<std::int64_t> missingPieces() const;
  // 16 KiB, the last piece the rest; none outside the accepted size.
  [[nodiscard]] std::optional<std::int64_t> expectedPieceLength(std::int64_t piece) const;
  [[nodiscard]] static bool isAcceptableTotalSize(std::int64_t size) { return size >= 1 && size <= maxTotalSize; }
  // Takes `size` as the metadata's size; the caller has checked it is acceptable.
  void setTotalSize(std::int64_t size);
};

// The metadata of a magnet link as peers hand it over. Every piece's sender is
// recorded; a peer whose pieces alone made a dictionary that fails the info hash is
// dropped and not asked again, and after a failure with several senders one peer at
// a time supplies the whole dictionary, so a hostile peer cannot stall the magnet.
// A plain value: the swarm session owns one and calls it on its strand.
class MetadataExchange {
 public:
  // A source that delivered nothing for this long gives way to the next peer that offers.
  static constexpr Duration sourceStall = std::chrono::seconds(20);

  // What a delivered piece led to.
  struct Delivery {
    std::optional<Bytes> metadata;  // the whole dictionary, matching the info hash
    bool hashMismatch = false;      // every piece was in, the dictionary failed the hash
    std::set<std::string> dropped;  // peers just dropped, whose links are to end
    std::string dropReason;
  };

  // Which pieces to ask the peer for, which offers `totalSize` bytes. `isConnected`
  // tells whether the current single source still has a link.
  std::vector<std::int64_t> offer(const std::string& peerID, std::int64_t totalSize, MonoTime now,
                                  const std::function<bool(const std::string&)>& isConnected);
  Delivery deliver(const std::string& peerID, std::int64_t piece, std::int64_t totalSize, Bytes data, MonoTime now,
                   const InfoHash& infoHash);
  // Our own metadata served to others: the total size and the piece's bytes; none
  // for a piece outside it.
  static std::optional<std::pair<std::int64_t, Bytes>> slice(const Bytes& rawInfo, std::int64_t piece);

  // Forgets the pieces, their senders and the current source.
  void reset();
  [[nodiscard]] bool isDropped(const std::string& peerID) const { return dropped_.contains(peerID); }

  [[nodiscard]] const MetadataAssembler& assembler() const noexcept { return assembler_; }
  [[nodiscard]] const std::set<std::string>& droppedPeers() const noexcept { return dropped_; }
  [[nodiscard]] bool isSingleSource() const noexcept { return singleSource_; }

 private:
  void drop(Delivery& delivery, std::set<std::string> peerIDs, std::string reason);

  MetadataAssembler assembler_;
  std::map<std::int64_t, std::string> pieceSenders_;  // by piece: the peer whose copy is stored
  std::optional<std::string> sizer_;                  // the peer whose size the assembler took
  std::set<std::string> dropped_;                     // never asked again
  bool singleSource_ = false;                         // one peer supplies every piece
  std::optional<std::string> source_;
  MonoTime sourceProgressAt_{};
};

}  // namespace zarn
