/*
 * Decides which blocks to request from a peer and tracks the pieces being downloaded. Peer
 * bitfields feed the availability counts and setStreamWindow marks the pieces playback needs; both
 * steer the ranking in candidateOrder and pick. pick first continues started pieces, then opens
 * new ones, and near the end of a download repeats blocks already asked elsewhere. It stamps the
 * time on what it chooses, and release clears that stamp so the block can be chosen again. The
 * started pieces live in active_, with isActive_ and activeBytes_ mirroring them, so changes go
 * through the helpers that update the three together.
 */
#include "ZarnTorrentCore/Storage/BlockPicker.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace zarn {

BlockPicker::ActivePiece::ActivePiece(PieceIndex index, std::int64_t size)
    : ActivePiece(index, size, Bytes(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)))) {}

// Takes over a supplied buffer. The two per-block lists are sized from blockCount, so that member
// has to be initialized before them.
BlockPicker::ActivePiece::ActivePiece(PieceIndex index, std::int64_t size, Bytes bytes)
    : pieceIndex(index),
      pieceSize(size),
      blockCount(PieceGeometry::blockCount(size)),
      buffer(std::move(bytes)),
      receivedBlocks(static_cast<std::size_t>(blockCount), false),
      requestedAt(static_cast<std::size_t>(blockCount)) {
  // The supplied buffer may have another length; it must match the piece exactly, and a negative
  // size counts as empty.
  buffer.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
}

std::int64_t BlockPicker::ActivePiece::blockLength(std::int64_t block) const {
  return PieceGeometry::blockLength(pieceSize, block);
}

// The per-piece arrays get one entry per piece, indexed by slot(); the other methods rely on that
// length.
BlockPicker::BlockPicker(PieceGeometry geometry) : geometry_(geometry) {
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(geometry.pieceCount(), 0));
  isActive_.assign(n, 0);
  inStreamWindow_.assign(n, 0);
  availability_.assign(n, 0);
}

// MARK: - Started pieces

BlockPicker::ActivePiece BlockPicker::makeActive(PieceIndex piece, std::int64_t size) const {
  if (!bufferSource_) return ActivePiece(piece, size);
  return ActivePiece(piece, size, bufferSource_(size));
}

BlockPicker::ActivePiece* BlockPicker::active(PieceIndex piece) {
  auto it = active_.find(piece);
  return it == active_.end() ? nullptr : &it->second;
}

// Starts a piece or replaces one with the same index. Subtracting the replaced piece's size keeps
// activeBytes_ from counting that index twice.
void BlockPicker::setActive(ActivePiece piece) {
  // Copied out first because piece is moved from below.
  const auto index = piece.pieceIndex;
  activeBytes_ += piece.pieceSize;
  if (auto it = active_.find(index); it != active_.end()) activeBytes_ -= it->second.pieceSize;
  active_.insert_or_assign(index, std::move(piece));
  isActive_[index.slot()] = 1;
}

void BlockPicker::eraseActive(PieceIndex piece) {
  if (auto it = active_.find(piece); it != active_.end()) {
    activeBytes_ -= it->second.pieceSize;
    active_.erase(it);
  }
  isActive_[piece.slot()] = 0;
}

void BlockPicker::clearActive() {
  active_.clear();
  activeBytes_ = 0;
  std::fill(isActive_.begin(), isActive_.end(), 0);
}

// Forgets started pieces that are no longer wanted, along with their buffers. The wanted span must
// reach the slot of every started piece, as it is read without a bounds check.
void BlockPicker::dropUnwanted(std::span<const std::uint8_t> wanted) {
  std::erase_if(active_, [&](const auto& entry) {
    const auto u = entry.first.slot();
    if (wanted[u]) return false;
    isActive_[u] = 0;
    activeBytes_ -= entry.second.pieceSize;
    return true;
  });
}

// MARK: - Availability

void BlockPicker::addPeer(const std::vector<bool>& bits) {
  // A bitfield may be longer or shorter than the piece count; the part both share is counted.
  const auto m = std::min(bits.size(), availability_.size());
  for (std::size_t j = 0; j < m; ++j) {
    if (!bits[j]) continue;
    ++availability_[j];
    ++availabilitySum_;
  }
}

