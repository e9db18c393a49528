// search and discover: the search engine of the state folder, with the keyring off, no
// proxy and no plug-ins.

#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/DecimalParsing.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Runtime/Asio.h"
#include "ZarnKit/Runtime/BlockingPool.h"
#include "ZarnKit/Runtime/RunToEnd.h"
#include "ZarnTorrentCLI/ZarnTorrentCLI.h"
#include "ZarnTorrentCore/Search/DynamicSearchEngine.h"

namespace zarn {
namespace {

// Used both when --limit is missing and when its value is not a number.
constexpr std::int64_t kDefaultSearchLimit = 20;

// Takes updates until the complete one; a stream that ends without one leaves the
// last items seen.
Task<std::vector<DiscoverTorrentItem>> completeItems(DynamicSearchEngine& engine, DynamicSearchRequest request) {
  // The stream takes a list of plug-in targets; an empty one keeps plug-ins out of the search.
  std::vector<ExternalPluginSearchTarget> noTargets;
  auto stream = co_await engine.streamSearch(std::move(request), std::nullopt, std::move(noTargets));
  std::vector<DiscoverTorrentItem> items;
  while (auto update = co_await stream.next()) {
    // Each update replaces the items from the one before, so an update has to carry the full list
    // so far and not just the new finds.
    items = std::move(update->items);
    if (update->isComplete) break;
  }
  co_return items;
}

}  // namespace

// The default goes through the same parser as typed text. Range is not checked here: 0 or -5 comes
// back as it is, and runSearch brings it into bounds where it uses it.
std::int64_t ZarnTorrentCLI::searchLimit(const Args& args) {
  auto text = optionValue("--limit", args).value_or(std::to_string(kDefaultSearchLimit));
  return parseDecimalInteger<std::int64_t>(text).value_or(kDefaultSearchLimit);
}

void ZarnTorrentCLI::runSearch(const Args& args) {
  const bool asJSON = wantsJSON(args);
  const auto categoryText = optionValue("--category", args);
  const auto limit = searchLimit(args);
  std::string joined;
  // The two options named here take a value, so the word after each is not mistaken for part of
  // the query. The other words are joined with single spaces, so ubuntu server works with or
  // without quotes.
  for (const auto& word : positionalArgs(args, {"--category", "--limit"})) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  // Trimming comes before the test, so a query of blanks counts as missing and ends with exit code
  // 2.
  const auto query = trimWhitespaceAndNewlines(joined);
  if (query.empty()) fail("Provide a search query: zarntorrent search \"ubuntu\"", asJSON, 2);

  TorrentPersistenceStore store;
  DynamicSearchEngine engine(blockingPool().get_executor(), store.baseDirectory(), false);
  // A category word that is not recognised is sent as no category instead of stopping the command.
  // The limit per provider is held between 5 and 50: --limit 3 still asks each one for 5, and
  // --limit 200 asks for 50.
  const DynamicSearchRequest request{.query = query,
                                     .category = categoryText ? torrentCategoryFromRaw(*categoryText) : std::nullopt,
                                     .sortBy = SearchSortOrder::seeders,
                                     .minSeeders = 0,
                                     .qualityFilter = std::nullopt,
                                     .magnetOnly = false,
                                     .deduplicateByInfoHash = true,
                                     .maxResultsPerProvider = std::clamp<std::int64_t>(limit, 5, 50)};
  // Blocks until the search has finished, which the coroutine relies on: it holds a reference to
  // the local engine.
  auto items = runToEnd(completeItems(engine, request));
  // The raise to 1 happens before the cast, as a negative limit would otherwise turn into a huge
  // unsigned number. With --limit 3, each provider may give 5 and the merged list is cut to 3
  // here; with --limit 0, one item stays.
  const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
  if (items.size() > keep) items.erase(items.begin() + static_cast<std::ptrdiff_t>(keep), items.end());

  // Counts the items left after the cut, not all that the providers returned.
  const std::string summary = "Found " + std::to_string(items.size()) + " result(s) for '" + query + "'.";
  if (asJSON) {
    Json results = Json::array();
    for (const auto& item : items) {
      Json row{{"title", item.title()},     {"source", item.source()},
               {"category", item.category()}, {"sizeDisplay", item.sizeDisplay()},
               {"isMagnet", item.isMagnet()}, {"downloadURL", item.downloadURL()}};
      // An unknown seeder or leecher count leaves the key out, so a reader can tell it from a real
      // zero.
      if (item.seeders()) row["seeders"] = *item.seeders();
      if (item.leechers()) row["leechers"] = *item.leechers();
      results.push_back(std::move(row));
    }
    emitJSON(Json{{"query", query}, {"count", items.size()}, {"summary", summary}, {"results", results}});
    return;
  }
  printLine(summary);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    // The bracket opened here is closed in the printLine call below, after the optional seeder
    // count.
    std::string line = std::to_string(i + 1) + ". " + item.title() + " [" + item.source() + " \u00b7 " +
                       item.sizeDisplay();
    if (item.seeders()) line += " \u25b2" + std::to_string(*item.seeders());
    printLine(line + "]");
    printLine("   " + item.downloadURL());
  }
}

