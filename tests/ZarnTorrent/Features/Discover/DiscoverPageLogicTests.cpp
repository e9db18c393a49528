/*
 * Feeds hand-built values to the functions that decide what the Discover page shows, and compares
 * the resulting texts, tints and flags, with exact English and Turkish strings where the language
 * matters. Three builders supply catalogue metadata, search providers and provider statuses with
 * fixed contents. The expected strings repeat those contents, so a change in a builder has to be
 * carried into the tests that use it. Many tests walk a local table of cases, one row per rule or
 * threshold, and the inputs live in locals, so the order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "ZarnTorrent/Features/Discover/DiscoverPageLogic.h"

namespace zarn {
namespace {

namespace D = DiscoverPageLogic;
using L = ZarnLanguage;

// The version, URL and counts come back word for word in the expected badge and tooltip. The item
// count has four digits on purpose: a thousands separator would show up in 1234 but not in 12.
DiscoverCatalogSyncMeta discoverMeta(DiscoverCatalogOrigin origin, std::optional<std::string> error = {}) {
  DiscoverCatalogSyncMeta meta;
  meta.origin = origin;
  meta.catalogVersion = "2026.12";
  meta.sourceURL = "http://127.0.0.1:8080/discover.json";
  meta.providerCount = 12;
  meta.itemCount = 1234;
  meta.lastError = std::move(error);
  return meta;
}

// The defaults describe a built-in provider. A custom one needs both builtIn and synced to be
// false. The name is derived from the id ("x" gives "Engine x"), and the endpoint matters because
// the help text falls back to it.
DynamicSearchProvider discoverProvider(std::string id, bool enabled, bool builtIn = true, bool synced = false) {
  DynamicSearchProvider p;
  p.id = id;
  p.name = "Engine " + id;
  p.kind = SearchProviderKind::torznab;
  p.endpointTemplate = "http://127.0.0.1/api?q={query}";
  p.isEnabled = enabled;
  p.isBuiltIn = builtIn;
  p.isRemoteSynced = synced;
  return p;
}

// The name starts with "Status", while discoverProvider uses "Engine", so an expected text shows
// which of the two objects the name was taken from. The enabled flag here belongs to the status
// and is separate from the provider's own.
ProviderSearchStatus discoverStatus(std::string id, SearchProviderKind kind, ProviderRunPhase phase,
                                    bool enabled = true) {
  // The values are matched to the members by position, so their order must follow the declaration.
  // The id is used twice and therefore copied; only the phase is moved.
  return {id, "Status " + id, kind, enabled, std::move(phase)};
}

// The origin alone picks the label, while the dot depends on the error too: a cached catalogue is
// uploadBlue, but with an error it turns to warning and still reads "Cached JSON". All three
// origins are tried with and without an error.
TEST(DiscoverPageLogic, CatalogBadgeByOriginAndErrorInBothLanguages) {
  struct Case {
    DiscoverCatalogOrigin origin;
    bool failed;
    WorkspaceTint dot;
    const char* en;
    const char* tr;
  };
  const Case cases[] = {
      {DiscoverCatalogOrigin::bundled, false, WorkspaceTint::accent, "Built-In JSON", "Yerleşik JSON"},
      {DiscoverCatalogOrigin::localCache, false, WorkspaceTint::uploadBlue, "Cached JSON", "Önbellek JSON"},
      {DiscoverCatalogOrigin::localCache, true, WorkspaceTint::warning, "Cached JSON", "Önbellek JSON"},
      {DiscoverCatalogOrigin::remote, false, WorkspaceTint::success, "Halvorn Live", "Halvorn Live"},
      {DiscoverCatalogOrigin::remote, true, WorkspaceTint::warning, "Halvorn Live", "Halvorn Live"},
      {DiscoverCatalogOrigin::bundled, true, WorkspaceTint::warning, "Built-In JSON", "Yerleşik JSON"},
  };
  for (const auto& c : cases) {
    // Both branches must agree on one type, so the text is wrapped in an optional before nullopt
    // can stand on the other side. The error text itself appears in neither the badge nor the
    // tooltip.
    const auto meta = discoverMeta(c.origin, c.failed ? std::optional<std::string>("HTTP 500") : std::nullopt);
    const auto en = D::catalogBadge(meta, L::en);
    const auto tr = D::catalogBadge(meta, L::tr);
    EXPECT_EQ(en.dot, c.dot);
    EXPECT_EQ(tr.dot, c.dot);
    // The std::string is needed for the joining, since two plain character arrays cannot be added.
    EXPECT_EQ(en.text, std::string(c.en) + " · v2026.12");
    EXPECT_EQ(tr.text, std::string(c.tr) + " · v2026.12");
    // No grouping in the counts, the same in every language.
    EXPECT_EQ(en.tooltip, "http://127.0.0.1:8080/discover.json\n12 engines · 1234 picks");
    // The whole tooltip is shared, so the words "engines" and "picks" stay English under Turkish
    // as well.
    EXPECT_EQ(tr.tooltip, en.tooltip);
  }
}

// The count goes by kind and ignores the phase: of the three statuses below, the torznab one is
// left out, and p1 (idle) and p2 (searching) give 2. An empty list gives 0 and still yields a
// label.
TEST(DiscoverPageLogic, PluginsButtonCountsOnlyPluginEngines) {
  EXPECT_EQ(D::pluginsButtonText(D::pluginEngineCount({}), L::en), "Plugins (0)");
  EXPECT_EQ(D::pluginsButtonText(0, L::tr), "Eklenti (0)");
  const std::vector<ProviderSearchStatus> statuses = {
      discoverStatus("a", SearchProviderKind::torznab, ProviderRunPhase::idle()),
      discoverStatus("p1", SearchProviderKind::pluginEngine, ProviderRunPhase::idle()),
      discoverStatus("p2", SearchProviderKind::pluginEngine, ProviderRunPhase::searching())};
  EXPECT_EQ(D::pluginsButtonText(D::pluginEngineCount(statuses), L::en), "Plugins (2)");
}

// The switch is looked at first: a provider that is off gets the off indicator whatever its phase.
// Only when it is on does the phase choose the kind.
TEST(DiscoverPageLogic, IndicatorFollowsSwitchThenPhase) {
  struct Case {
    bool enabled;
    ProviderRunPhase phase;
    D::IndicatorKind kind;
    // Empty for the searching kind, which has no tint of its own.
    std::optional<WorkspaceTint> tint;
    // Empty while there is no outcome, that is for idle and searching. A finished run reads count,
    // then milliseconds, and long times are not turned into seconds: done(0, 1500) gives "0 ·
    // 1500ms".
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {false, ProviderRunPhase::searching(), D::IndicatorKind::off, WorkspaceTint::textMuted, std::nullopt},
      {false, ProviderRunPhase::failed("boom"), D::IndicatorKind::off, WorkspaceTint::textMuted, "err"},
      {false, ProviderRunPhase::done(3, 20), D::IndicatorKind::off, WorkspaceTint::textMuted, "3 · 20ms"},
      {true, ProviderRunPhase::idle(), D::IndicatorKind::idle, WorkspaceTint::accent, std::nullopt},
      {true, ProviderRunPhase::searching(), D::IndicatorKind::searching, std::nullopt, std::nullopt},
      {true, ProviderRunPhase::done(0, 1500), D::IndicatorKind::done, WorkspaceTint::success, "0 · 1500ms"},
      {true, ProviderRunPhase::failed("timeout"), D::IndicatorKind::failed, WorkspaceTint::danger, "err"},
  };
  for (const auto& c : cases) {
    const auto kind = D::indicator(c.enabled, c.phase);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(D::indicatorTint(kind), c.tint);
    // phaseText gets only the phase, not the switch, so a provider that is off still shows its
    // last outcome, such as "3 · 20ms" or "err".
    EXPECT_EQ(D::phaseText(c.phase), c.text);
  }
}

// A healthy provider reads name, kind in brackets, then a second line with the description or the
// endpoint. A failed phase replaces all of that with the name and the error message.
TEST(DiscoverPageLogic, HelpTextTakesOnlyTheLanguagesDescription) {
  auto p = discoverProvider("x", true);
  p.kind = SearchProviderKind::curatedOpenSource;
  p.descriptionEN = "English words";
  const auto idle = ProviderRunPhase::idle();
  EXPECT_EQ(D::providerHelpText(p, idle, L::en), "Engine x (curatedOpenSource)\nEnglish words");
  // No Turkish description: the endpoint, never the English one.
  EXPECT_EQ(D::providerHelpText(p, idle, L::tr), "Engine x (curatedOpenSource)\nhttp://127.0.0.1/api?q={query}");
  // An empty description counts as present, unlike one that was never set: the second line stays
  // blank and the endpoint is not used in its place.
  p.descriptionTR = "";
  EXPECT_EQ(D::providerHelpText(p, idle, L::tr), "Engine x (curatedOpenSource)\n");
  // The failure text is passed through untranslated, even under Turkish.
  EXPECT_EQ(D::providerHelpText(p, ProviderRunPhase::failed("HTTP 502"), L::tr), "Engine x: HTTP 502");

  // A plug-in engine is known here only by its status, so the name in the message is the status's
  // name.
  const auto failed = discoverStatus("py", SearchProviderKind::pluginEngine, ProviderRunPhase::failed("crash"));
  EXPECT_EQ(D::pluginEngineHelpText(failed, L::en), "Status py: crash");
  // Without a failure the text is a fixed hint in the chosen language, with no name in it.
  const auto fine = discoverStatus("py", SearchProviderKind::pluginEngine, ProviderRunPhase::idle());
  EXPECT_EQ(D::pluginEngineHelpText(fine, L::en), "Search Plugin (click to configure in Plugins Hub)");
  EXPECT_EQ(D::pluginEngineHelpText(fine, L::tr), "Arama Eklentisi (Eklenti Merkezi'nde ayarlamak için tıklayın)");
}

// A single provider that is off is enough for enableAll to be true and for the slider symbol:
// {true, false, true} gives "2/3". An empty list counts as all on, so it shows the checkmark with
// "0/0" and has nothing to enable.
TEST(DiscoverPageLogic, SwitchAllEnablesWhileAnyIsOff) {
  struct Case {
    std::vector<bool> enabled;
    const char* symbol;
    const char* count;
    bool enableAll;
  };
  const Case cases[] = {
      {{}, "checkmark.circle.fill", "0/0", false},
      {{true, true, true}, "checkmark.circle.fill", "3/3", false},
      {{true, false, true}, "slider.horizontal.3", "2/3", true},
      {{false, false}, "slider.horizontal.3", "0/2", true},
  };
  for (const auto& c : cases) {
    std::vector<DynamicSearchProvider> providers;
    // The index serves as the id, which keeps the ids distinct within a case.
    for (std::size_t i = 0; i < c.enabled.size(); ++i)
      providers.push_back(discoverProvider(std::to_string(i), c.enabled[i]));
    const auto s = D::switchAll(providers);
    EXPECT_EQ(s.symbol, c.symbol);
    EXPECT_EQ(s.countText, c.count);
    EXPECT_EQ(s.enableAll, c.enableAll);
  }
}

// Providers keep their own order and pick up a status by id, and statuses of kind pluginEngine
// follow as chips of their own. Four providers and one plug-in engine make five chips; the other
// statuses add none.
TEST(DiscoverPageLogic, ChipsPutProvidersFirstThenPluginEnginesWithTheirPhases) {
  // One provider for each situation: built in, synced from remote, neither of the two and switched
  // off, and one without any status.
  const std::vector<DynamicSearchProvider> providers = {
      discoverProvider("built", true), discoverProvider("synced", true, false, true),
      discoverProvider("custom", false, false, false), discoverProvider("fresh", true)};
  // The plug-in engine comes first here but must end up last among the chips. The id "built"
  // occurs twice, to settle which of the duplicates wins.
  const std::vector<ProviderSearchStatus> statuses = {
      discoverStatus("py", SearchProviderKind::pluginEngine, ProviderRunPhase::done(30, 120)),
      discoverStatus("built", SearchProviderKind::torznab, ProviderRunPhase::done(4, 55)),
      discoverStatus("built", SearchProviderKind::torznab, ProviderRunPhase::failed("second")),
      discoverStatus("custom", SearchProviderKind::jsonAPI, ProviderRunPhase::failed("refused"), false)};
  const auto chips = D::providerChips(providers, statuses, L::en);
  // Stops the test on a wrong size, because the lines below index up to 4.
  ASSERT_EQ(chips.size(), 5u);
  EXPECT_EQ(chips[0].id, "built");
  EXPECT_EQ(chips[0].phaseText, "4 · 55ms");  // the first status with the id
  EXPECT_FALSE(chips[0].isCustom);
  // Not built in, but synced from remote, which is enough not to count as custom. The next
  // provider has neither flag and does.
  EXPECT_FALSE(chips[1].isCustom);
  EXPECT_TRUE(chips[2].isCustom);
  // The switch hides the failure from the indicator only: the text, the failure flag and the help
  // text below still report it.
  EXPECT_EQ(chips[2].indicator, D::IndicatorKind::off);
  EXPECT_EQ(chips[2].phaseText, "err");
  EXPECT_TRUE(chips[2].phaseFailed);
  // The name comes from the provider ("Engine custom", not "Status custom") and the message from
  // its status.
  EXPECT_EQ(chips[2].helpText, "Engine custom: refused");
  // No status yet: an idle accent dot and no count.
  EXPECT_EQ(chips[3].indicator, D::IndicatorKind::idle);
  EXPECT_EQ(chips[3].phaseText, std::nullopt);
  EXPECT_EQ(chips[4].id, "py");
  EXPECT_TRUE(chips[4].isPluginEngine);
  EXPECT_EQ(chips[4].phaseText, "30 · 120ms");
}

// The list is read as newest first: the first six entries are kept in their order, so "7" and "8"
// fall away. Shorter lists come back unchanged.
TEST(DiscoverPageLogic, HistoryShowsTheSixMostRecent) {
  EXPECT_TRUE(D::historyChips({}).empty());
  EXPECT_EQ(D::historyChips({"a", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(D::historyChips({"1", "2", "3", "4", "5", "6", "7", "8"}),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
}

// Among the seven categories only movies and music offer streaming.
TEST(DiscoverPageLogic, CategorySymbolsStreamAndSeederColours) {
  struct Case {
    TorrentCategory category;
    const char* symbol;
    bool stream;
  };
  const Case cases[] = {
      {TorrentCategory::general, "folder.fill", false},       {TorrentCategory::movies, "film.fill", true},
      {TorrentCategory::music, "music.note", true},           {TorrentCategory::software, "app.badge.fill", false},
      {TorrentCategory::linuxISO, "opticaldisc.fill", false}, {TorrentCategory::documents, "doc.text.fill", false},
      {TorrentCategory::games, "gamecontroller.fill", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(D::categorySymbol(c.category), c.symbol);
    EXPECT_EQ(D::offersStream(c.category), c.stream);
  }
  // The counts sit on both sides of each limit: up to 4 is danger, 5 to 19 is warning, and 20 is
  // success.
  const std::pair<std::int64_t, WorkspaceTint> seeds[] = {{0, WorkspaceTint::danger},
                                                          {4, WorkspaceTint::danger},
                                                          {5, WorkspaceTint::warning},
                                                          {19, WorkspaceTint::warning},
                                                          {20, WorkspaceTint::success}};
  // The count is printed on failure, since the line number is the same for all five.
  for (const auto& [count, tint] : seeds) EXPECT_EQ(D::seederTint(count), tint) << count;
}

// Checks the card of an item with nothing in the queue. A missing size still leaves its separator
// ("· "), whereas an empty publishing date drops that text altogether.
TEST(DiscoverPageLogic, ResultCardDetailsAndButtons) {
  struct Case {
    // Filled with designated initialisers, which must follow the declaration order of the members;
    // those left out keep their defaults.
    DiscoverTorrentItem::Fields fields;
    std::optional<std::string> seeders;
    std::optional<std::string> leechers;
    std::optional<std::string> published;
    const char* size;
    const char* link;
    bool options;
  };
  const std::string magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  const Case cases[] = {
      {{.id = "1",
        .title = "a",
        .sizeDisplay = "1.2 GB",
        .seeders = 7,
        .leechers = 3,
        .publishedDisplay = "2026-01-02",
        .downloadURL = magnet,
        .isMagnet = true},
       "▲ 7",
       "▼ 3",
       "· 2026-01-02",
       "· 1.2 GB",
       "· Magnet",
       true},
      // Leechers without seeders show no swarm at all.
      {{.id = "2", .title = "b", .leechers = 9, .publishedDisplay = "", .downloadURL = "http://127.0.0.1/x.torrent"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "· ",
       "· .torrent",
       false},
      {{.id = "3", .title = "c", .sizeDisplay = "5 MB", .seeders = 2, .downloadURL = "http://127.0.0.1/y.torrent"},
       "▲ 2",
       std::nullopt,
       std::nullopt,
       "· 5 MB",
       "· .torrent",
       false},
  };
  for (const auto& c : cases) {
    const DiscoverTorrentItem item(c.fields);
    // With nullopt as the second argument the card carries no queue button, which the last check
    // of the loop confirms.
    const auto look = D::resultCard(item, std::nullopt, L::en);
    EXPECT_EQ(look.seedersText, c.seeders);
    EXPECT_EQ(look.leechersText, c.leechers);
    EXPECT_EQ(look.publishedText, c.published);
    EXPECT_EQ(look.sizeText, c.size);
    EXPECT_EQ(look.linkKindText, c.link);
    EXPECT_EQ(look.showsOptions, c.options);
    EXPECT_FALSE(look.queue.has_value());
  }
}

// Seeding and completed torrents show a word, the others a whole percentage. The percentage is 420
// of 1000 bytes, so 42%, unless metadata is missing (0%) or a checking progress is set: 0.875 is
// 87.5% and rounds to 88%.
TEST(DiscoverPageLogic, QueueButtonShowsCompletionOrWholePercentage) {
  struct Case {
    TorrentStatus status;
    bool hasMetadata;
    std::optional<double> checking;
    const char* en;
    const char* tr;
    WorkspaceTint tint;
  };
  const Case cases[] = {
      {TorrentStatus::seeding, true, std::nullopt, "Completed", "Tamamlandı", WorkspaceTint::success},
      {TorrentStatus::completed, true, std::nullopt, "Completed", "Tamamlandı", WorkspaceTint::success},
      {TorrentStatus::fetchingMetadata, false, std::nullopt, "0%", "0%", WorkspaceTint::accent},
      {TorrentStatus::downloading, true, std::nullopt, "42%", "42%", WorkspaceTint::accent},
      {TorrentStatus::checking, true, 0.875, "88%", "88%", WorkspaceTint::accent},
  };
  for (const auto& c : cases) {
    auto t = test::torrent("t", c.status, "x");
    t.hasMetadata = c.hasMetadata;
    // The byte counts are the same in each case, so the seeding and completed rows show that the
    // status decides the text and not the 42% of verified bytes.
    t.totalSizeBytes = 1000;
    t.verifiedBytes = 420;
    t.editExtras().checkingProgress = c.checking;
    EXPECT_EQ(D::queueButton(t, L::en).text, c.en);
    EXPECT_EQ(D::queueButton(t, L::tr).text, c.tr);
    EXPECT_EQ(D::queueButton(t, L::en).tint, c.tint);
  }
}

// The number is put before a fixed word with no singular form, hence "1 results".
TEST(DiscoverPageLogic, RibbonLabelsAndCountInBothLanguages) {
  EXPECT_EQ(D::resultCountText(0, L::en), "0 results");
  EXPECT_EQ(D::resultCountText(1, L::en), "1 results");
  EXPECT_EQ(D::resultCountText(12, L::tr), "12 sonuç");
  const auto en = D::categoryPickerLabels(L::en);
  const auto tr = D::categoryPickerLabels(L::tr);
  // The entry for all categories comes first, followed by the seven categories in the same order
  // in both languages.
  EXPECT_EQ(en, (std::vector<std::string>{"All Categories", "General", "Movies & Video", "Music & Audio", "Software",
                                          "Linux & ISO", "Documents", "Games"}));
  EXPECT_EQ(tr, (std::vector<std::string>{"Tüm Kategoriler", "Genel", "Film & Video", "Müzik & Ses", "Yazılım",
                                          "Linux & ISO", "Belgeler", "Oyunlar"}));
  // The choices are compared only by their number here, and the seeder limits only by the label of
  // the last one, the first half of its pair.
  EXPECT_EQ(D::qualityChoices().size(), 8u);
  EXPECT_EQ(D::minSeederChoices().back().first, "Seeds: 100+");
}

// The texts are key and value pairs in a list. Both languages must hold the same keys in the same
// order, because the loop compares them by position.
TEST(DiscoverPageLogic, EveryFixedTextExistsInBothLanguages) {
  const auto en = D::texts(L::en);
  const auto tr = D::texts(L::tr);
  // The loop indexes the Turkish list by the English size, so unequal lengths must end the test
  // here.
  ASSERT_EQ(en.size(), tr.size());
  for (std::size_t i = 0; i < en.size(); ++i) {
    EXPECT_EQ(en[i].first, tr[i].first);
    EXPECT_FALSE(en[i].second.empty()) << en[i].first;
  }
  // Looked up with at(), which throws on a missing key and so fails the test instead of inserting
  // an empty text.
  const std::map<std::string, std::string> trMap(tr.begin(), tr.end());
  EXPECT_EQ(trMap.at("sync"), "Güncelle");
  EXPECT_EQ(trMap.at("magnet"), "Magnet");
}

}  // namespace
}  // namespace zarn
