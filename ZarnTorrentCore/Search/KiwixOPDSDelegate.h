#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnTorrentCore/Search/DiscoverTorrentItem.h"
#include "ZarnTorrentCore/Search/XMLEventParser.h"

namespace zarn::SearchResultParser {

// Turns one Kiwix OPDS catalogue (Atom entries with acquisition links) into rows whose
// links name the ZIM file's .torrent. Serves exactly one document.
class KiwixOPDSDelegate final : public XMLEventHandler {
 public:
  KiwixOPDSDelegate(std::string sourceID, std::string sourceName);

  void startElement(std::string_view name, const XMLAttributes& attributes) override;
  void characters(std::string_view text) override;
  void endElement(std::string_view name) override;

  const std::vector<DiscoverTorrentItem>& results() const noexcept { return results_; }
  std::vector<DiscoverTorrentItem> takeResults() { return std::move(results_); }

 private:
  void finishEntry();

  const std::string sourceID_;
  const std::string sourceName_;
  std::vector<DiscoverTorrentItem> results_;

  bool inEntry_ = false;
  std::string currentElement_;  // kept across end tags, like the feed delegate's
  std::string entryID_;
  std::string title_;
  std::string summary_;
  std::string language_;
  std::string updated_;
  std::string acquisitionURL_;
  std::optional<std::int64_t> lengthBytes_;
};

std::vector<DiscoverTorrentItem> parseKiwixOPDS(ByteView xmlData, std::string sourceID, std::string sourceName);

}  // namespace zarn::SearchResultParser
