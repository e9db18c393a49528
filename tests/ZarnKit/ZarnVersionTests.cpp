/*
 * Pins how version numbers are parsed, compared, stepped and serialised, and how the app version
 * and the release history are read from a bundle. Tables of cases go through the optional and the
 * throwing entry points, and error kinds and message texts are compared exactly, so a change of
 * wording fails here. The release log tests write a JSON Lines file into a temporary Resources
 * folder, load it back and check filter, order and defaults. The last test picks localized texts
 * from a record built in memory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Versioning/ZarnAppVersion.h"
#include "ZarnKit/Versioning/ZarnReleaseLog.h"
#include "ZarnKit/Versioning/ZarnSemVer.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using K = ZarnVersionBumpKind;

TEST(ZarnSemVer, ParsesOnlyThreePlainNumbers) {
  struct Case {
    const char* text;
    std::optional<ZarnSemVer> expected;
  };
  // Outer whitespace, one v or V, leading zeros and a plus sign are accepted, but a space inside,
  // as in "1.2. 3", is not. The twenty-digit major does not fit an integer and must give nullopt,
  // not a wrapped number.
  const Case cases[] = {
      {"1.2.3", ZarnSemVer(1, 2, 3)},     {"v1.2.3", ZarnSemVer(1, 2, 3)},   {"V1.2.3", ZarnSemVer(1, 2, 3)},
      {" 1.2.3\n", ZarnSemVer(1, 2, 3)},  {"01.02.03", ZarnSemVer(1, 2, 3)}, {"+1.2.3", ZarnSemVer(1, 2, 3)},
      {"vv1.2.3", std::nullopt},          {"1.2", std::nullopt},             {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},             {"1.2.3-beta", std::nullopt},      {"1.2.3+42", std::nullopt},
      {"1.-2.3", std::nullopt},           {"a.b.c", std::nullopt},           {"1.2. 3", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ZarnSemVer::parsing(c.text), c.expected) << "\"" << c.text << "\"";

  try {
    // The throwing form quotes its input untrimmed, so both pairs of spaces must reappear in the
    // message.
    ZarnSemVer::parse("  1.2  ");
    FAIL() << "no error";
  } catch (const ZarnSemVerError& e) {
    EXPECT_EQ(e.kind(), ZarnSemVerError::Kind::invalidFormat);
    EXPECT_STREQ(e.what(), "Invalid SemVer 2.0.0 string: '  1.2  ' (expected MAJOR.MINOR.PATCH).");
  }
}

TEST(ZarnSemVer, OrdersBumpsAndClamps) {
  // A negative part is clamped to 0 instead of being rejected.
  EXPECT_EQ(ZarnSemVer(-3, 1, 2).description(), "0.1.2");
  // Parts compare as numbers from major down; text order would put 1.10.0 before 1.9.9.
  EXPECT_GT(ZarnSemVer(1, 10, 0), ZarnSemVer(1, 9, 9));
  EXPECT_GT(ZarnSemVer(2, 0, 0), ZarnSemVer(1, 99, 99));
  const ZarnSemVer v(1, 2, 3);
  EXPECT_EQ(v.bumped(K::minor), ZarnSemVer(1, 3, 0));
  EXPECT_EQ(v.bumped(K::major), ZarnSemVer(2, 0, 0));
  EXPECT_EQ(v.bumped(K::patch), ZarnSemVer(1, 2, 4));
  // A build bump leaves the three numbers as they are.
  EXPECT_EQ(v.bumped(K::build), v);

  EXPECT_EQ(ZarnSemVer::fromJSON(v.toJSON()), v);
  // A missing patch is an error, not a default of 0.
  EXPECT_THROW(ZarnSemVer::fromJSON(Json{{"major", 1}, {"minor", 2}}), JSONDecodeError);
  EXPECT_EQ(versionBumpKindFromRawValue("minor"), K::minor);
  EXPECT_EQ(versionBumpKindFromRawValue("Minor"), std::nullopt);
}

TEST(ZarnSemVer, AllowsOnlySingleStepTransitions) {
  using E = ZarnSemVerError::Kind;
  struct Case {
    ZarnSemVer to;
    K kind;
    std::optional<E> error;
  };
  const ZarnSemVer from(1, 2, 3);
  // From 1.2.3 a minor step must land on 1.3.0: 1.3.1 is refused because patch did not go back to
  // 0. A downgrade outranks a mismatch of kind, so 1.2.2 requested as build reports the downgrade.
  const Case cases[] = {
      {{1, 2, 4}, K::patch, std::nullopt},
      {{1, 3, 0}, K::minor, std::nullopt},
      {{2, 0, 0}, K::major, std::nullopt},
      {{1, 2, 3}, K::build, std::nullopt},
      {{1, 2, 5}, K::patch, E::multiStepJumpBlocked},
      {{1, 4, 0}, K::minor, E::multiStepJumpBlocked},
      {{3, 0, 0}, K::major, E::multiStepJumpBlocked},
      {{1, 3, 1}, K::minor, E::unexpectedBumpKind},
      {{2, 1, 0}, K::major, E::unexpectedBumpKind},
      {{1, 2, 4}, K::minor, E::unexpectedBumpKind},
      {{1, 2, 3}, K::patch, E::unexpectedBumpKind},
      {{1, 2, 2}, K::patch, E::downgradeNotAllowed},
      {{1, 2, 2}, K::build, E::downgradeNotAllowed},
  };
  for (const auto& c : cases) {
    try {
      ZarnSemVer::validateTransition(from, c.to, c.kind);
      EXPECT_FALSE(c.error) << "to " << c.to.description() << " as " << rawValue(c.kind);
    } catch (const ZarnSemVerError& e) {
      // An error in a case that expects none stops here, before the empty optional would be
      // dereferenced.
      ASSERT_TRUE(c.error) << e.what();
      EXPECT_EQ(e.kind(), *c.error) << e.what();
    }
  }
  auto message = [](auto f) {
    try {
      f();
    } catch (const ZarnSemVerError& e) {
      return std::string(e.what());
    }
    // Reached when nothing was thrown; the empty text then fails the comparison.
    return std::string();
  };
  EXPECT_EQ(message([&] { ZarnSemVer::validateTransition(from, {1, 2, 2}, K::patch); }),
            "Version downgrade blocked: 1.2.3 -> 1.2.2.");
  EXPECT_EQ(message([&] { ZarnSemVer::validateTransition(from, {1, 2, 5}, K::patch); }),
            "Multi-step version jump blocked by Halvorn policy: 1.2.3 -> 1.2.5. Only +1 increments are permitted.");
  EXPECT_EQ(message([&] { ZarnSemVer::validateTransition(from, {1, 2, 4}, K::minor); }),
            "Transition 1.2.3 -> 1.2.4 does not match requested 'minor' bump.");
}

TEST(ZarnAppVersion, ReadsTheBundleWithFallbacks) {
  ZarnBundle bundle;
  bundle.shortVersionString = " 2.1.0\n";
  // A blank value counts as absent, so the build falls back to 100, while the version above is
  // merely trimmed.
  bundle.bundleVersion = "  ";
  auto version = ZarnAppVersion::current(bundle, "1.0.0", "100");
  EXPECT_EQ(version, (ZarnAppVersion{"2.1.0", "100"}));
  EXPECT_EQ(version.tag(), "v2.1.0");
  EXPECT_EQ(version.detailedDisplay(), "v2.1.0 (100)");
  EXPECT_EQ(version.semVer(), ZarnSemVer(2, 1, 0));
  EXPECT_EQ(ZarnAppVersion::current(ZarnBundle{}, "1.0.0", "7"), (ZarnAppVersion{"1.0.0", "7"}));
  // The program's own values come from the build.
  EXPECT_TRUE(ZarnAppVersion::current().semVer().has_value());
}

// SetUp makes the Resources folder first because an ofstream does not create missing directories,
// and write would then store nothing without an error.
class ZarnReleaseLogFile : public ::testing::Test {
 protected:
  void write(const std::string& text) { std::ofstream(dir / "Resources/release-log.jsonl") << text; }
  test::TempDir dir;
  void SetUp() override { std::filesystem::create_directories(dir / "Resources"); }
};

// Two of the four records come back. The app name matches in any letter case, the blank line is
// skipped, and the record whose toBuild is the string "7" is dropped without spoiling its
// neighbours. A null summary is accepted.
TEST_F(ZarnReleaseLogFile, ReadsLinesNewestFirstWithDefaults) {
  write(R"({"timestamp":"2026-01-02T10:00:00Z","app":"ZarnTorrent"})"
        "\n\n"
        R"({"timestamp":"2026-01-03T10:00:00Z","app":"zarntorrent","toBuild":"7"})"
        "\n"
        R"({"timestamp":"2026-01-04T10:00:00Z","app":"Other","toVersion":"1.1.0"})"
        "\n"
        R"({"timestamp":"2026-01-05T10:00:00Z","app":"ZARNTORRENT","toVersion":"1.2.0","toBuild":120,"summary":null})");
  auto records = ZarnReleaseLogReader::load(dir / "Resources/release-log.jsonl", "ZarnTorrent");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].toVersion, "1.2.0");
  EXPECT_EQ(records[0].id(), "2026-01-05T10:00:00Z-ZARNTORRENT-1.2.0-120");
  const auto& first = records[1];
  // The oldest line holds just a timestamp and an app, so the values checked from here are the
  // defaults.
  EXPECT_EQ(first.fromVersion, "0.0.0");
  EXPECT_EQ(first.toVersion, "1.0.0");
  EXPECT_EQ(first.fromBuild, 0);
  EXPECT_EQ(first.toBuild, 100);
  EXPECT_EQ(first.bumpKind, "patch");
  EXPECT_EQ(first.section, "Changed");
  EXPECT_EQ(first.summary, "");
  EXPECT_TRUE(first.details.empty());
  EXPECT_EQ(first.shortDate(), "2026-01-02");

  // Without a filter the Other record joins in: 3 of 4, since the one with the text build stays
  // out.
  EXPECT_EQ(ZarnReleaseLogReader::load(dir / "Resources/release-log.jsonl", std::nullopt).size(), 3u);
  ZarnBundle bundle;
  bundle.resourcesDirectory = dir / "Resources";
  EXPECT_EQ(ZarnReleaseLogReader::loadBundled("zarntorrent", bundle).size(), 2u);
  // The log now lies one folder below the resources directory and is not found, which gives an
  // empty list, not an error.
  bundle.resourcesDirectory = dir.path();
  EXPECT_TRUE(ZarnReleaseLogReader::loadBundled("zarntorrent", bundle).empty());
  EXPECT_TRUE(ZarnReleaseLogReader::load(dir / "missing.jsonl", std::nullopt).empty());

  auto again = ZarnReleaseLogRecord::fromJSON(first.toJSON());
  EXPECT_EQ(again, first);
  // Defaulted fields are written too: two keys were read, 13 are written.
  EXPECT_EQ(first.toJSON().size(), 13u);
}

TEST(ZarnReleaseLogRecord, PicksLocalizedTexts) {
  ZarnReleaseLogRecord r;
  r.summary = "Plain";
  // European Portuguese borrows the pt-BR text, and the empty Turkish text counts as missing,
  // which leads to English.
  r.summaryI18n = {{"pt-BR", "Resumo"}, {"en", "English summary"}, {"tr", ""}};
  r.details = {"d"};
  // Traditional Chinese borrows the zh-Hans list. The empty German list finds no English entry to
  // turn to, so the plain details answer.
  r.detailsI18n = {{"zh-Hans", {"简"}}, {"de", {}}};
  EXPECT_EQ(r.localizedSummary(ZarnLanguage::ptPT), "Resumo");
  EXPECT_EQ(r.localizedSummary(ZarnLanguage::tr), "English summary");
  EXPECT_EQ(r.localizedDetails(ZarnLanguage::zhHant), std::vector<std::string>{"简"});
  EXPECT_EQ(r.localizedDetails(ZarnLanguage::de), std::vector<std::string>{"d"});
  r.summaryI18n.clear();
  EXPECT_EQ(r.localizedSummary(ZarnLanguage::ja), "Plain");
}

}  // namespace
}  // namespace zarn
