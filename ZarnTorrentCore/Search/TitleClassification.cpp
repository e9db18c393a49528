/*
 * Guesses a category and quality badges from a title by substring search in fixed tables. The
 * title's case is folded first, so category keywords must be written in lower case and badge
 * needles in upper case. Table order settles conflicts in both.
 */
#include "ZarnTorrentCore/Search/TitleClassification.h"

#include <algorithm>
#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ZarnKit/Foundation/Unicode.h"

namespace zarn::SearchResultParser {
namespace {

struct CategoryKeywords {
  TorrentCategory category;
  std::array<std::string_view, 8> keywords;  // unused slots stay empty
};

// The first group with a hit wins: a title holding both "ubuntu" and "1080p" is linuxISO, whatever
// the order of the words.
constexpr std::array kCategoryKeywords = {
    CategoryKeywords{TorrentCategory::linuxISO,
                     {".iso", "ubuntu", "debian", "fedora", "arch linux", "freebsd", "linux"}},
    CategoryKeywords{TorrentCategory::movies,
                     {"1080p", "2160p", "720p", "bluray", "webrip", ".mkv", ".mp4", "movie"}},
    CategoryKeywords{TorrentCategory::music, {"flac", "mp3", "320kbps", "album", "soundtrack"}},
    CategoryKeywords{TorrentCategory::documents, {"pdf", "epub", "ebook", "dataset", "corpus"}},
    CategoryKeywords{TorrentCategory::software, {"macos", ".dmg", "software", "libreoffice"}},
};

// Several needles may share a badge: "2160p HDR10 x265" gives 4K, HDR, HEVC, with the later "HDR"
// hit dropped as a duplicate. Keep the array size equal to the row count, because a spare slot
// would be an empty needle, which is found in every title.
constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kQualityBadges = {{
    {"2160P", "4K"},   {"4K", "4K"},       {"UHD", "4K"},     {"1080P", "1080p"},      {"720P", "720p"},
    {"HDR10", "HDR"},  {"DOLBY VISION", "DV"}, {"HDR", "HDR"}, {"X265", "HEVC"},       {"H265", "HEVC"},
    {"H.265", "HEVC"}, {"HEVC", "HEVC"},   {"AV1", "AV1"},    {"FLAC", "FLAC"},        {"24BIT", "Hi-Res"},
    {"ARM64", "ARM64"}, {"AARCH64", "ARM64"}, {"AMD64", "x64"}, {"X86_64", "x64"},     {".ISO", "ISO"},
    {" ISO", "ISO"},   {"LTS", "LTS"},
}};

constexpr std::size_t kMaxBadges = 4;

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// ASCII-only text maps the same under every case rule; most titles and names take this path.
std::string unicodeUppercased(std::string_view text) {
  if (isASCII(text)) return asciiUppercased(text);
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  std::string out;
  // The root locale makes the result independent of the system's language; Turkish rules would
  // turn ".iso" into ".İSO" and miss the ISO needle.
  u.toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

TorrentCategory inferCategory(std::string_view title, TorrentCategory fallback) {
  if (fallback != TorrentCategory::general) return fallback;
  const std::string lower = unicodeLowercased(title);
  for (const auto& group : kCategoryKeywords) {
    for (std::string_view keyword : group.keywords) {
      // An empty keyword is found in any string, so without this test the first group's unused
      // slot would claim every title.
      if (!keyword.empty() && lower.find(keyword) != std::string::npos) return group.category;
    }
  }
  return TorrentCategory::general;
}

std::vector<std::string> extractQualityBadges(std::string_view title) {
  const std::string upper = unicodeUppercased(title);
  std::vector<std::string> badges;
  for (const auto& [needle, badge] : kQualityBadges) {
    // Once four badges are found the later rows are not tried, so needles near the end of the
    // table lose out first.
    if (badges.size() >= kMaxBadges) break;
    if (upper.find(needle) == std::string::npos) continue;
    if (std::find(badges.begin(), badges.end(), badge) == badges.end()) badges.emplace_back(badge);
  }
  return badges;
}

}  // namespace zarn::SearchResultParser