void BlockPicker::addHave(PieceIndex piece) {
  if (!geometry_.contains(piece)) return;
  ++availability_[piece.slot()];
  ++availabilitySum_;
}

// Undoes addPeer for a leaving peer. Counts stop at zero, and the sum falls by just the counts
// that were lowered, so the two stay in step.
void BlockPicker::removePeer(const std::vector<bool>& bits) {
  const auto m = std::min(bits.size(), availability_.size());
  std::int64_t lowered = 0;
  for (std::size_t j = 0; j < m; ++j) {
    if (bits[j] && availability_[j] > 0) {
      --availability_[j];
      ++lowered;
    }
  }
  availabilitySum_ = std::max<std::int64_t>(0, availabilitySum_ - lowered);
}

// MARK: - Stream window

void BlockPicker::setStreamWindow(std::int64_t fileOffset, std::int64_t fileLength, std::int64_t byteOffset,
                                  std::int64_t lookahead) {
  if (geometry_.pieceLength() <= 0 || geometry_.pieceCount() == 0) return;
  auto offset = std::max<std::int64_t>(byteOffset, 0);
  auto length = std::max<std::int64_t>(fileLength, 1);
  auto lastPiece = geometry_.pieceAt(fileOffset + length - 1);
  // Kept below the file's end so an offset far past it cannot overflow.
  auto startPiece = geometry_.pieceAt(fileOffset + std::min(offset, length));
  // An offset beyond the file pushes the start past the last piece, so the loop below adds nothing
  // and the window is the last piece alone.
  if (offset > length) startPiece = std::max(startPiece, lastPiece + 1);
  // The old list says which flags to clear, so this must run before the list is emptied.
  for (auto i : streamWindow_) inStreamWindow_[i.slot()] = 0;
  streamWindow_.clear();
  lookahead = std::max<std::int64_t>(lookahead, 1);
  // Compares the distance first, so that a huge lookahead cannot overflow the addition.
  auto windowEnd = lookahead >= lastPiece - startPiece ? lastPiece : startPiece + lookahead;
  for (auto i = startPiece; i <= windowEnd; ++i) {
    streamWindow_.push_back(i);
    inStreamWindow_[i.slot()] = 1;
  }
  if (!inStreamWindow_[lastPiece.slot()]) {
    streamWindow_.push_back(lastPiece);
    inStreamWindow_[lastPiece.slot()] = 1;
  }
}

// MARK: - Choice

bool BlockPicker::eligible(const PieceStates& states, PieceIndex i, const std::vector<bool>& peerHave) const {
  auto u = i.slot();
  return i.raw() >= 0 && u < peerHave.size() && u < states.have.size() && peerHave[u] && states.wanted[u] &&
         !states.have[u] && !states.verifying[u];
}

// Returns up to maxPieces unstarted pieces, best first. It keeps a short sorted list during one
// pass over the pieces instead of sorting them all.
std::vector<PieceIndex> BlockPicker::candidateOrder(const PieceStates& states, const std::vector<bool>& peerHave,
                                                    std::int64_t maxPieces) const {
  std::vector<PieceIndex> out;
  const auto n = geometry_.pieceCount();
  const auto m = std::min<std::int64_t>(n, static_cast<std::int64_t>(peerHave.size()));
  if (m <= 0 || maxPieces <= 0) return out;
  out.reserve(static_cast<std::size_t>(maxPieces) + 1);
  const auto& weight = states.weight;
  // True when piece a ranks before piece b.
  const auto first = PieceIndex(0), last = geometry_.lastPiece();
  auto before = [&](PieceIndex a, PieceIndex b) {
    auto ua = a.slot(), ub = b.slot();
    if (inStreamWindow_[ua] != inStreamWindow_[ub]) return inStreamWindow_[ua] > inStreamWindow_[ub];
    if (weight[ua] != weight[ub]) return weight[ua] > weight[ub];
    // Sequential order takes the first piece, then the last, then the rest ascending: 0, 9, 1, 2
    // and so on for ten pieces.
    if (sequential_) {
      if ((a == first) != (b == first)) return a == first;
      if ((a == last) != (b == last)) return a == last;
      return a < b;
    }
    // Otherwise the rarest goes first: a piece held by 1 peer ranks before one held by 3. The
    // index settles ties, so the order is the same on each run.
    if (availability_[ua] != availability_[ub]) return availability_[ua] < availability_[ub];
    return a < b;
  };
  const auto* had = states.have.data();
  const auto end = std::min<std::int64_t>(m, static_cast<std::int64_t>(states.have.size()));
  for (PieceIndex i(0); i.raw() < end; ++i) {
    auto u = i.slot();
    if (had[u]) {
      // Had pieces lie in long runs: jump to the next missing one at memchr's pace.
      const auto* next = static_cast<const std::uint8_t*>(std::memchr(had + u, 0, static_cast<std::size_t>(end) - u));
      if (!next) break;
      // One less than the target, because continue runs ++i. From slot 4 with the next missing
      // piece at 9, i becomes 8 and the loop resumes at 9.
      i = PieceIndex(next - had - 1);
      continue;
    }
    if (!peerHave[u] || !states.wanted[u] || states.verifying[u] || isActive_[u]) continue;
    // Once the list is full, a piece that does not beat its worst entry is passed over without a
    // search.
    if (static_cast<std::int64_t>(out.size()) >= maxPieces && !before(i, out.back())) continue;
    auto pos = std::upper_bound(out.begin(), out.end(), i, before);
    out.insert(pos, i);
    if (static_cast<std::int64_t>(out.size()) > maxPieces) out.pop_back();
  }
  return out;
}

