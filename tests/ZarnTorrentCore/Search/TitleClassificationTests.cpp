/*
 * Checks how a title alone is turned into a category and a short list of quality badges. Both
 * functions are run over tables of titles with their expected results, and a failing case prints
 * its title. The tables fix the precedence between keyword groups, the order and limit of badges,
 * and the results for empty titles.
 */
#include "ZarnTorrentCore/Search/TitleClassification.h"

#include <gtest/gtest.h>

namespace zarn::SearchResultParser {
namespace {

using Badges = std::vector<std::string>;

TEST(TitleClassificationTests, CategoryFromKeywordsInGroupOrder) {
  struct Case {
    const char* title;
    TorrentCategory expected;
  };
  const Case cases[] = {
      {"Ubuntu 24.04 Desktop amd64.iso", TorrentCategory::linuxISO},
      {"Arch Linux 2024.05.01", TorrentCategory::linuxISO},
      {"Some.Movie.2023.1080p.BluRay", TorrentCategory::movies},
      {"Album - Artist [FLAC]", TorrentCategory::music},
      {"LibreOffice 24.2 for macOS", TorrentCategory::software},
      {"Big Dataset of Things", TorrentCategory::documents},
      {"Readme", TorrentCategory::general},
      {"", TorrentCategory::general},
      // linuxISO is tested before movies: the first group with a hit decides.
      {"Debian Movie Night 1080p", TorrentCategory::linuxISO},
      {"FEDORA WORKSTATION", TorrentCategory::linuxISO},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inferCategory(c.title, TorrentCategory::general), c.expected) << c.title;
  }
}

// Only the fallback "general" lets the title be searched; a more specific one is returned
// unchanged, even when the title says otherwise.
TEST(TitleClassificationTests, FallbackOtherThanGeneralWinsWithoutLooking) {
  EXPECT_EQ(inferCategory("ubuntu 24.04", TorrentCategory::movies), TorrentCategory::movies);
  EXPECT_EQ(inferCategory("", TorrentCategory::games), TorrentCategory::games);
}

TEST(TitleClassificationTests, BadgesInTableOrderOfFirstHitAtMostFour) {
  struct Case {
    const char* title;
    Badges expected;
  };
  // The second title hits five badges: Dolby Vision comes first in the text, yet HDR leads because
  // the table decides the order, and FLAC, the fifth, is cut.
  const Case cases[] = {
      {"Movie.2160p.UHD.HDR10.x265", {"4K", "HDR", "HEVC"}},
      {"Dolby Vision HDR10 x265 AV1 FLAC", {"HDR", "DV", "HEVC", "AV1"}},
      {"Ubuntu 24.04 LTS amd64.iso", {"x64", "ISO", "LTS"}},
      {"Debian aarch64 netinst", {"ARM64"}},
      {"Concert 24bit flac", {"FLAC", "Hi-Res"}},
      {"Bare ISO image", {"ISO"}},
      {"ISO at the start has no leading space", {}},
      {"", {}},
      // Full case mapping: the "ﬂ" ligature upper-cases to "FL".
      {"Live ﬂac", {"FLAC"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractQualityBadges(c.title), c.expected) << c.title;
  }
}

}  // namespace
}  // namespace zarn::SearchResultParser
