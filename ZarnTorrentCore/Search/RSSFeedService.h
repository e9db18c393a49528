#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Encoding.h"
#include "ZarnKit/Runtime/Task.h"
#include "ZarnTorrentCore/Model/ActiveProxyConfig.h"
#include "ZarnTorrentCore/Model/RSSFeedRule.h"
#include "ZarnTorrentCore/Search/XMLEventParser.h"

namespace zarn {

class ZarnAppLogger;

// Fetches one RSS or Atom feed and keeps the entries that point to a torrent. Stateless.
class RSSFeedService {
 public:
  RSSFeedService() = delete;

  // The feed providers' cap; one byte more fails the fetch.
  static constexpr std::size_t maxFeedBytes = 10 * 1024 * 1024;
  static constexpr double fetchTimeout = 15;
  // ICU's match limits for rule patterns: work units (about a millisecond each) and
  // backtracking stack bytes.
  static constexpr std::int32_t patternTimeLimit = 1000;
  static constexpr std::int32_t patternStackLimitBytes = 1024 * 1024;

  // One parse's event handler.
  class FeedXMLDelegate final : public XMLEventHandler {
   public:
    explicit FeedXMLDelegate(std::string feedName) : feedName_(std::move(feedName)) {}

    void startElement(std::string_view name, const XMLAttributes& attributes) override;
    void characters(std::string_view text) override;
    void endElement(std::string_view name) override;

    std::vector<RSSFeedItem> takeItems() { return std::move(items_); }

   private:
    void finishItem();

    const std::string feedName_;
    std::vector<RSSFeedItem> items_;
    bool insideItem_ = false;
    std::string currentElement_;  // not cleared at end tags: trailing white space is trimmed later
    std::string currentTitle_;
    std::string currentLink_;
    std::string currentEnclosureURL_;
    std::optional<std::int64_t> currentEnclosureSize_;
    std::string currentPubDate_;
    std::string currentGuid_;
  };

  // Throws TorrentError::trackerError for a blank address, a status outside 2xx
  // ("RSS HTTP <code>") or a body over the cap; the client's own errors pass unchanged.
  static Task<std::vector<RSSFeedItem>> fetchAndParse(std::string feedURLString, std::string feedName,
                                                      std::optional<ActiveProxyConfig> proxy);
  // Never fails: a broken document yields the entries completed before the break.
  static std::vector<RSSFeedItem> parse(ByteView xmlData, const std::string& feedName);
  // Whether a rule wants an entry, judged on its title alone. A pattern that runs out of
  // ICU's limits counts against the entry and is logged when a logger is given.
  static bool matchesRule(const RSSFeedItem& item, const RSSFeedRule& rule, ZarnAppLogger* logger = nullptr);
};

}  // namespace zarn
