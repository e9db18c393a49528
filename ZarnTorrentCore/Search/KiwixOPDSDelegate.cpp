/*
 * Turns Kiwix catalogue XML into discover rows by collecting the text of one entry at a time and
 * emitting a row when the entry closes. The parser drives the delegate: a start tag resets or
 * extends the entry state, character data is appended to the field last opened, and an end tag
 * finishes the entry. Rows gather in the delegate and are moved out once after parsing.
 */
#include "ZarnTorrentCore/Search/KiwixOPDSDelegate.h"

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Search/SearchResultParser.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"

namespace zarn::SearchResultParser {
namespace {

// The .torrent beside a ZIM file, from the acquisition link; nothing for other files.
std::optional<std::string> torrentURLForAcquisition(const std::string& url) {
  // The suffix ".meta4" is six characters long, so "name.zim.meta4" becomes "name.zim.torrent",
  // the same result that "name.zim" gives on the next line.
  if (url.ends_with(".meta4")) return url.substr(0, url.size() - 6) + ".torrent";
  if (url.ends_with(".zim")) return url + ".torrent";
  if (url.ends_with(".torrent")) return url;
  return std::nullopt;
}

}  // namespace

KiwixOPDSDelegate::KiwixOPDSDelegate(std::string sourceID, std::string sourceName)
    : sourceID_(std::move(sourceID)), sourceName_(std::move(sourceName)) {}

void KiwixOPDSDelegate::startElement(std::string_view name, const XMLAttributes& attributes) {
  currentElement_ = unicodeLowercased(name);
  if (currentElement_ == "entry") {
    inEntry_ = true;
    // Each field is cleared here, so an entry that lacks a summary or a length cannot inherit one
    // from the entry before it.
    entryID_.clear();
    title_.clear();
    summary_.clear();
    language_.clear();
    updated_.clear();
    acquisitionURL_.clear();
    lengthBytes_.reset();
    return;
  }
  if (!inEntry_ || currentElement_ != "link") return;
  const auto href = attributes.value("href");
  if (unicodeLowercased(attributes.value("rel")).find("acquisition") == std::string::npos || href.empty()) return;
  acquisitionURL_ = href;  // a later acquisition link replaces an earlier one
  if (auto length = parseDecimalInteger<std::int64_t>(attributes.value("length")); length && *length > 0)
    lengthBytes_ = length;
}

void KiwixOPDSDelegate::characters(std::string_view text) {
  // The feed has a title and an id of its own outside the entries, and this keeps them out of the
  // rows.
  if (!inEntry_) return;
  const std::string& e = currentElement_;
  if (e == "id") {
    // Text is appended, not assigned, because an event parser may deliver one element's text in
    // several pieces.
    entryID_ += text;
  } else if (e == "title") {
    title_ += text;
  } else if (e == "summary") {
    summary_ += text;
  } else if (e == "language") {
    language_ += text;
  } else if (e == "updated") {
    updated_ += text;
  }
}

void KiwixOPDSDelegate::endElement(std::string_view name) {
  if (unicodeLowercased(name) == "entry") finishEntry();
}

void KiwixOPDSDelegate::finishEntry() {
  inEntry_ = false;
  const std::string title = trimWhitespaceAndNewlines(title_);
  const std::string summary = trimWhitespaceAndNewlines(summary_);
  const std::string acquisition = trimWhitespaceAndNewlines(acquisitionURL_);
  // Without a title or a link that leads to a torrent the entry is dropped silently, and parsing
  // goes on with the next one.
  if (title.empty() || acquisition.empty()) return;
  auto downloadURL = torrentURLForAcquisition(acquisition);
  if (!downloadURL) return;

  std::string rowTitle = summary.empty() ? title : title + " \u2014 " + summary;
  const std::string language = unicodeUppercased(trimWhitespaceAndNewlines(language_));
  std::vector<std::string> badges{"ZIM"};
  // Only short codes become badges: "eng" gives "ENG", while a list such as "ENG,FRA" has seven
  // characters and is left out.
  if (!language.empty() && codePointCount(language) < 7) badges.push_back(language);
  const std::string updated = trimWhitespaceAndNewlines(updated_);
  std::optional<std::string> publishedDisplay;
  // Ten characters cover the date part of an ISO timestamp, so "2024-05-01T08:00:00Z" shows as
  // "2024-05-01".
  if (codePointCount(updated) >= 10) publishedDisplay = std::string(prefixCodePoints(updated, 10));

  // The id and the info hash are both taken from the link before it is moved into the row below,
  // so this order matters.
  std::string id = sourceID_ + "-" + (!entryID_.empty() ? entryID_ : *downloadURL);
  auto infoHash = extractInfoHashHex(*downloadURL);
  results_.emplace_back(DiscoverTorrentItem::Fields{
      .id = std::move(id),
      .title = std::move(rowTitle),
      .subtitle = "Kiwix Offline Knowledge \u00b7 WebSeed + BitTorrent",
      .category = TorrentCategory::documents,
      .sizeDisplay = lengthBytes_ ? ZarnByteFormatter::format(*lengthBytes_) : std::string("ZIM"),
      .sizeBytes = lengthBytes_,
      .seeders = 25,  // a fixed figure: the catalogue gives none
      .leechers = std::nullopt,
      .publishedAt = std::nullopt,
      .publishedDisplay = std::move(publishedDisplay),
      .infoHashHex = std::move(infoHash),
      .source = sourceName_,
      .sourceID = sourceID_,
      .downloadURL = std::move(*downloadURL),
      .isMagnet = false,
      .qualityBadges = std::move(badges)});
}

std::vector<DiscoverTorrentItem> parseKiwixOPDS(ByteView xmlData, std::string sourceID, std::string sourceName) {
  KiwixOPDSDelegate delegate(std::move(sourceID), std::move(sourceName));
  runXMLEventParser(xmlData, delegate);
  return delegate.takeResults();
}

}  // namespace zarn::SearchResultParser
