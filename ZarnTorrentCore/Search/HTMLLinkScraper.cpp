#include "ZarnTorrentCore/Search/HTMLLinkScraper.h"

#include <functional>
#include <memory>
#include <unordered_set>

#include <unicode/regex.h>
#include <unicode/utext.h>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Foundation/URLReference.h"
#include "ZarnTorrentCore/Metadata/MagnetURI.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Search/SearchResultParser.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"

namespace zarn::SearchResultParser {
namespace {

constexpr const char* kMagnetExpression = R"(magnet:\?[^"'\s<>]+)";
// The torrent-link expression href=["']([^"']+\.torrent(?:\?[^"']*)?)["'] with one
// look-ahead added: a link ends at the first quote after href=, so requiring that quote
// up front changes no match, yet an unclosed run is given up in one scan instead of being
// backtracked once per ".torrent?" in it.
constexpr const char* kTorrentExpression = R"(href=["'](?=[^"']*+["'])([^"']+\.torrent(?:\?[^"']*)?)["'])";

// Compiled once; a compiled pattern is shared read-only between threads.
const icu::RegexPattern* compiled(const char* expression) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  icu::RegexPattern* pattern =
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), UREGEX_CASE_INSENSITIVE, parseError, status);
  if (U_FAILURE(status)) {
    delete pattern;
    return nullptr;
  }
  return pattern;
}

const icu::RegexPattern* magnetPattern() {
  static const std::unique_ptr<const icu::RegexPattern> pattern(compiled(kMagnetExpression));
  return pattern.get();
}

const icu::RegexPattern* torrentPattern() {
  static const std::unique_ptr<const icu::RegexPattern> pattern(compiled(kTorrentExpression));
  return pattern.get();
}

// Runs the pattern once over the UTF-8 text in place (no UTF-16 copy of the page) and
// hands each match of `group` over as a slice of the text, until `visit` says stop.
void forEachMatch(const icu::RegexPattern* pattern, std::string_view text, int group,
                  const std::function<bool(std::string_view)>& visit) {
  if (!pattern) return;  // an expression that does not compile gives no rows for its pass
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return;
  std::unique_ptr<UText, decltype(&utext_close)> owned(utext, &utext_close);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
  if (U_FAILURE(status) || !matcher) return;
  matcher->reset(utext);
  while (matcher->find(status) && U_SUCCESS(status)) {
    const std::int64_t start = matcher->start64(group, status);
    const std::int64_t end = matcher->end64(group, status);
    if (U_FAILURE(status) || start < 0 || end < start) continue;  // the group took no part
    if (!visit(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)))) return;
  }
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start);
  text = std::move(out);
}

std::optional<MagnetURI> parseMagnet(const std::string& link) {
  try {
    return MagnetURI::parse(link);
  } catch (const TorrentError&) {
    return std::nullopt;
  }
}

// The file name of a .torrent link without its last extension, "_" read as spaces.
std::string torrentLinkTitle(const std::string& link) {
  std::string name = link;
  if (auto path = urlPathComponentText(link)) {
    const auto slash = path->find_last_of('/');
    std::string last = slash == std::string::npos ? *path : path->substr(slash + 1);
    if (const auto dot = last.find_last_of('.'); dot != std::string::npos && dot > 0) last.resize(dot);
    if (!last.empty()) name = std::move(last);
  }
  auto decoded = percentDecode(name);
  if (!decoded) return "Torrent File";
  std::replace(decoded->begin(), decoded->end(), '_', ' ');
  return *decoded;
}

}  // namespace

std::string unescapeLinkEntities(std::string_view link) {
  std::string text(link);
  replaceAll(text, "&amp;", "&");
  replaceAll(text, "&quot;", "\"");
  replaceAll(text, "&#39;", "'");
  replaceAll(text, "&lt;", "<");
  replaceAll(text, "&gt;", ">");
  return text;
}

std::vector<DiscoverTorrentItem> parseHTMLMagnetAndTorrentLinks(std::string_view html, const std::string& baseURL,
                                                                const std::string& sourceID,
                                                                const std::string& sourceName,
                                                                TorrentCategory defaultCategory,
                                                                std::size_t maxRows) {
  std::vector<DiscoverTorrentItem> rows;
  if (maxRows == 0) return rows;
  std::unordered_set<std::string> seen;  // one set for both passes, compared after unescaping

  forEachMatch(magnetPattern(), html, 0, [&](std::string_view match) {
    std::string link = unescapeLinkEntities(match);
    if (!seen.insert(link).second) return true;
    auto magnet = parseMagnet(link);
    if (!magnet) return true;  // stays remembered: the same broken link is not parsed again
    const std::string hex = magnet->infoHash.hexString();
    std::string title = magnet->displayName ? trimWhitespaceAndNewlines(*magnet->displayName)
                                            : "Torrent " + hex.substr(0, 10);
    const auto category = inferCategory(title, defaultCategory);
    auto badges = extractQualityBadges(title);
    rows.emplace_back(DiscoverTorrentItem::Fields{
        .id = sourceID + "-" + hex,
        .title = std::move(title),
        .subtitle = sourceName,
        .category = category,
        .sizeDisplay = magnet->exactLength ? ZarnByteFormatter::format(*magnet->exactLength) : std::string("Magnet"),
        .sizeBytes = magnet->exactLength,
        .seeders = std::nullopt,
        .leechers = std::nullopt,
        .publishedAt = std::nullopt,
        .publishedDisplay = std::nullopt,
        .infoHashHex = hex,
        .source = sourceName,
        .sourceID = sourceID,
        .downloadURL = std::move(link),
        .isMagnet = true,
        .qualityBadges = std::move(badges)});
    return rows.size() < maxRows;
  });
  if (rows.size() >= maxRows) return rows;

  forEachMatch(torrentPattern(), html, 1, [&](std::string_view match) {
    std::string unescaped = unescapeLinkEntities(match);
    std::string link = resolveURLReference(baseURL, unescaped).value_or(unescaped);
    if (!asciiLowercased(link).starts_with("http")) return true;
    if (!seen.insert(link).second) return true;
    std::string title = torrentLinkTitle(link);
    const auto category = inferCategory(title, defaultCategory);
    auto badges = extractQualityBadges(title);
    auto infoHash = extractInfoHashHex(link);
    std::string id = sourceID + "-tor-" + textHashID(link);
    rows.emplace_back(DiscoverTorrentItem::Fields{
        .id = std::move(id),
        .title = std::move(title),
        .subtitle = sourceName,
        .category = category,
        .sizeDisplay = ".torrent",
        .sizeBytes = std::nullopt,
        .seeders = std::nullopt,
        .leechers = std::nullopt,
        .publishedAt = std::nullopt,
        .publishedDisplay = std::nullopt,
        .infoHashHex = std::move(infoHash),
        .source = sourceName,
        .sourceID = sourceID,
        .downloadURL = std::move(link),
        .isMagnet = false,
        .qualityBadges = std::move(badges)});
    return rows.size() < maxRows;
  });
  return rows;
}

}  // namespace zarn::SearchResultParser
