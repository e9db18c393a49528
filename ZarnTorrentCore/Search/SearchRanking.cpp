/*
 * Merges duplicate rows, filters them, scores them against the query and sorts them.
 * rankFilterAndDeduplicate drives the steps in that order: duplicateKey finds the rows to join,
 * mergeDuplicateRows joins them, passesFilters and score judge the result, and sortRanked orders
 * it. Between the steps rows travel as pointers into the input or into a local store of merged
 * rows, so both must stay alive until the output is copied.
 */
#include "ZarnTorrentCore/Search/SearchRanking.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnNameOrder.h"
#include "ZarnTorrentCore/Search/SearchResultParser.h"
#include "ZarnTorrentCore/Search/StableMergeSort.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"

namespace zarn::SearchResultParser {
namespace {

// Relevance scores no further apart than this count as equal, and the seeder count decides between
// them.
constexpr double kTieTolerance = 0.5;

// An unknown count becomes -1 so that it ranks below a reported 0.
std::int64_t seedersOrMinusOne(const DiscoverTorrentItem& item) { return item.seeders().value_or(-1); }

// The result is unknown only if both counts are: nothing and 0 give 0, nothing and 7 give 7.
std::optional<std::int64_t> largerCount(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) {
  if (!a && !b) return std::nullopt;
  return std::max(a.value_or(-1), b.value_or(-1));
}

// Combining marks belong to neither group, so an accent stored as a separate code point ends a
// word in queryTokens.
bool isLetterOrNumber(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The lower-cased query cut at everything that is neither a letter nor a number; pieces
// of two characters or more, repeats kept.
std::vector<std::string> queryTokens(const std::string& lowerQuery) {
  // For example, "ubuntu 24.04 x" gives "ubuntu", "24" and "04"; the single "x" is dropped.
  std::vector<std::string> tokens;
  std::string piece;
  std::size_t pieceLength = 0;
  auto flush = [&] {
    // pieceLength counts code points, not bytes, so a lone "é" is still too short although it
    // takes two bytes in UTF-8.
    if (pieceLength >= 2) tokens.push_back(piece);
    piece.clear();
    pieceLength = 0;
  };
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(lowerQuery.data());
  const auto length = static_cast<std::int32_t>(lowerQuery.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT moves i past the character and yields a negative value for malformed UTF-8, which
    // acts as a separator here.
    if (c >= 0 && isLetterOrNumber(c)) {
      piece.append(lowerQuery, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
      ++pieceLength;
    } else {
      flush();
    }
  }
  flush();
  return tokens;
}

struct QueryTerms {
  std::string whole;                // trimmed and lower-cased
  std::vector<std::string> tokens;  // from the untrimmed lower-cased query
};

QueryTerms queryTerms(const std::string& query) {
  const std::string lower = unicodeLowercased(query);
  return {unicodeLowercased(trimWhitespaceAndNewlines(query)), queryTokens(lower)};
}

// Take the query "ubuntu 24.04", the title "Ubuntu Desktop 24.04" and 99 seeders. The whole query
// is not in the title (0), all three tokens are (35), and 10 * log10(100) adds 20, so the score is
// 55.
double score(const DiscoverTorrentItem& item, const QueryTerms& terms) {
  double total = 0;
  const std::string title = unicodeLowercased(item.title());
  if (!terms.whole.empty() && title.find(terms.whole) != std::string::npos) total += 40;
  if (!terms.tokens.empty()) {
    std::size_t matched = 0;
    // Tokens are found anywhere in the title, even inside longer words, and a word repeated in the
    // query counts each time.
    for (const auto& token : terms.tokens) matched += title.find(token) != std::string::npos ? 1 : 0;
    total += 35.0 * static_cast<double>(matched) / static_cast<double>(terms.tokens.size());
  }
  // Unknown counts and counts below 1 add nothing, which also keeps the logarithm's argument
  // positive. The cap of 25 is reached from 316 seeders on.
  if (const auto seeders = item.seeders(); seeders && *seeders >= 1) {
    // In floating point, so the largest count cannot overflow on the +1.
    total += std::min(10.0 * std::log10(static_cast<double>(*seeders) + 1.0), 25.0);
  }
  return total;
}

// A row must pass each filter that is set. lowerQuality has to arrive lower-cased, since it is
// compared with lower-cased badges and titles.
bool passesFilters(const DiscoverTorrentItem& item, const DynamicSearchRequest& request,
                   const std::optional<std::string>& lowerQuality) {
  if (request.category && *request.category != item.category()) return false;
  if (request.magnetOnly && !item.isMagnet()) return false;
  // A minimum below 1 switches this filter off, so rows with an unknown count survive; from 1
  // upwards they are dropped.
  if (request.minSeeders >= 1 && !(item.seeders() && *item.seeders() >= request.minSeeders)) return false;
  if (lowerQuality) {
    const auto& q = *lowerQuality;
    const bool badgeMatches = std::any_of(item.qualityBadges().begin(), item.qualityBadges().end(),
                                          [&](const std::string& badge) { return unicodeLowercased(badge) == q; });
    // The badge must equal the wanted quality, but the title need only contain it, so a row
    // without badges can still qualify.
    if (!badgeMatches && unicodeLowercased(item.title()).find(q) == std::string::npos) return false;
  }
  return true;
}

// One kept row during sorting: the row itself stays where it is.
struct Ranked {
  // Not owned: it points into the caller's rows or the merged rows of rankFilterAndDeduplicate.
  const DiscoverTorrentItem* item = nullptr;
  double score = 0;
  std::string collationKey;  // only for the title order
};

void sortRanked(std::vector<Ranked>& ranked, SearchSortOrder order) {
  switch (order) {
    case SearchSortOrder::relevance:
      // The tolerance makes this order non-transitive: 10.0 ties with 10.4 and 10.4 with 10.8, yet
      // 10.8 beats 10.0. std::sort and std::stable_sort require a strict weak ordering, so neither
      // may replace this sort while the tolerance stays.
      stableMergeSort(ranked, [](const Ranked& a, const Ranked& b) {
        if (std::fabs(a.score - b.score) > kTieTolerance) return a.score > b.score;
        return seedersOrMinusOne(*a.item) > seedersOrMinusOne(*b.item);
      });
      return;
    case SearchSortOrder::seeders:
      stableMergeSort(ranked, [](const Ranked& a, const Ranked& b) {
        return seedersOrMinusOne(*a.item) > seedersOrMinusOne(*b.item);
      });
      return;
    case SearchSortOrder::sizeDesc:
      stableMergeSort(ranked, [](const Ranked& a, const Ranked& b) {
        return a.item->sizeBytes().value_or(-1) > b.item->sizeBytes().value_or(-1);
      });
      return;
    case SearchSortOrder::sizeAsc:
      stableMergeSort(ranked, [](const Ranked& a, const Ranked& b) {
        constexpr auto kLast = std::numeric_limits<std::int64_t>::max();
        return a.item->sizeBytes().value_or(kLast) < b.item->sizeBytes().value_or(kLast);
      });
      return;
    case SearchSortOrder::newest:
      stableMergeSort(ranked, [](const Ranked& a, const Ranked& b) {
        // Undated rows count as the earliest possible date and so end up last.
        return a.item->publishedAt().value_or(Date::min()) > b.item->publishedAt().value_or(Date::min());
      });
      return;
    case SearchSortOrder::title: {
      // The user's locale, letter case ignored, accents kept apart.
      const ZarnNameOrder names;
      // Each key is built once per row here, as the comparison runs many times per row.
      for (auto& r : ranked) r.collationKey = names.sortKey(r.item->title());
      stableMergeSort(ranked, [](const Ranked& a, const Ranked& b) { return a.collationKey < b.collationKey; });
      return;
    }
  }
}

}  // namespace

// The prefixes keep the two kinds of key apart, so a link can never equal a hash. A hash that is
// blank after trimming falls through to the link.
std::string duplicateKey(const DiscoverTorrentItem& item) {
  if (item.infoHashHex()) {
    std::string hash = unicodeLowercased(trimWhitespaceAndNewlines(*item.infoHashHex()));
    if (!hash.empty()) return "hash:" + hash;
  }
  std::string url = unicodeLowercased(trimWhitespaceAndNewlines(item.downloadURL()));
  while (!url.empty() && url.back() == '/') url.pop_back();
  return "url:" + url;
}

// The order of the arguments matters: the first row supplies the id, subtitle and source id, and
// wins wherever both rows have a size or date.
DiscoverTorrentItem mergeDuplicateRows(const DiscoverTorrentItem& first, const DiscoverTorrentItem& second) {
  const auto sizeBytes = first.sizeBytes() ? first.sizeBytes() : second.sizeBytes();
  // If the first row's link is not a magnet link, the second row's link is taken, whatever its
  // kind.
  std::string downloadURL = first.isMagnet() ? first.downloadURL() : second.downloadURL();
  // The link is searched for a hash only if neither row has one. This must happen before
  // downloadURL is moved into the result.
  std::optional<std::string> infoHash = first.infoHashHex()    ? first.infoHashHex()
                                        : second.infoHashHex() ? second.infoHashHex()
                                                               : extractInfoHashHex(downloadURL);
  std::vector<std::string> badges = first.qualityBadges();
  for (const auto& badge : second.qualityBadges()) {
    if (std::find(badges.begin(), badges.end(), badge) == badges.end()) badges.push_back(badge);
  }
  std::sort(badges.begin(), badges.end());  // byte order of UTF-8 is code-point order
  // Worked out from the chosen link rather than copied from a row, so the flag and the link agree.
  const bool isMagnet = hasMagnetScheme(downloadURL);
  // The size text is formatted anew from the chosen size so that both show the same figure. Titles
  // of equal length keep the first row's. A source already named is not added again: "A" and "B"
  // give "A + B", and merging that with another "B" row leaves it unchanged.
  return DiscoverTorrentItem(DiscoverTorrentItem::Fields{
      .id = first.id(),
      .title = codePointCount(second.title()) > codePointCount(first.title()) ? second.title() : first.title(),
      .subtitle = first.subtitle(),
      .category = first.category() != TorrentCategory::general ? first.category() : second.category(),
      .sizeDisplay = sizeBytes ? ZarnByteFormatter::format(*sizeBytes) : first.sizeDisplay(),
      .sizeBytes = sizeBytes,
      .seeders = largerCount(first.seeders(), second.seeders()),
      .leechers = largerCount(first.leechers(), second.leechers()),
      .publishedAt = first.publishedAt() ? first.publishedAt() : second.publishedAt(),
      .publishedDisplay = first.publishedDisplay() ? first.publishedDisplay() : second.publishedDisplay(),
      .infoHashHex = std::move(infoHash),
      .source = first.source().find(second.source()) != std::string::npos ? first.source()
                                                                           : first.source() + " + " + second.source(),
      .sourceID = first.sourceID(),
      .downloadURL = std::move(downloadURL),
      .isMagnet = isMagnet,
      .qualityBadges = std::move(badges)});
}

// Splits the query on each call; rankFilterAndDeduplicate instead prepares the terms once and
// calls score for each row.
double relevanceScore(const DiscoverTorrentItem& item, const std::string& query) {
  return score(item, queryTerms(query));
}

std::vector<DiscoverTorrentItem> rankFilterAndDeduplicate(const std::vector<DiscoverTorrentItem>& items,
                                                          const DynamicSearchRequest& request) {
  // Rows are handled by address until the end; merged rows live in `merged`, whose
  // elements keep their addresses as it grows.
  std::vector<const DiscoverTorrentItem*> rows;
  std::deque<DiscoverTorrentItem> merged;
  if (request.deduplicateByInfoHash) {
    std::unordered_map<std::string, std::size_t> slotByKey;
    slotByKey.reserve(items.size());
    for (const auto& item : items) {
      // rows.size() is the index that the push_back below will fill, so the map leads from a key
      // to its row's slot.
      auto [it, inserted] = slotByKey.try_emplace(duplicateKey(item), rows.size());
      if (inserted) {
        rows.push_back(&item);
      } else {
        const DiscoverTorrentItem*& stored = rows[it->second];
        // The merged row takes over the slot of the first sighting, which keeps its place in the
        // list. A third duplicate is then merged with this result, not with the original row.
        stored = &merged.emplace_back(mergeDuplicateRows(*stored, item));
      }
    }
  } else {
    rows.reserve(items.size());
    for (const auto& item : items) rows.push_back(&item);
  }

  std::optional<std::string> lowerQuality;
  // An empty quality text means no filter, the same as an unset one.
  if (request.qualityFilter && !request.qualityFilter->empty()) lowerQuality = unicodeLowercased(*request.qualityFilter);
  const QueryTerms terms = queryTerms(request.query);
  std::vector<Ranked> ranked;
  ranked.reserve(rows.size());
  // Filtering comes after merging so that a row is judged by its combined figures: with a minimum
  // of 10 seeders, duplicates reporting 3 and 12 pass as one row with 12.
  for (const auto* row : rows) {
    if (passesFilters(*row, request, lowerQuality)) ranked.push_back({row, score(*row, terms), {}});
  }

  sortRanked(ranked, request.sortBy);
  std::vector<DiscoverTorrentItem> out;
  out.reserve(ranked.size());
  // The rows are copied here, while items and merged still exist; the pointers must not leave this
  // function.
  for (const auto& r : ranked) out.push_back(*r.item);
  return out;
}

}  // namespace zarn::SearchResultParser