// Shows the catalogue as stored, or syncs it first with --sync. Both paths fill the same items and
// meta, so filtering and output below are shared.
void ZarnTorrentCLI::runDiscover(const Args& args) {
  const bool asJSON = wantsJSON(args);
  const bool refresh = hasFlag("--sync", args);
  const auto categoryText = optionValue("--category", args);

  TorrentPersistenceStore store;
  // Without --sync this only reads: damaged settings are not copied aside.
  store.setKeepsBackups(refresh);
  const auto settings = store.loadSettings();
  DynamicSearchEngine engine(blockingPool().get_executor(), store.baseDirectory(), false);
  std::vector<DiscoverTorrentItem> items;
  DiscoverCatalogSyncMeta meta;
  // Stays false without --sync, so "[updated]" can appear only after a sync that reports a change.
  bool updated = false;
  if (refresh) {
    auto synced = runToEnd(engine.syncDiscoverCatalog(settings.discoverCatalogURL, true, std::nullopt));
    items = std::move(synced.items);
    meta = std::move(synced.meta);
    updated = synced.updated;
  } else {
    auto state = runToEnd(engine.discoverCatalogState());
    items = std::move(state.items);
    meta = std::move(state.meta);
  }
  // Filters only when the option is present and names a known category; a missing or unknown one
  // leaves the list whole.
  if (auto category = categoryText ? torrentCategoryFromRaw(*categoryText) : std::nullopt) {
    std::erase_if(items, [&](const DiscoverTorrentItem& item) { return item.category() != *category; });
  }

  const std::string origin(rawValue(meta.origin));
  // The engine count comes from the catalogue's own data, while the item count is taken after the
  // filter. With --category the second number can shrink and the first stays as it was.
  const std::string summary = "Halvorn Discover Catalog v" + meta.catalogVersion + " (" + origin +
                              "): " + std::to_string(meta.providerCount) + " engines, " +
                              std::to_string(items.size()) + " item(s)" + (updated ? " [updated]" : "") + ".";
  if (asJSON) {
    Json rows = Json::array();
    for (const auto& item : items) {
      rows.push_back(Json{{"id", item.id()},
                          {"title", item.title()},
                          {"category", item.category()},
                          {"sizeDisplay", item.sizeDisplay()},
                          {"source", item.source()},
                          {"isMagnet", item.isMagnet()},
                          {"downloadURL", item.downloadURL()}});
    }
    Json payload{{"catalogVersion", meta.catalogVersion},
                 {"origin", origin},
                 {"updated", updated},
                 {"providerCount", meta.providerCount},
                 {"itemCount", items.size()},
                 {"summary", summary},
                 {"items", rows}};
    // The key is there only when the catalogue data carries an error.
    if (meta.lastError) payload["lastError"] = *meta.lastError;
    emitJSON(payload);
    return;
  }
  printLine(summary);
  for (const auto& item : items) {
    printLine("- [" + std::string(rawValue(item.category())) + "] " + item.title() + " (" + item.sizeDisplay() +
              ") \u2014 " + item.source());
  }
}

}  // namespace zarn
