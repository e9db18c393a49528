/*
 * Turns a JSON search answer into result rows, using a mapping that names the path to the item
 * array and the key of each field. The path is walked from the document root, the array is checked
 * as a whole, and then each element becomes a row or is skipped. Small helpers coerce loosely
 * typed values and return nothing when a value does not fit, so a bad optional field leaves a gap
 * instead of losing the row. Helpers that take a Json pointer accept null for a missing key, which
 * lets lookups be passed straight in.
 */
#include "ZarnTorrentCore/Search/CustomJSONParser.h"

#include <chrono>
#include <cmath>

#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Search/SearchDateFormats.h"
#include "ZarnTorrentCore/Search/SearchResultParser.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"

namespace zarn::SearchResultParser {
namespace {

// Seconds either side of 1970 that a Date (nanoseconds in 64 bits) holds.
constexpr std::int64_t kMaxDateSeconds = 9'223'372'035;

// The pointer refers into the object, so it is valid only while the parsed document lives
// unchanged.
const Json* member(const Json& object, const std::string& key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Strings trimmed, numbers as their decimal text; anything else is missing.
std::optional<std::string> textValue(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_string()) return trimWhitespaceAndNewlines(value->get_ref<const std::string&>());
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

// Empty parts are dropped, so "data..items" and " data . items " both give "data" and "items". An
// empty path gives no parts, which makes the document root itself the item array.
std::vector<std::string> pathParts(const std::string& itemsPath) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= itemsPath.size()) {
    auto end = itemsPath.find('.', start);
    if (end == std::string::npos) end = itemsPath.size();
    auto part = std::string_view(itemsPath).substr(start, end - start);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// The length picks the encoding: 40 characters are read as hex and 32 as Base32. Another length,
// or text the decoder rejects with a TorrentError, counts as no hash.
std::optional<InfoHash> infoHashFromText(const std::string& text) {
  try {
    if (text.size() == 40) return InfoHash::fromHex(text);
    if (text.size() == 32) return InfoHash::fromBase32(text);
  } catch (const TorrentError&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> int64Value(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  // The JSON library counts unsigned numbers as integers too, so they are excluded here and get
  // their own range check below.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_float()) {
    // Truncates before the range test, so 12.9 gives 12 and -12.9 gives -12. The test must precede
    // the cast, because converting an out-of-range double is undefined.
    const double d = std::trunc(value->get<double>());
    // 2^63 itself is out of range; the lowest value, -2^63, is exactly representable.
    if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value->is_string()) {
    return parseDecimalInteger<std::int64_t>(trimWhitespaceAndNewlines(value->get_ref<const std::string&>()));
  }
  return std::nullopt;
}

std::optional<std::int64_t> intValue(const Json* value) { return int64Value(value); }

std::optional<Date> dateValue(const Json* value) {
  if (auto seconds = int64Value(value); seconds && *seconds > 1'000'000'000) {
    // Tested before the conversion to nanoseconds, which would overflow. A millisecond stamp such
    // as 1,700,000,000,000 lands here and gives no date.
    if (*seconds > kMaxDateSeconds) return std::nullopt;
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(*seconds)));
  }
  // Reached by small numbers in strings as well: "20240101" is below the threshold, so it is tried
  // as a time stamp rather than taken as seconds.
  if (value && value->is_string()) return parseISO8601(value->get_ref<const std::string&>());
  return std::nullopt;
}

std::vector<DiscoverTorrentItem> parseCustomJSON(ByteView data, const CustomJSONSearchMapping& mapping,
                                                 const std::string& sourceID, const std::string& sourceName,
                                                 TorrentCategory defaultCategory) {
  Json document;
  try {
    document = parseJSON(asChars(data));
  } catch (const JSONDecodeError&) {
    return {};
  }
  const Json* current = &document;
  for (const auto& part : pathParts(mapping.itemsPath)) {
    if (!current->is_object()) return {};
    current = member(*current, part);
    if (!current) return {};
  }
  if (!current->is_array()) return {};
  // Checks every element before any row is built, so a single non-object in the array gives no
  // rows at all, whereas an object without a title is merely skipped below.
  for (const auto& element : *current) {
    if (!element.is_object()) return {};
  }

  std::vector<DiscoverTorrentItem> rows;
  std::size_t position = 0;
  for (const auto& element : *current) {
    // Counts skipped elements too, so an index used in an id is the element's position in the
    // answer, not among the rows.
    const std::size_t index = position++;
    auto title = textValue(member(element, mapping.titleKey));
    if (!title || title->empty()) continue;
    auto downloadURL = textValue(member(element, mapping.downloadURLKey)).value_or("");
    const auto hashText = textValue(member(element, mapping.infoHashKey));
    const auto infoHash = hashText ? infoHashFromText(*hashText) : std::nullopt;
    // Without a download link the row survives only if its hash can be read, since a magnet link
    // is then built from it. An unreadable hash does no harm when a link is present.
    if (downloadURL.empty()) {
      if (!infoHash) continue;
      downloadURL = magnetLinkForInfoHash(*infoHash, *title);
    }
    const auto sizeBytes = int64Value(member(element, mapping.sizeBytesKey));
    const auto publishedAt = dateValue(member(element, mapping.dateKey));
    // Prefers the mapped hash and otherwise looks for one in the link. With neither, the id falls
    // back to position and title hash, so it changes if the answer's order does.
    auto rowHash = infoHash ? std::optional(infoHash->hexString()) : extractInfoHashHex(downloadURL);
    std::string id = sourceID + "-" + (rowHash ? *rowHash : std::to_string(index) + "-" + textHashID(*title));
    // Category, badges and the magnet flag are worked out before the row is built, because the
    // title and link are moved into it.
    const auto category = inferCategory(*title, defaultCategory);
    auto badges = extractQualityBadges(*title);
    const bool isMagnet = hasMagnetScheme(downloadURL);
    rows.emplace_back(DiscoverTorrentItem::Fields{
        .id = std::move(id),
        .title = std::move(*title),
        .subtitle = sourceName,
        .category = category,
        .sizeDisplay = sizeDisplayOrDash(sizeBytes),
        .sizeBytes = sizeBytes,
        .seeders = intValue(member(element, mapping.seedersKey)),
        .leechers = intValue(member(element, mapping.leechersKey)),
        .publishedAt = publishedAt,
        .publishedDisplay = publishedAt ? std::optional(shortDateString(*publishedAt)) : std::nullopt,
        .infoHashHex = std::move(rowHash),
        .source = sourceName,
        .sourceID = sourceID,
        .downloadURL = std::move(downloadURL),
        .isMagnet = isMagnet,
        .qualityBadges = std::move(badges)});
  }
  return rows;
}

}  // namespace zarn::SearchResultParser
