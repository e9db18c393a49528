#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/XMLEventParser.h"

namespace zarn::SearchResultParser {

// Turns one Torznab, Newznab, RSS 2.0 or Atom document into rows, item by item, as the
// parser's events arrive. Serves exactly one document.
class TorznabXMLDelegate final : public XMLEventHandler {
 public:
  TorznabXMLDelegate(std::string sourceID, std::string sourceName, TorrentCategory defaultCategory);

  void startElement(std::string_view name, const XMLAttributes& attributes) override;
  void characters(std::string_view text) override;
  void endElement(std::string_view name) override;

  const std::vector<DiscoverTorrentItem>& results() const noexcept { return results_; }
  std::vector<DiscoverTorrentItem> takeResults() { return std::move(results_); }

 private:
  void applyAttribute(const XMLAttributes& attributes);
  void finishItem();

  const std::string sourceID_;
  const std::string sourceName_;
  const TorrentCategory defaultCategory_;
  std::vector<DiscoverTorrentItem> results_;

  bool inItem_ = false;
  // Kept when an element ends, so text after a child's end tag still lands in its buffer.
  std::string currentElement_;
  std::string title_;
  std::string link_;
  std::string enclosureURL_;
  std::string guid_;
  std::string pubDate_;
  std::string sizeBuffer_;
  std::string infoHashBuffer_;
  std::optional<std::int64_t> sizeBytes_;
  std::optional<std::int64_t> seeders_;
  std::optional<std::int64_t> leechers_;
  std::optional<std::string> infoHashHex_;
  std::optional<std::string> magnetAttr_;
};

// Rows of a Torznab, Newznab, RSS or Atom answer in document order; never fails, a
// broken document gives the rows completed before the fault.
std::vector<DiscoverTorrentItem> parseTorznabOrRSS(ByteView xmlData, std::string sourceID, std::string sourceName,
                                                   TorrentCategory defaultCategory);

}  // namespace zarn::SearchResultParser
