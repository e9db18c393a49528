#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Metadata/PieceIndex.h"

namespace zarn {

// What became of a block or a whole piece handed to the piece manager.
struct BlockIngestionResult {
  enum class Kind {
    pieceCompleted,        // passed its check, on disk and had
    pieceHashFailed,       // failed its check (or a whole piece of the wrong size); missing again
    readyForVerification,  // last block in: the caller verifies pieceData and commits the outcome
    blockAccepted,         // stored; the piece is still incomplete
    duplicateOrStale,      // nothing stored
  };

  Kind kind = Kind::duplicateOrStale;
  PieceIndex pieceIndex;        // all but blockAccepted and duplicateOrStale
  std::int64_t pieceSize = 0;   // pieceCompleted
  Bytes pieceData;              // readyForVerification
  SHA1Digest expectedHash{};    // readyForVerification
  std::vector<std::string> contributorHosts;  // readyForVerification

  static BlockIngestionResult pieceCompleted(PieceIndex index, std::int64_t size) {
    BlockIngestionResult r;
    r.kind = Kind::pieceCompleted;
    r.pieceIndex = index;
    r.pieceSize = size;
    return r;
  }
  static BlockIngestionResult pieceHashFailed(PieceIndex index) {
    BlockIngestionResult r;
    r.kind = Kind::pieceHashFailed;
    r.pieceIndex = index;
    return r;
  }
  static BlockIngestionResult readyForVerification(PieceIndex index, Bytes data, SHA1Digest hash,
                                                   std::vector<std::string> hosts) {
    BlockIngestionResult r;
    r.kind = Kind::readyForVerification;
    r.pieceIndex = index;
    r.pieceData = std::move(data);
    r.expectedHash = hash;
    r.contributorHosts = std::move(hosts);
    return r;
  }
  static BlockIngestionResult blockAccepted() {
    BlockIngestionResult r;
    r.kind = Kind::blockAccepted;
    return r;
  }
  static BlockIngestionResult duplicateOrStale() { return {}; }

  friend bool operator==(const BlockIngestionResult&, const BlockIngestionResult&) = default;
};

}  // namespace zarn
