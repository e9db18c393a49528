#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Metadata/PieceGeometry.h"

namespace zarn {

// Hashes the pieces of a source on several threads, the calling one among them. Each
// thread claims the next piece in order and reads it in slices into a small buffer of
// its own, hashing each slice while it is still in the core's cache; so the source is
// read front to back with one piece per thread in flight, and no thread hands bytes
// to another. A digest lands at its piece's index: the result is exactly what hashing
// in order on one thread gives.
class ParallelPieceHasher {
 public:
  // Fills `into` with the source's bytes from `offset` on. Called concurrently; `worker`
  // (below the thread count) tells the threads apart so each may keep its own state.
  using SourceReader = std::function<void(std::size_t worker, std::int64_t offset, std::span<std::uint8_t> into)>;
  // Called on the calling thread with how many pieces from the first on are hashed,
  // each time that grows, and once more at the end. May throw to stop the work.
  using PrefixCallback = std::function<void(std::size_t hashedPrefix)>;

  // At most `threads`, and no more than there are pieces.
  ParallelPieceHasher(std::size_t threads, PieceGeometry geometry);

  [[nodiscard]] std::size_t threadCount() const noexcept { return threads_; }

  // Hashes every piece and returns the digests in piece order, concatenated, or nothing
  // when `stop` ended the work first. Once every thread has stopped, rethrows the
  // callback's failure or the reader's first failure in piece order.
  std::optional<Bytes> run(const SourceReader& read, const PrefixCallback& onPrefix, std::stop_token stop);

 private:
  PieceGeometry geometry_;
  std::size_t threads_;
};

}  // namespace zarn
