#include "ZarnTorrentCore/Swarm/MetadataExchange.h"

#include <algorithm>

#include "ZarnKit/Foundation/Crypto.h"

namespace zarn {

// MARK: - Assembler

void MetadataAssembler::setTotalSize(std::int64_t size) {
  totalSize = size;
  totalPieces = (size + pieceSize - 1) / pieceSize;
}

std::optional<Bytes> MetadataAssembler::insert(std::int64_t piece, std::int64_t size, Bytes data) {
  if (isAcceptableTotalSize(size) && totalSize == 0) setTotalSize(size);
  const auto expected = expectedPieceLength(piece);
  if (!expected || static_cast<std::int64_t>(data.size()) != *expected) return std::nullopt;
  pieces[piece] = std::move(data);
  if (static_cast<std::int64_t>(pieces.size()) != totalPieces) return std::nullopt;
  Bytes all;
  all.reserve(static_cast<std::size_t>(totalSize));
  for (const auto& [index, bytes] : pieces) all.insert(all.end(), bytes.begin(), bytes.end());
  return all;
}

std::optional<std::int64_t> MetadataAssembler::expectedPieceLength(std::int64_t piece) const {
  if (piece < 0 || piece >= totalPieces) return std::nullopt;
  return std::min(pieceSize, totalSize - piece * pieceSize);
}

std::vector<std::int64_t> MetadataAssembler::missingPieces() const {
  std::vector<std::int64_t> missing;
  for (std::int64_t i = 0; i < totalPieces; ++i) {
    if (!pieces.contains(i)) missing.push_back(i);
  }
  return missing;
}

// MARK: - Exchange

std::vector<std::int64_t> MetadataExchange::offer(const std::string& peerID, std::int64_t totalSize, MonoTime now,
                                                  const std::function<bool(const std::string&)>& isConnected) {
  std::vector<std::int64_t> none;
  if (dropped_.contains(peerID)) return none;
  if (singleSource_) {
    if (source_ && *source_ != peerID) {
      const bool sourceGone = !isConnected(*source_);
      if (!sourceGone && now - sourceProgressAt_ < sourceStall) return none;
      reset();  // the source left or stalled: the next one starts over
    }
    if (!source_) {
      if (!MetadataAssembler::isAcceptableTotalSize(totalSize)) return none;
      source_ = peerID;
      sourceProgressAt_ = now;
    }
  }
  if (MetadataAssembler::isAcceptableTotalSize(totalSize) && assembler_.totalSize == 0) {
    assembler_.setTotalSize(totalSize);
    sizer_ = peerID;
  }
  return assembler_.missingPieces();
}

MetadataExchange::Delivery MetadataExchange::deliver(const std::string& peerID, std::int64_t piece,
                                                     std::int64_t totalSize, Bytes data, MonoTime now,
                                                     const InfoHash& infoHash) {
  Delivery delivery;
  if (dropped_.contains(peerID)) return delivery;
  if (singleSource_ && source_ != peerID) return delivery;
  const bool wasSized = assembler_.totalSize != 0;
  if (!wasSized && !MetadataAssembler::isAcceptableTotalSize(totalSize)) return delivery;
  // The size this piece is judged by: the accepted one, or this message's own.
  MetadataAssembler sizing;
  sizing.setTotalSize(wasSized ? assembler_.totalSize : totalSize);
  const auto expected = sizing.expectedPieceLength(piece);
  if (!expected) return delivery;  // outside the announced range
  const auto acceptedSize = sizing.totalSize;
  if (static_cast<std::int64_t>(data.size()) != *expected) {
    // A sender that agrees with the accepted size contradicts itself. One that
    // disagrees contradicts the peer the size came from, and either may lie: start
    // over with one peer supplying everything.
    if (totalSize == acceptedSize || sizer_ == peerID) {
      drop(delivery, {peerID}, "a metadata piece of the wrong length");
    } else {
      reset();
      singleSource_ = true;
    }
    return delivery;
  }
  auto assembled = assembler_.insert(piece, totalSize, std::move(data));
  if (!wasSized) sizer_ = peerID;
  pieceSenders_[piece] = peerID;
  if (singleSource_) sourceProgressAt_ = now;
  if (!assembled) return delivery;

  if (sha1(*assembled) != infoHash.bytes()) {
    std::set<std::string> senders;
    for (const auto& [index, sender] : pieceSenders_) senders.insert(sender);
    if (sizer_) senders.insert(*sizer_);
    reset();
    delivery.hashMismatch = true;
    // One sender is surely the culprit; with several, the next round takes every
    // piece from one peer so that a failure names it.
    if (senders.size() == 1) {
      drop(delivery, std::move(senders), "metadata that does not match the info hash");
    } else {
      singleSource_ = true;
    }
    return delivery;
  }
  delivery.metadata = std::move(assembled);
  return delivery;
}

std::optional<std::pair<std::int64_t, Bytes>> MetadataExchange::slice(const Bytes& rawInfo, std::int64_t piece) {
  std::optional<std::pair<std::int64_t, Bytes>> slice;
  if (piece < 0) return slice;
  const auto size = static_cast<std::int64_t>(rawInfo.size());
  // Compared by division first: a remote's piece number times 16 KiB may overflow.
  if (piece > size / MetadataAssembler::pieceSize) return slice;
  const auto begin = piece * MetadataAssembler::pieceSize;
  if (begin >= size) return slice;
  const auto end = std::min(size, begin + MetadataAssembler::pieceSize);
  slice.emplace(size, Bytes(rawInfo.begin() + begin, rawInfo.begin() + end));
  return slice;
}

void MetadataExchange::reset() {
  assembler_ = {};
  pieceSenders_.clear();
  sizer_.reset();
  source_.reset();
}

void MetadataExchange::drop(Delivery& delivery, std::set<std::string> peerIDs, std::string reason) {
  dropped_.insert(peerIDs.begin(), peerIDs.end());
  delivery.dropped = std::move(peerIDs);
  delivery.dropReason = std::move(reason);
}

}  // namespace zarn
