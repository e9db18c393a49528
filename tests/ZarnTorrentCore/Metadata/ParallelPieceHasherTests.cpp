/*
 * Checks that hashing pieces on several threads gives the digests a plain loop gives, and that
 * failures and stop requests end a run in a predictable way. Each test makes repeatable data in
 * memory, derives a geometry from its size and passes the hasher a reader that copies from that
 * buffer. The optional callback receives the count of leading pieces finished so far.
 */
#include "ZarnTorrentCore/Metadata/ParallelPieceHasher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Crypto.h"

namespace zarn {
namespace piecehashertest {

// Fills the buffer from a xorshift generator with a fixed start, so a run can be repeated exactly.
// The start must not be zero, since xorshift would then yield zeros forever and swapped pieces
// would hash alike.
Bytes patterned(std::size_t size) {
  Bytes data(size);
  std::uint32_t x = 2463534242u;
  for (auto& b : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return data;
}

// The reference result: 20-byte digests joined in piece order. For 40000 bytes and pieces of
// 16384, the last round hashes the remaining 7232 bytes.
Bytes digestsOnOneThread(const Bytes& data, std::size_t pieceLength) {
  Bytes out;
  for (std::size_t at = 0; at < data.size(); at += pieceLength) {
    auto digest = sha1(ByteView(data.data() + at, std::min(pieceLength, data.size() - at)));
    out.insert(out.end(), digest.begin(), digest.end());
  }
  return out;
}

PieceGeometry geometryOf(std::size_t total, std::size_t pieceLength) {
  auto t = static_cast<std::int64_t>(total);
  auto p = static_cast<std::int64_t>(pieceLength);
  // Rounds the piece count up: (40000 + 16383) / 16384 gives 3.
  return PieceGeometry(t, p, (t + p - 1) / p);
}

// The reader holds a reference, so the data must outlive the run. Worker threads share the buffer
// without a lock because they just read it.
ParallelPieceHasher::SourceReader readerOf(const Bytes& data) {
  return [&data](std::size_t, std::int64_t offset, std::span<std::uint8_t> into) {
    ASSERT_LE(static_cast<std::size_t>(offset) + into.size(), data.size());
    std::memcpy(into.data(), data.data() + offset, into.size());
  };
}

// Pieces smaller and larger than a read slice, a short last piece, more threads than
// pieces: always the digests one thread gives, and the prefix only grows to the end.
TEST(ParallelPieceHasher, SameDigestsAsOneThread) {
  struct Case {
    std::size_t total, pieceLength, threads;
  };
  for (const Case& c : {Case{1, 16384, 8}, Case{40000, 16384, 3}, Case{5 * 16384, 16384, 8},
                        Case{3 * 1048576 + 77, 1048576, 8}, Case{2 * 786432 + 5, 786432, 2},
                        Case{600000, 65536, 1}}) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.pieceLength) + "/" + std::to_string(c.threads));
    const Bytes data = patterned(c.total);
    const auto geometry = geometryOf(c.total, c.pieceLength);
    ParallelPieceHasher hasher(c.threads, geometry);
    EXPECT_LE(hasher.threadCount(), static_cast<std::size_t>(geometry.pieceCount()));
    std::vector<std::size_t> prefixes;
    // The vector has no lock, so this relies on progress calls not overlapping. The empty last
    // argument is a stop token that can never ask for a stop.
    auto digests = hasher.run(readerOf(data), [&](std::size_t prefix) { prefixes.push_back(prefix); }, {});
    ASSERT_TRUE(digests.has_value());
    EXPECT_EQ(*digests, digestsOnOneThread(data, c.pieceLength));
    ASSERT_FALSE(prefixes.empty());
    EXPECT_TRUE(std::is_sorted(prefixes.begin(), prefixes.end()));
    // No two neighbours are equal, which together with the sorted order means each report is
    // strictly larger than the one before.
    EXPECT_EQ(std::adjacent_find(prefixes.begin(), prefixes.end()), prefixes.end());
    EXPECT_EQ(prefixes.back(), static_cast<std::size_t>(geometry.pieceCount()));
  }
}

// Two pieces fail: the earlier one names the error however the threads are timed.
TEST(ParallelPieceHasher, FirstFailureInPieceOrderIsRethrown) {
  const std::size_t pieceLength = 16384;
  const Bytes data = patterned(64 * pieceLength);
  ParallelPieceHasher hasher(8, geometryOf(data.size(), pieceLength));
  // The piece is worked out from the byte offset, so the failure depends on what is read and not
  // on which worker reads it.
  auto read = [&](std::size_t, std::int64_t offset, std::span<std::uint8_t> into) {
    const auto piece = static_cast<std::size_t>(offset) / pieceLength;
    if (piece == 9 || piece == 5) throw std::runtime_error("piece " + std::to_string(piece));
    std::memcpy(into.data(), data.data() + offset, into.size());
  };
  try {
    hasher.run(read, {}, {});
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "piece 5");
  }
}

TEST(ParallelPieceHasher, StopAndCallbackFailureEndTheWork) {
  const std::size_t pieceLength = 16384;
  const Bytes data = patterned(256 * pieceLength);
  const auto geometry = geometryOf(data.size(), pieceLength);

  // A stop asked for while the work runs: no digests, and the reads end early.
  std::stop_source stop;
  std::atomic<std::size_t> reads{0};
  auto counting = [&](std::size_t worker, std::int64_t offset, std::span<std::uint8_t> into) {
    // The counter is atomic because four workers share it, and exactly one of them sees the value
    // 3.
    if (++reads == 3) stop.request_stop();
    readerOf(data)(worker, offset, into);
  };
  ParallelPieceHasher hasher(4, geometry);
  EXPECT_FALSE(hasher.run(counting, {}, stop.get_token()).has_value());
  // There are 256 pieces and each needs at least one read, so a smaller count proves that some
  // were left unread.
  EXPECT_LT(reads.load(), 256u);

  // The callback's own failure comes out once the other threads have stopped.
  std::size_t calls = 0;
  auto failing = [&](std::size_t) {
    ++calls;
    throw std::logic_error("enough");
  };
  // Runs the same hasher again, so a stopped run must leave it usable.
  EXPECT_THROW(hasher.run(readerOf(data), failing, {}), std::logic_error);
  EXPECT_EQ(calls, 1u);
}

}  // namespace piecehashertest
}  // namespace zarn
