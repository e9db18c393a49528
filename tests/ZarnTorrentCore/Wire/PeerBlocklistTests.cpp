/*
 * Exercises PeerBlocklist from text parsing up to live answers. The first tests call its static
 * parse and merge functions and normalizedPeerHost directly. The fixture tests build a list per
 * test and drive it through awaited calls: rules or bans go in, isBlocked or areBlocked answers,
 * and summary reports rule count, ban count and blocked attempts. Each blocked answer raises that
 * last total, so the order and number of queries before a summary check matter.
 */
#include "ZarnTorrentCore/Wire/PeerBlocklist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

// Dereferences the parse result unchecked, so pass only well-formed IPv4 literals; malformed input
// belongs in the parser cases below.
std::uint32_t ip(const char* text) { return *PeerBlocklist::parseIPv4(text); }

struct LineCase {
  std::string line;
  std::optional<IPv4BlockRange> expected;  // nullopt: the line gives no rule
};

TEST(PeerBlocklistParse, EachLineForm) {
  const std::vector<LineCase> cases = {
      {"Some Org:1.2.3.0 - 1.2.3.255", IPv4BlockRange(ip("1.2.3.0"), ip("1.2.3.255"), "Some Org")},
      {"a:b:1.2.3.4-1.2.3.9", IPv4BlockRange(ip("1.2.3.4"), ip("1.2.3.9"), "a:b")},
      {"  Tabbed\t:\t5.5.5.5-5.5.5.6  ", IPv4BlockRange(ip("5.5.5.5"), ip("5.5.5.6"), "Tabbed")},
      {"10.0.0.9-10.0.0.1", IPv4BlockRange(ip("10.0.0.1"), ip("10.0.0.9"), "")},
      {"192.168.0.0/16", IPv4BlockRange(ip("192.168.0.0"), ip("192.168.255.255"), "192.168.0.0/16")},
      {"192.168.1.77/24", IPv4BlockRange(ip("192.168.1.0"), ip("192.168.1.255"), "192.168.1.77/24")},
      {"0.0.0.0/0", IPv4BlockRange(0, 0xFFFFFFFFu, "0.0.0.0/0")},
      {"8.8.8.8/32", IPv4BlockRange(ip("8.8.8.8"), ip("8.8.8.8"), "8.8.8.8/32")},
      {"1.2.3.4", IPv4BlockRange(ip("1.2.3.4"), ip("1.2.3.4"), "")},
      {"10.0.0.0/33", std::nullopt},
      {"10.0.0.0/", std::nullopt},
      {"/8", std::nullopt},
      {"10.0.0.0/-1", std::nullopt},
      {"label:1.2.3.4", std::nullopt},
      {"label:10.0.0.0/8", std::nullopt},
      {"::1", std::nullopt},
      {"::ffff:1.2.3.4", std::nullopt},
      {"example.com", std::nullopt},
      {"1.2.3.4-", std::nullopt},
      {"1.2.3.4-1.2.3.5-1.2.3.6", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"# 1.2.3.4", std::nullopt},
      {"// 1.2.3.4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto ranges = PeerBlocklist::parseRules(c.line);
    if (!c.expected) {
      EXPECT_TRUE(ranges.empty());
    } else {
      // Must stop the test here on a mismatch, because the next line indexes the first element.
      ASSERT_EQ(ranges.size(), 1u);
      EXPECT_EQ(ranges[0], *c.expected);
    }
  }
}

TEST(PeerBlocklistParse, EveryLineBreakSplitsAndBlankLinesAreSkipped) {
  // The literal is cut after each UTF-8 separator because a hex escape would otherwise swallow the
  // digits that follow it. The nine addresses skip every second value, so no two of them touch.
  const std::string text =
      "1.0.0.1\n1.0.0.3\r1.0.0.5\r\n1.0.0.7\v1.0.0.9\f1.0.0.11\xC2\x85" "1.0.0.13\xE2\x80\xA8" "1.0.0.15\xE2\x80\xA9" "1.0.0.17\n\n\n   \n";
  EXPECT_EQ(PeerBlocklist::parseRules(text).size(), 9u);
}

TEST(PeerBlocklistMerge, TouchingOverlappingAndNestedRanges) {
  using R = IPv4BlockRange;
  EXPECT_TRUE(PeerBlocklist::mergeRanges({}).empty());
  EXPECT_EQ(PeerBlocklist::mergeRanges({R(ip("1.0.0.10"), ip("1.0.0.20"), "b"), R(ip("1.0.0.0"), ip("1.0.0.9"), "a")}),
            (std::vector<R>{R(ip("1.0.0.0"), ip("1.0.0.20"), "a")}));
  EXPECT_EQ(PeerBlocklist::mergeRanges({R(ip("1.0.0.0"), ip("1.0.0.9")), R(ip("1.0.0.11"), ip("1.0.0.20"))}).size(), 2u);
  EXPECT_EQ(PeerBlocklist::mergeRanges({R(ip("1.0.0.0"), ip("1.0.0.100"), "outer"), R(ip("1.0.0.5"), ip("1.0.0.6"), "inner")}),
            (std::vector<R>{R(ip("1.0.0.0"), ip("1.0.0.100"), "outer")}));
  // The top of the address space must not wrap around when checking adjacency.
  EXPECT_EQ(PeerBlocklist::mergeRanges({R(0, 0xFFFFFFFFu), R(0xFFFFFFF0u, 0xFFFFFFFFu), R(5, 6)}),
            (std::vector<R>{R(0, 0xFFFFFFFFu)}));
  // In 32 bits 0xFFFFFFFF + 1 is 0, so a plain end-plus-one test would wrongly join the top range
  // to address 0.
  EXPECT_EQ(PeerBlocklist::mergeRanges({R(0xFFFFFF00u, 0xFFFFFFFFu), R(0, 0)}).size(), 2u);
}

TEST(PeerBlocklistMapped, NormalisesOnlyMappedAddresses) {
  EXPECT_EQ(normalizedPeerHost("::ffff:10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(normalizedPeerHost("::FFFF:10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(normalizedPeerHost("[::ffff:10.1.2.3]"), "10.1.2.3");
  // The same address in hex groups: a01 gives bytes 10 and 1, 203 gives 2 and 3.
  EXPECT_EQ(normalizedPeerHost("::ffff:a01:203"), "10.1.2.3");
  EXPECT_EQ(normalizedPeerHost("10.1.2.3"), "10.1.2.3");
  EXPECT_EQ(normalizedPeerHost("::1"), "::1");
  EXPECT_EQ(normalizedPeerHost("2001:db8::1"), "2001:db8::1");
  EXPECT_EQ(normalizedPeerHost("peer.example"), "peer.example");
}

class PeerBlocklistTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(Task<T> task) {
    return test::runAwaitable(std::move(task));
  }
  // Built anew for each test, so rules, bans, strikes and counters start at zero.
  PeerBlocklist list{test::sharedTestContext().get_executor()};
};

TEST_F(PeerBlocklistTest, ChecksRangesBothFamiliesAndCountsAttempts) {
  EXPECT_EQ(run(list.loadRulesFromText("Bad:1.2.3.0-1.2.3.255\n10.0.0.0/8\n99.99.99.99\n50.0.0.0-50.0.0.10\n")), 4);
  struct Check {
    std::string host;
    bool blocked;
  };
  // Probes both ends of a range and the addresses just outside it, plus mapped forms with and
  // without brackets. Seven entries are blocked.
  const std::vector<Check> checks = {
      {"1.2.3.0", true},     {"1.2.3.255", true},          {"1.2.4.0", false},       {"1.2.2.255", false},
      {"10.200.3.4", true},  {"11.0.0.0", false},          {"99.99.99.99", true},    {"99.99.99.98", false},
      {"50.0.0.5", true},    {"0.0.0.0", false},           {"255.255.255.255", false}, {"::ffff:10.9.9.9", true},
      {"[::ffff:1.2.3.7]", true}, {"::ffff:11.0.0.1", false}, {"::1", false},       {"not-an-address", false},
  };
  std::int64_t expectedAttempts = 0;
  std::vector<std::string> hosts;
  std::vector<bool> expected;
  for (const auto& c : checks) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(run(list.isBlocked(c.host)), c.blocked);
    // Adds 1 only for a blocked host; allowed queries leave the attempt count alone.
    expectedAttempts += c.blocked;
    hosts.push_back(c.host);
    expected.push_back(c.blocked);
  }
  EXPECT_EQ(run(list.summary()), (PeerBlocklist::Summary{4, 0, expectedAttempts}));
  // The same answers for the whole list in one call, counted the same way.
  EXPECT_EQ(run(list.areBlocked(hosts)), expected);
  // The batch call counts per blocked host, not per call, so seven attempts become fourteen.
  EXPECT_EQ(run(list.summary()), (PeerBlocklist::Summary{4, 0, 2 * expectedAttempts}));
  EXPECT_TRUE(run(list.areBlocked({})).empty());
}

TEST_F(PeerBlocklistTest, NoValidLineLeavesListEmpty) {
  EXPECT_EQ(run(list.loadRulesFromText("# nothing\n::1\nlabel:1.2.3.4\n")), 0);
  EXPECT_FALSE(run(list.isBlocked("1.2.3.4")));
  run(list.banHost("1.2.3.4", "manual"));
  EXPECT_TRUE(run(list.isBlocked("1.2.3.4")));
}

TEST_F(PeerBlocklistTest, BansAreExactTextAndCount) {
  run(list.banHost("2001:db8::7", "manual"));
  EXPECT_TRUE(run(list.isBlocked("2001:db8::7")));
  EXPECT_FALSE(run(list.isBlocked("2001:db8::8")));
  // A mapped peer and its plain IPv4 form are one host for bans.
  run(list.banHost("::ffff:7.7.7.7", "manual"));
  EXPECT_TRUE(run(list.isBlocked("7.7.7.7")));
  // Two bans and two hits; the miss on 2001:db8::8 is not counted.
  EXPECT_EQ(run(list.summary()), (PeerBlocklist::Summary{0, 2, 2}));
  run(list.clearBannedHosts());
  EXPECT_FALSE(run(list.isBlocked("2001:db8::7")));
  // Clearing removes bans but keeps the attempt total at 2.
  EXPECT_EQ(run(list.summary()), (PeerBlocklist::Summary{0, 0, 2}));
}

TEST_F(PeerBlocklistTest, StrikesBanAtThresholdAndRestartAfterClear) {
  EXPECT_FALSE(run(list.recordHashFailureStrike("5.6.7.8", 3)));
  // The mapped form adds to the same strike counter, so the next plain-address strike is the third
  // and reaches the threshold.
  EXPECT_FALSE(run(list.recordHashFailureStrike("::ffff:5.6.7.8", 3)));
  EXPECT_FALSE(run(list.isBlocked("5.6.7.8")));
  EXPECT_TRUE(run(list.recordHashFailureStrike("5.6.7.8", 3)));
  EXPECT_TRUE(run(list.isBlocked("5.6.7.8")));
  // A strike past the threshold still returns true, and the host remains a single ban.
  EXPECT_TRUE(run(list.recordHashFailureStrike("5.6.7.8", 3)));
  EXPECT_EQ(run(list.summary()).bannedCount, 1);
  run(list.clearBannedHosts());
  EXPECT_FALSE(run(list.isBlocked("5.6.7.8")));
  // Clearing bans also forgets strikes: a leftover count would make this first strike return true.
  EXPECT_FALSE(run(list.recordHashFailureStrike("5.6.7.8", 3)));
  EXPECT_FALSE(run(list.recordHashFailureStrike("5.6.7.8", 3)));
  EXPECT_TRUE(run(list.recordHashFailureStrike("5.6.7.8", 3)));
}

TEST_F(PeerBlocklistTest, FileLoadFailuresKeepEarlierRules) {
  test::TempHome home;
  const auto good = home.path() / "rules.p2p";
  writeFileAtomically(good, "Net:20.0.0.0-20.0.0.255\n# note\n30.0.0.0/24\n");
  EXPECT_EQ(run(list.loadRulesFromFile(good)), 2);

  const auto notText = home.path() / "binary.p2p";
  writeFileAtomically(notText, std::string("40.0.0.1\n\xFF\xFE\n", 11));
  const auto unreadable = home.path() / "locked.p2p";
  writeFileAtomically(unreadable, "40.0.0.1\n");
  ::chmod(unreadable.c_str(), 0);
  // The last entry is the directory itself, which exists but cannot be read as a file.
  std::vector<std::filesystem::path> failing = {home.path() / "missing.p2p", notText, home.path()};
  if (::geteuid() != 0) failing.push_back(unreadable);  // root reads it anyway
  for (const auto& path : failing) {
    SCOPED_TRACE(path.string());
    EXPECT_THROW(run(list.loadRulesFromFile(path)), TorrentError);
  }
  EXPECT_TRUE(run(list.isBlocked("20.0.0.9")));
  EXPECT_TRUE(run(list.isBlocked("30.0.0.200")));
  EXPECT_FALSE(run(list.isBlocked("40.0.0.1")));
  EXPECT_EQ(run(list.summary()).ruleCount, 2);
}

}  // namespace
}  // namespace zarn
