/*
 * Builds search rows from a feed's XML events. An opening item or entry tag clears the per-item
 * state, the tags and text that follow fill it, and the closing tag makes finishItem choose
 * between the gathered values and append a row to results_. Size and info hash can arrive both as
 * attributes and as element text; the attribute values win and the text buffers are the fallback.
 * Events must come in document order, because text is routed by the element opened last.
 * parseTorznabOrRSS runs one delegate over one document and moves its rows out.
 */
#include "ZarnTorrentCore/Search/TorznabXMLDelegate.h"

#include <limits>

#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnTorrentCore/Metadata/TorrentError.h"
#include "ZarnTorrentCore/Search/SearchDateFormats.h"
#include "ZarnTorrentCore/Search/SearchResultParser.h"
#include "ZarnTorrentCore/Search/TitleClassification.h"

namespace zarn::SearchResultParser {
namespace {

// Zero, negative and unparsable sizes become nullopt, so a placeholder such as "0" leaves the size
// unknown and cannot replace one already found.
std::optional<std::int64_t> positiveSize(std::string_view text) {
  auto value = parseDecimalInteger<std::int64_t>(text);
  if (value && *value > 0) return value;
  return std::nullopt;
}

// Normalizes a hash through InfoHash and turns its TorrentError into nullopt, so one bad hash
// costs the item its hash rather than ending the parse.
std::optional<std::string> infoHashHexParsing(std::string_view text) {
  try {
    return InfoHash::parse(text).hexString();
  } catch (const TorrentError&) {
    return std::nullopt;
  }
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

TorznabXMLDelegate::TorznabXMLDelegate(std::string sourceID, std::string sourceName, TorrentCategory defaultCategory)
    : sourceID_(std::move(sourceID)), sourceName_(std::move(sourceName)), defaultCategory_(defaultCategory) {}

void TorznabXMLDelegate::startElement(std::string_view name, const XMLAttributes& attributes) {
  currentElement_ = unicodeLowercased(name);
  if (currentElement_ == "item" || currentElement_ == "entry") {
    inItem_ = true;
    // Without this reset a value missing from this item, such as its seeders, would be inherited
    // from the previous one.
    title_.clear();
    link_.clear();
    enclosureURL_.clear();
    guid_.clear();
    pubDate_.clear();
    sizeBuffer_.clear();
    infoHashBuffer_.clear();
    sizeBytes_.reset();
    seeders_.reset();
    leechers_.reset();
    infoHashHex_.reset();
    magnetAttr_.reset();
    return;
  }
  // Drops elements outside an item, such as the channel's own title and link.
  if (!inItem_) return;

  if (currentElement_ == "enclosure") {
    if (auto url = attributes.value("url"); !url.empty()) enclosureURL_ = url;
    if (auto length = positiveSize(attributes.value("length"))) sizeBytes_ = length;
  } else if (currentElement_ == "link") {
    const auto href = attributes.value("href");
    if (href.empty()) return;  // an RSS link: its text is collected
    const std::string lowerHref = unicodeLowercased(href);
    const std::string lowerType = unicodeLowercased(attributes.value("type"));
    // A torrent or magnet href goes to enclosureURL_, which finishItem prefers over the plain page
    // address in link_.
    if (lowerHref.starts_with("magnet:") || lowerHref.find(".torrent") != std::string::npos ||
        lowerType.find("bittorrent") != std::string::npos) {
      enclosureURL_ = href;
    } else if (link_.empty()) {
      link_ = href;  // the first plain Atom link wins
    }
  } else if (currentElement_ == "attr" || endsWith(currentElement_, ":attr")) {
    applyAttribute(attributes);
  }
}

void TorznabXMLDelegate::applyAttribute(const XMLAttributes& attributes) {
  const std::string name = unicodeLowercased(attributes.value("name"));
  const std::string value = trimWhitespaceAndNewlines(attributes.value("value"));
  if (name == "seeders") {
    seeders_ = parseDecimalInteger<std::int64_t>(value);
  } else if (name == "peers") {
    if (auto peers = parseDecimalInteger<std::int64_t>(value)) {
      // Saturates instead of overflowing: a feed's numbers are anyone's.
      std::int64_t difference = 0;
      if (__builtin_sub_overflow(*peers, seeders_.value_or(0), &difference))
        difference = *peers > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
      // Peers counts seeders too, so 30 peers with 10 seeders already read give 20 leechers; a
      // negative difference becomes 0.
      leechers_ = difference < 0 ? 0 : difference;
    }
  } else if (name == "leechers") {
    leechers_ = parseDecimalInteger<std::int64_t>(value);
  } else if (name == "size") {
    if (auto size = positiveSize(value)) sizeBytes_ = size;
  } else if (name == "infohash") {
    if (auto hex = infoHashHexParsing(value)) infoHashHex_ = std::move(hex);
  } else if (name == "magneturl") {
    // A value without the magnet scheme is ignored, which leaves the enclosure or link to supply
    // the download.
    if (hasMagnetScheme(value)) magnetAttr_ = value;
  }
}

// Appends rather than assigns, because the parser may deliver one element's text in several
// pieces, for example around an entity or a CDATA section.
void TorznabXMLDelegate::characters(std::string_view text) {
  if (!inItem_) return;
  const std::string& e = currentElement_;
  if (e == "title") {
    title_ += text;
  } else if (e == "link") {
    link_ += text;
  } else if (e == "guid" || e == "id") {
    guid_ += text;
  } else if (e == "pubdate" || e == "published" || e == "updated") {
    pubDate_ += text;
  } else if (e == "size" || e == "contentlength") {
    sizeBuffer_ += text;
  } else if (e == "infohash" || e == "btih") {
    infoHashBuffer_ += text;
  }
}

void TorznabXMLDelegate::endElement(std::string_view name) {
  const std::string lower = unicodeLowercased(name);
  if (lower == "item" || lower == "entry") finishItem();
}

// Turns the gathered state into one row, or into none when the title or a download address is
// missing.
void TorznabXMLDelegate::finishItem() {
  inItem_ = false;
  // Element text is consulted when no enclosure length or size attribute gave a positive size.
  if (!sizeBytes_) sizeBytes_ = positiveSize(trimWhitespaceAndNewlines(sizeBuffer_));
  if (!infoHashHex_) {
    const std::string buffered = trimWhitespaceAndNewlines(infoHashBuffer_);
    if (!buffered.empty()) infoHashHex_ = infoHashHexParsing(buffered);
  }
  std::string title = trimWhitespaceAndNewlines(title_);
  if (title.empty()) return;

  std::string downloadURL;
  // The order of preference is magnet attribute, enclosure, a magnet built from the info hash,
  // then the plain link. The link comes last because it may be just a web page.
  if (magnetAttr_ && !magnetAttr_->empty()) {
    downloadURL = *magnetAttr_;
  } else if (!enclosureURL_.empty()) {
    downloadURL = trimWhitespaceAndNewlines(enclosureURL_);
  } else if (infoHashHex_) {
    downloadURL = magnetLinkForInfoHash(InfoHash::fromHex(*infoHashHex_), title);
  } else {
    downloadURL = trimWhitespaceAndNewlines(link_);
  }
  if (downloadURL.empty()) return;

  // With no stated hash, one is sought in the chosen address, as a magnet link usually carries it.
  std::optional<std::string> infoHash = infoHashHex_ ? infoHashHex_ : extractInfoHashHex(downloadURL);
  const auto publishedAt = parseFlexibleDate(trimWhitespaceAndNewlines(pubDate_));
  // The source prefix keeps equal hashes from two sources apart. With source "a", the id is "a-"
  // plus the hash, else the guid, else the address.
  std::string id = sourceID_ + "-" + (infoHash ? *infoHash : !guid_.empty() ? guid_ : downloadURL);
  const bool isMagnet = hasMagnetScheme(downloadURL);
  auto badges = extractQualityBadges(title);
  const auto category = inferCategory(title, defaultCategory_);
  // The id, magnet flag, badges and category are computed before this point because title,
  // downloadURL and infoHash are moved from here.
  results_.emplace_back(DiscoverTorrentItem::Fields{
      .id = std::move(id),
      .title = std::move(title),
      .subtitle = sourceName_,
      .category = category,
      .sizeDisplay = sizeDisplayOrDash(sizeBytes_),
      .sizeBytes = sizeBytes_,
      .seeders = seeders_,
      .leechers = leechers_,
      .publishedAt = publishedAt,
      .publishedDisplay = publishedAt ? std::optional(shortDateString(*publishedAt)) : std::nullopt,
      .infoHashHex = std::move(infoHash),
      .source = sourceName_,
      .sourceID = sourceID_,
      .downloadURL = std::move(downloadURL),
      .isMagnet = isMagnet,
      .qualityBadges = std::move(badges)});
}

std::vector<DiscoverTorrentItem> parseTorznabOrRSS(ByteView xmlData, std::string sourceID, std::string sourceName,
                                                   TorrentCategory defaultCategory) {
  TorznabXMLDelegate delegate(std::move(sourceID), std::move(sourceName), defaultCategory);
  runXMLEventParser(xmlData, delegate);  // a fault keeps the rows finished before it
  return delegate.takeResults();
}

}  // namespace zarn::SearchResultParser
