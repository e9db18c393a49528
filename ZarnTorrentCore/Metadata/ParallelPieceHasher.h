#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ZarnKit/Foundation/Crypto.h"
#include "ZarnKit/Foundation/Encoding.h"

namespace zarn {

// Hashes whole pieces on worker threads while the caller reads the next ones. A
// digest lands at its piece's index, so the result is exactly what hashing in
// order on one thread gives. At most `maxInFlight` pieces are held at once: the
// caller waits for a buffer when the workers fall behind.
class ParallelPieceHasher {
 public:
  ParallelPieceHasher(std::size_t threads, std::size_t maxInFlight, std::size_t pieceLength);
  // Stops the workers; pieces not hashed yet are dropped.
  ~ParallelPieceHasher();
  ParallelPieceHasher(const ParallelPieceHasher&) = delete;
  ParallelPieceHasher& operator=(const ParallelPieceHasher&) = delete;

  // An empty buffer of `pieceLength` bytes for the next piece.
  Bytes takeBuffer();
  // Hands over the next piece (the last may be shorter); its index is the number
  // of pieces submitted before it.
  void submit(Bytes piece);
  // How many pieces from the first on have their digests, without waiting.
  std::size_t completedPrefix();
  // Waits for every submitted piece; returns the digests in piece order, concatenated.
  Bytes finish();

 private:
  void work();

  std::size_t maxInFlight_;
  std::size_t pieceLength_;
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable slotFree_;
  std::deque<std::pair<std::size_t, Bytes>> jobs_;
  std::vector<Bytes> spare_;
  std::vector<SHA1Digest> digests_;
  std::vector<bool> done_;
  std::size_t inFlight_ = 0;
  std::size_t submitted_ = 0;
  std::size_t hashed_ = 0;
  std::size_t prefix_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zarn