// Returns at most maxCount requests in three passes and stamps the chosen blocks with now.
// inFlight is taken by value because it gets sorted in place.
std::vector<BlockRequest> BlockPicker::pick(const PieceStates& states, const std::vector<bool>& peerHave,
                                            std::vector<BlockRequest> inFlight, std::int64_t maxCount, MonoTime now) {
  std::vector<BlockRequest> result;
  if (maxCount < 1) return result;
  auto full = [&] { return static_cast<std::int64_t>(result.size()) >= maxCount; };
  const auto& weight = states.weight;

  // Sorted once, when a block first needs it, so each block asks a binary search rather
  // than a hash of its own; most choices find every open block unrequested or none.
  auto requestLess = [](const BlockRequest& a, const BlockRequest& b) {
    return std::tie(a.pieceIndex, a.begin, a.length) < std::tie(b.pieceIndex, b.begin, b.length);
  };
  bool sorted = false;
  auto alreadyAsked = [&](const BlockRequest& request) {
    if (inFlight.empty()) return false;
    if (!sorted) {
      std::sort(inFlight.begin(), inFlight.end(), requestLess);
      sorted = true;
    }
    return std::binary_search(inFlight.begin(), inFlight.end(), request, requestLess);
  };

  // The started pieces by rank, each ranking key read once. The index breaks ties, so
  // equal pieces keep the map's ascending order.
  struct Ranked {
    std::uint8_t streamed;
    std::int64_t weight;
    std::int64_t received;
    PieceIndex index;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(active_.size());
  for (const auto& [index, piece] : active_) {
    const auto u = index.slot();
    // In sequential mode the received count is zeroed, so the index decides; otherwise the piece
    // with the most blocks received goes first.
    ranked.push_back({inStreamWindow_[u], weight[u], sequential_ ? 0 : piece.receivedCount, index});
  }
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.streamed != b.streamed) return a.streamed > b.streamed;
    if (a.weight != b.weight) return a.weight > b.weight;
    if (a.received != b.received) return a.received > b.received;
    return a.index < b.index;
  });
  std::vector<PieceIndex> order;
  order.reserve(ranked.size());
  for (const auto& r : ranked) order.push_back(r.index);

  // Skips the blocks the piece's hint shows taken, and moves the hint past those it
  // finds taken now.
  auto chooseFrom = [&](ActivePiece& piece) {
    // Until settledUntil, the blocks before scanFrom are received or under a live request, so the
    // scan may start there. After that a request may have timed out, and the scan starts again at
    // block 0.
    const bool settled = now < piece.settledUntil;
    std::int64_t b = settled ? piece.scanFrom : 0;
    auto until = settled ? piece.settledUntil : MonoTime::max();
    std::optional<std::int64_t> open;  // the first block left unrequested
    for (; b < piece.blockCount && !full(); ++b) {
      auto ub = static_cast<std::size_t>(b);
      if (piece.receivedBlocks[ub]) continue;
      if (piece.requestedAt[ub] && now - *piece.requestedAt[ub] < requestTimeout) {
        // Just the blocks before the first open one limit the hint, since later scans begin at the
        // open one. With a 60-second timeout and blocks asked at 100 and 105 seconds, the hint
        // holds until 160.
        if (!open) until = std::min(until, *piece.requestedAt[ub] + requestTimeout);
        continue;
      }
      BlockRequest request{piece.pieceIndex, b * PieceGeometry::blockSize, piece.blockLength(b)};
      if (alreadyAsked(request)) {
        // The caller already has this request in flight, so it is not repeated, but the hint stops
        // here so that a call with another list can take the block.
        if (!open) open = b;
        continue;
      }
      piece.requestedAt[ub] = now;
      if (!open) until = std::min(until, now + requestTimeout);
      result.push_back(request);
    }
    // With no open block, the hint goes to where the scan stopped: if block 2 filled the last free
    // slot, the next scan begins at 3.
    piece.scanFrom = open.value_or(b);
    piece.settledUntil = until;
  };

  // Pass 1: finish what is started.
  for (auto index : order) {
    if (full()) break;
    if (eligible(states, index, peerHave)) chooseFrom(active_.at(index));
  }

  // Pass 2: open only as many new pieces as the free slots need.
  if (!full()) {
    auto r = maxCount - static_cast<std::int64_t>(result.size());
    const auto blocksPerPiece = geometry_.blocksPerPiece();
    // Written so that a huge maxCount cannot overflow.
    auto piecesNeeded = r / blocksPerPiece + (r % blocksPerPiece != 0 ? 1 : 0);
    // Asks for one piece more than needed, within 2 to 16. With 40 slots free and 16 blocks per
    // piece, piecesNeeded is 3 and maxPieces is 4.
    auto maxPieces = std::clamp<std::int64_t>(std::min<std::int64_t>(piecesNeeded, 16) + 1, 2, 16);
    auto allowance = states.newPieceBytes;
    for (auto index : candidateOrder(states, peerHave, maxPieces)) {
      if (full()) break;
      auto* piece = active(index);
      if (!piece) {
        const auto size = geometry_.pieceSize(index);
        // A piece over the byte allowance is skipped, though a later, smaller one may still fit.
        // While nothing has been chosen it is opened anyway, so a tight allowance cannot leave the
        // peer idle.
        if (allowance < size && !result.empty()) continue;
        allowance -= size;
        setActive(makeActive(index, size));
        piece = active(index);
      }
      chooseFrom(*piece);
    }
  }

  // Pass 3, endgame: every missing block of the started pieces, whoever else was asked.
  if (!full() && states.wantedLeft < 5) {
    // This pass ignores the timestamps that kept earlier passes from repeating a block, so what
    // they chose must be excluded explicitly.
    BlockRequestSet chosen(result.begin(), result.end());
    for (auto index : order) {
      if (full()) break;
      auto* piece = active(index);
      if (!piece || !eligible(states, index, peerHave)) continue;
      for (std::int64_t b = 0; b < piece->blockCount && !full(); ++b) {
        auto ub = static_cast<std::size_t>(b);
        if (piece->receivedBlocks[ub]) continue;
        BlockRequest request{piece->pieceIndex, b * PieceGeometry::blockSize, piece->blockLength(b)};
        if (alreadyAsked(request) || chosen.contains(request)) continue;
        piece->requestedAt[ub] = now;
        chosen.insert(request);
        result.push_back(request);
      }
    }
  }
  return result;
}

// Makes requested blocks available again without waiting for their timeout. Requests for pieces no
// longer started, blocks out of range and blocks already received are ignored.
void BlockPicker::release(const BlockRequestSet& requests) {
  for (const auto& request : requests) {
    auto* piece = active(request.pieceIndex);
    if (!piece) continue;
    auto b = request.begin / PieceGeometry::blockSize;
    if (b < 0 || b >= piece->blockCount) continue;
    auto ub = static_cast<std::size_t>(b);
    if (piece->receivedBlocks[ub]) continue;
    piece->requestedAt[ub].reset();
    // The hint must move back too, or a settled scan would pass over the freed block: with
    // scanFrom at 7, releasing block 3 sets it to 3.
    piece->scanFrom = std::min(piece->scanFrom, b);
  }
}

}  // namespace zarn
