#include <algorithm>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnTorrentCore/Engine/TorrentEngine.h"
#include "ZarnTorrentCore/Model/AddTorrentRequest.h"
#include "ZarnTorrentCore/Search/RSSFeedService.h"
#include "ZarnTorrentCore/Search/TorrentDiscoveryService.h"

namespace zarn {
namespace rss {

// Ids of handled feed entries, kept beside the queue so that a torrent removed by the
// user is not added again by the next check after a restart.
std::filesystem::path seenItemsFile(const TorrentPersistenceStore& store) { return store.baseDirectory() / "rss-seen.json"; }

// Oldest first; an unreadable or malformed file is an empty list.
std::vector<std::string> readSeenItems(const std::filesystem::path& file) {
  std::vector<std::string> ids;
  try {
    auto text = readFileIfExists(file, std::size_t{16} << 20);
    if (!text) return ids;
    auto array = parseJSON(*text);
    if (!array.is_array()) return ids;
    for (const auto& id : array) {
      if (id.is_string()) ids.push_back(id.get<std::string>());
    }
  } catch (const std::exception&) {
  }
  return ids;
}

// What a check found for one rule, put into the current rule list after the check.
struct RuleStatus {
  std::string feedURL;
  std::optional<Date> lastCheckedAt;
  std::optional<std::int64_t> lastItemCount;  // none: a failed fetch keeps the old count
  std::optional<std::string> lastError;
};

}  // namespace rss

// MARK: - The loop

void TorrentEngine::startRSSLoop() {
  rssTask_.cancel();
  rssTask_ = spawnTask(ioExecutor_, runRSSLoop(weak_from_this(), environment_.clock));
}

Task<void> TorrentEngine::runRSSLoop(std::weak_ptr<TorrentEngine> weak, std::shared_ptr<Clock> clock) {
  for (;;) {
    try {
      co_await clock->sleepFor(rssCheckInterval);
    } catch (const std::exception&) {
    }
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return;
    auto engine = weak.lock();
    // Nothing is left to check for: the loop ends rather than sleep forever.
    if (!engine) co_return;
    (void)co_await engine->checkRSSFeedsDetailed();
  }
}

// MARK: - Checks

Task<std::vector<RSSFeedItem>> TorrentEngine::checkRSSFeedsNow() {
  auto report = co_await checkRSSFeedsDetailed();
  co_return std::move(report.matchedItems);
}

Task<RSSCheckReport> TorrentEngine::checkRSSFeedsDetailed() {
  return onStrand([self = shared_from_this()] { return self->checkRSSOnStrand(); });
}

Task<RSSCheckReport> TorrentEngine::checkRSSOnStrand() {
  const auto clock = environment_.clock;
  const auto started = clock->now();
  RSSCheckReport report;
  if (!vpnInterfaceOnline_) {
    log(ZarnLogLevel::warn, "security", "RSS auto-check skipped while bound VPN interface is offline");
    report.blockedByVPN = true;
    co_return report;
  }
  co_await loadSeenRSSItems();
  const auto proxy = co_await pluginManager_->activeProxyConfig();
  const auto rules = settings_.rssRules;
  std::map<std::string, rss::RuleStatus> statuses;
  bool seenChanged = false;

  for (const auto& rule : rules) {
    if (!rule.isEnabled) continue;
    ++report.feedsChecked;
    const auto ruleStarted = clock->now();
    RSSFeedCheckOutcome outcome;
    outcome.id = rule.id;
    outcome.feedName = rule.name;
    std::vector<RSSFeedItem> entries;
    std::optional<std::string> failure;
    try {
      entries = co_await RSSFeedService::fetchAndParse(rule.feedURL, rule.name, proxy);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    auto& status = statuses[rule.id];
    status.feedURL = rule.feedURL;
    status.lastCheckedAt = clock->wallNow();
    if (failure) {
      status.lastError = failure;
      ++report.feedsFailed;
      outcome.errorMessage = failure;
      outcome.durationMs = DynamicSearchEngine::elapsedMs(ruleStarted, *clock);
      report.outcomes.push_back(std::move(outcome));
      continue;
    }

    std::vector<RSSFeedItem> kept;
    for (auto& entry : entries) {
      if (RSSFeedService::matchesRule(entry, rule, logger_.get())) kept.push_back(std::move(entry));
    }
    status.lastItemCount = static_cast<std::int64_t>(kept.size());
    report.matchedItems.insert(report.matchedItems.end(), kept.begin(), kept.end());
    outcome.matchedCount = static_cast<std::int64_t>(kept.size());

    if (rule.autoDownload) {
      std::int64_t tried = 0;
      for (const auto& entry : kept) {
        // The rest stay unhandled, so the next check takes them.
        if (tried == maxRSSAddsPerRule) break;
        if (!rememberRSSItem(entry.id)) continue;
        seenChanged = true;
        ++tried;
        if (co_await addRSSItem(entry, rule.category, proxy)) ++outcome.autoDownloadedCount;
      }
    }
    report.autoDownloadedCount += outcome.autoDownloadedCount;
    outcome.durationMs = DynamicSearchEngine::elapsedMs(ruleStarted, *clock);
    report.outcomes.push_back(std::move(outcome));
  }

  // Merged by id into the rules as they are now: a rule the user added, removed or
  // edited during the check keeps the user's version. Behind every settings writer
  // that began earlier, so none of them applies an older record over this one.
  {
    auto writing = co_await settingsWriteLock_.lock();
    auto updated = settings_;
    for (auto& rule : updated.rssRules) {
      auto found = statuses.find(rule.id);
      if (found == statuses.end() || found->second.feedURL != rule.feedURL) continue;
      rule.lastCheckedAt = found->second.lastCheckedAt;
      if (found->second.lastItemCount) rule.lastItemCount = *found->second.lastItemCount;
      rule.lastError = found->second.lastError;
    }
    co_await saveOwnSettingsChange(std::move(updated));
  }
  if (seenChanged) co_await saveSeenRSSItems();

  report.durationMs = DynamicSearchEngine::elapsedMs(started, *clock);
  co_return report;
}

Task<bool> TorrentEngine::addRSSItem(RSSFeedItem item, TorrentCategory category,
                                     std::optional<ActiveProxyConfig> proxy) {
  AddTorrentRequest request;
  request.saveDirectory = std::filesystem::path(settings_.defaultSaveDirectoryPath);
  request.category = category;
  request.sequentialDownload = settings_.defaultSequentialDownload;
  request.startImmediately = true;
  if (item.isMagnet) {
    request.magnetURI = item.downloadURL;
  } else {
    try {
      request.torrentData = co_await TorrentDiscoveryService::downloadTorrentFile(item.downloadURL, proxy);
    } catch (const std::exception&) {
      co_return false;
    }
  }
  try {
    (void)co_await addTorrent(std::move(request));
  } catch (const std::exception&) {
    co_return false;
  }
  co_return true;
}

// MARK: - Handled entries

bool TorrentEngine::rememberRSSItem(const std::string& id) {
  if (!seenRSSItemIDs_.insert(id).second) return false;
  seenRSSItemOrder_.push_back(id);
  if (seenRSSItemOrder_.size() > maxRememberedRSSItems) {
    const auto surplus = seenRSSItemOrder_.size() - maxRememberedRSSItems;
    for (std::size_t i = 0; i < surplus; ++i) seenRSSItemIDs_.erase(seenRSSItemOrder_[i]);
    seenRSSItemOrder_.erase(seenRSSItemOrder_.begin(), seenRSSItemOrder_.begin() + static_cast<std::ptrdiff_t>(surplus));
  }
  return true;
}

Task<void> TorrentEngine::loadSeenRSSItems() {
  if (seenRSSItemsLoaded_) co_return;
  auto read = [file = rss::seenItemsFile(*store_)] { return rss::readSeenItems(file); };
  auto stored = co_await runBlocking(std::move(read));
  if (seenRSSItemsLoaded_) co_return;  // another check read them meanwhile
  seenRSSItemsLoaded_ = true;
  // Ids handled before the file was read stay the newest.
  auto handled = std::move(seenRSSItemOrder_);
  seenRSSItemOrder_.clear();
  seenRSSItemIDs_.clear();
  for (const auto& id : stored) rememberRSSItem(id);
  for (const auto& id : handled) rememberRSSItem(id);
}

Task<void> TorrentEngine::saveSeenRSSItems() {
  Json ids = Json::array();
  for (const auto& id : seenRSSItemOrder_) ids.push_back(id);
  auto write = [file = rss::seenItemsFile(*store_), text = writeJSON(ids)]() -> std::optional<std::string> {
    try {
      writeFileAtomically(file, text);
      return std::nullopt;
    } catch (const std::exception& error) {
      return std::string(error.what());
    }
  };
  auto failure = co_await runBlocking(std::move(write));
  if (failure) log(ZarnLogLevel::warn, "storage", "Could not save the handled RSS entries: " + *failure);
}

}  // namespace zarn
