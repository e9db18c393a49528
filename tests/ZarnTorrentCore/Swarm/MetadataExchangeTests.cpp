// The metadata exchange of a magnet link on its own: pieces served from our
// metadata, and what a hash failure does to the senders.

#include "ZarnTorrentCore/Swarm/MetadataExchange.h"

#include <gtest/gtest.h>

#include <limits>

namespace zarn {
namespace {

constexpr std::int64_t kPiece = MetadataAssembler::pieceSize;

Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

Bytes part(const Bytes& raw, std::int64_t piece) {
  const auto begin = std::min<std::size_t>(raw.size(), static_cast<std::size_t>(piece * kPiece));
  const auto end = std::min<std::size_t>(raw.size(), begin + static_cast<std::size_t>(kPiece));
  return Bytes(raw.begin() + static_cast<std::ptrdiff_t>(begin), raw.begin() + static_cast<std::ptrdiff_t>(end));
}

TEST(MetadataExchange, SlicesOfOurOwnMetadata) {
  const auto raw = pattern(40000);
  struct Case {
    std::int64_t piece;
    std::optional<std::size_t> length;
  };
  const Case cases[] = {
      {0, 16384}, {1, 16384}, {2, 7232}, {3, std::nullopt}, {-1, std::nullopt},
      // A remote's piece number times 16 KiB must not wrap round into the dictionary.
      {std::numeric_limits<std::int64_t>::max() / 2, std::nullopt},
  };
  for (const auto& c : cases) {
    auto slice = MetadataExchange::slice(raw, c.piece);
    ASSERT_EQ(slice.has_value(), c.length.has_value()) << c.piece;
    if (!slice) continue;
    EXPECT_EQ(slice->first, 40000);
    EXPECT_EQ(slice->second, part(raw, c.piece)) << c.piece;
    EXPECT_EQ(slice->second.size(), *c.length);
  }
  // A dictionary of exactly one piece has no second one.
  EXPECT_FALSE(MetadataExchange::slice(pattern(16384), 1));
  EXPECT_FALSE(MetadataExchange::slice(Bytes{}, 0));
}

TEST(MetadataExchange, HashFailureDropsALoneSenderOrTurnsToOneSourceAtATime) {
  const auto raw = pattern(40000);
  const auto hash = InfoHash::sha1(raw);
  const auto none = [](const std::string&) { return true; };
  const MonoTime t0{};

  // A good dictionary from two peers assembles.
  MetadataExchange good;
  EXPECT_EQ(good.offer("A", 40000, t0, none), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_FALSE(good.deliver("A", 0, 40000, part(raw, 0), t0, hash).metadata);
  EXPECT_FALSE(good.deliver("B", 2, 40000, part(raw, 2), t0, hash).metadata);
  auto done = good.deliver("A", 1, 40000, part(raw, 1), t0, hash);
  ASSERT_TRUE(done.metadata);
  EXPECT_EQ(*done.metadata, raw);
  EXPECT_FALSE(done.hashMismatch);

  // One sender of a bad dictionary is dropped for good.
  MetadataExchange lone;
  auto wrong = raw;
  wrong[100] ^= 1;
  MetadataExchange::Delivery last;
  for (std::int64_t i = 0; i < 3; ++i) last = lone.deliver("bad", i, 40000, part(wrong, i), t0, hash);
  EXPECT_TRUE(last.hashMismatch);
  EXPECT_EQ(last.dropped, std::set<std::string>{"bad"});
  EXPECT_TRUE(lone.isDropped("bad"));
  EXPECT_TRUE(lone.offer("bad", 40000, t0, none).empty());
  EXPECT_EQ(lone.assembler().totalSize, 0);

  // Two senders: nobody is blamed, and one peer supplies the next round.
  MetadataExchange mixed;
  mixed.deliver("one", 0, 40000, part(wrong, 0), t0, hash);
  mixed.deliver("two", 1, 40000, part(wrong, 1), t0, hash);
  last = mixed.deliver("two", 2, 40000, part(wrong, 2), t0, hash);
  EXPECT_TRUE(last.hashMismatch);
  EXPECT_TRUE(last.dropped.empty());
  EXPECT_TRUE(mixed.isSingleSource());
  EXPECT_EQ(mixed.offer("two", 40000, t0, none), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_TRUE(mixed.offer("one", 40000, t0, none).empty());
  // The source stalls: after the stall time the next peer takes over.
  EXPECT_EQ(mixed.offer("one", 40000, t0 + MetadataExchange::sourceStall, none), (std::vector<std::int64_t>{0, 1, 2}));
  for (std::int64_t i = 0; i < 3; ++i) last = mixed.deliver("one", i, 40000, part(raw, i), t0, hash);
  ASSERT_TRUE(last.metadata);
  EXPECT_EQ(*last.metadata, raw);
}

}  // namespace
}  // namespace zarn
