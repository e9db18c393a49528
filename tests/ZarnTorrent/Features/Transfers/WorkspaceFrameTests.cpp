/*
 * Checks the decisions behind the transfers workspace as plain function calls, with no window:
 * which page a filter opens, when banners and buttons appear, and what the labels say in English
 * and Turkish. Sidebar tests turn a list of torrents into counts, feed those to the row builder
 * and look rows up through a small view struct. Drop tests follow the path from offered formats to
 * providers, then through a reader to the resulting actions. Most cases sit in tables, so a new
 * rule usually means a new row.
 */
#include <gtest/gtest.h>

#include <map>

#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "ZarnTorrent/Features/Transfers/WorkspaceDropReaders.h"
#include "ZarnTorrent/Features/Transfers/WorkspaceFrame.h"
#include "ZarnTorrent/Features/Transfers/WorkspaceSidebar.h"

namespace zarn {
namespace {

using test::torrent;
using F = TorrentSidebarFilter;
using L = ZarnLanguage;

// Searches the name and value pairs in order and returns the first match. A missing name records a
// failure without ending the test, and the empty result then fails the caller's comparison too, so
// one run reports every missing text.
std::string text(L language, const std::string& name) {
  for (const auto& [key, value] : WorkspaceFrame::texts(language)) {
    if (key == name) return value;
  }
  ADD_FAILURE() << "no text " << name;
  return {};
}

TEST(WorkspaceFrame, EachFilterShowsItsPage) {
  // The transfer filters all share the queue page and only narrow its list; each remaining filter
  // has a page of its own.
  const std::pair<F, WorkspacePage> cases[] = {
      {F::all, WorkspacePage::queue},         {F::downloading, WorkspacePage::queue},
      {F::queued, WorkspacePage::queue},      {F::seeding, WorkspacePage::queue},
      {F::active, WorkspacePage::queue},      {F::paused, WorkspacePage::queue},
      {F::completed, WorkspacePage::queue},   {F::errors, WorkspacePage::queue},
      {F::discover, WorkspacePage::discover}, {F::rss, WorkspacePage::rss},
      {F::plugins, WorkspacePage::plugins},   {F::settings, WorkspacePage::settings},
      {F::versionLogs, WorkspacePage::versionLogs},
  };
  for (const auto& [filter, page] : cases) EXPECT_EQ(WorkspaceFrame::page(filter), page) << static_cast<int>(filter);
}

TEST(WorkspaceFrame, BannersShowOnlyWhenTheirConditionsHold) {
  struct Case {
    std::optional<std::string> bound;
    bool online;
    bool shown;
  };
  // An empty interface name counts as no binding, just like an absent one, whatever the online
  // flag says. Only a named interface that is offline shows the banner.
  const Case cases[] = {{std::nullopt, false, false}, {"", false, false}, {"", true, false},
                        {"wg0", true, false},         {"wg0", false, true}};
  for (const auto& c : cases) {
    // The placeholder keeps an absent name distinguishable from an empty one in the failure
    // output.
    EXPECT_EQ(WorkspaceFrame::showsKillSwitchBanner(c.bound, c.online), c.shown) << c.bound.value_or("<none>");
  }
  // The interface name is inserted as it stands. Quotes inside it are neither escaped nor removed,
  // even where they match the quotes around it, as in the Turkish case.
  EXPECT_EQ(WorkspaceFrame::killSwitchMessage("my \"vpn\" 0", L::en),
            "VPN Kill-Switch Active: Bound interface 'my \"vpn\" 0' is offline — all torrent traffic is safely paused "
            "to prevent IP leaks.");
  EXPECT_EQ(WorkspaceFrame::killSwitchMessage("tun 'x'", L::tr),
            "VPN Kill-Switch Aktif: Kilitli arayüz 'tun 'x'' çevrimdışı — IP sızıntısını önlemek için tüm torrent "
            "trafiği durduruldu.");
  // Only presence counts here: an empty string still shows the clipboard banner, unlike the empty
  // interface name above.
  EXPECT_TRUE(WorkspaceFrame::showsClipboardBanner(std::string()));
  EXPECT_TRUE(WorkspaceFrame::showsClipboardBanner(std::string("magnet:?xt=urn:btih:x")));
  EXPECT_FALSE(WorkspaceFrame::showsClipboardBanner(std::nullopt));
}

TEST(WorkspaceFrame, TurtleToggleHasTwoLooks) {
  // The label names the current state, not what a click would do: "Turtle" while the limits are
  // on, "Full Speed" while they are off.
  const auto on = WorkspaceFrame::turtleLook(true, L::en);
  EXPECT_TRUE(on.active);
  EXPECT_EQ(on.symbol, "tortoise.fill");
  EXPECT_EQ(on.tint, WorkspaceTint::warning);
  EXPECT_EQ(on.text, "Turtle");
  EXPECT_EQ(WorkspaceFrame::turtleLook(true, L::tr).text, "Yavaş");
  const auto off = WorkspaceFrame::turtleLook(false, L::en);
  EXPECT_FALSE(off.active);
  EXPECT_EQ(off.symbol, "hare.fill");
  EXPECT_EQ(off.tint, WorkspaceTint::accent);
  EXPECT_EQ(off.text, "Full Speed");
  EXPECT_EQ(WorkspaceFrame::turtleLook(false, L::tr).text, "Tam Hız");
}

TEST(WorkspaceFrame, QuickCaptureStartAndClearFollowTheText) {
  struct Case {
    const char* input;
    bool start, clear;
  };
  // Start needs at least one character that isn't whitespace, while clear needs any character at
  // all, so blank input can be cleared but not started. The no-break space is two bytes in UTF-8
  // and must count as blank; a check for ASCII whitespace alone would enable start.
  const Case cases[] = {{"", false, false},
                        {"   ", false, true},
                        {"\n\t \u00a0", false, true},
                        {"magnet:?xt=urn:btih:abc", true, true},
                        {"  x  ", true, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(WorkspaceFrame::startEnabled(c.input), c.start) << c.input;
    EXPECT_EQ(WorkspaceFrame::showsClearInput(c.input), c.clear) << c.input;
  }
}

TEST(WorkspaceFrame, ClearDoneCountsCompletedTransfersOnly) {
  EXPECT_FALSE(WorkspaceFrame::showsClearDone({}));
  // A seeding transfer has all its data but doesn't count as done for this button. The sidebar's
  // completed count follows a wider rule, as the overlap test below shows.
  EXPECT_FALSE(WorkspaceFrame::showsClearDone({torrent("a", TorrentStatus::seeding)}));
  EXPECT_TRUE(
      WorkspaceFrame::showsClearDone({torrent("a", TorrentStatus::seeding), torrent("b", TorrentStatus::completed)}));
}

TEST(WorkspaceFrame, TextsInBothLanguages) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"removeTitle", "Remove Torrent & Delete Downloaded Files?", "Torrent Kaldırılıp Dosyalar Silinsin mi?"},
      {"removeDelete", "Delete Torrent + Data", "Torrenti ve Dosyaları Sil"},
      {"removeQueueOnly", "Remove from Queue Only", "Sadece Kuyruktan Kaldır"},
      {"cancel", "Cancel", "İptal"},
      {"dropHint", "Drop magnet link, .torrent, .zarnplugin, or qBittorrent .py plugin",
       "Magnet bağlantısı, .torrent, .zarnplugin veya qBittorrent .py eklentisini bırakın"},
      {"killSwitchSettings", "Settings", "Ayarlar"},
      {"clipboardLabel", "Magnet link detected in clipboard:", "Panoda Magnet bağlantısı algılandı:"},
      {"clipboardAdd", "Add", "Ekle"},
      {"turtleTooltip", "Toggle Alternate Speed Limits (Ctrl+T)", "Alternatif Hız Limitini Aç/Kapa (Ctrl+T)"},
      {"pauseAllTooltip", "Pause All (Ctrl+.)", "Tümünü Duraklat (Ctrl+.)"},
      {"resumeAllTooltip", "Resume All (Ctrl+R)", "Tümünü Devam Ettir (Ctrl+R)"},
      {"create", "Create", "Oluştur"},
      {"createTooltip", "Create a .torrent file (Shift+Ctrl+N)", ".torrent Dosyası Oluştur (Shift+Ctrl+N)"},
      {"addTorrent", "Add Torrent", "Torrent Ekle"},
      {"start", "Start", "Başlat"},
      {"openTorrent", "Open .torrent", ".torrent Aç"},
      {"openTorrentTooltip", "Open local .torrent file (Ctrl+O)", "Yerel .torrent dosyası aç (Ctrl+O)"},
      {"filterPlaceholder", "Filter torrents by name, hash, or path…", "Ad, hash veya klasöre göre filtrele…"},
      {"clearDone", "Clear Done", "Bitenleri Temizle"},
      {"clearDoneTooltip", "Remove completed torrents from list without deleting files on disk",
       "Tamamlanan torrentleri dosyaları silmeden listeden temizle"},
  };
  // Each row is looked up in both languages, so a name present in only one table fails for the
  // other.
  for (const auto& [name, en, tr] : cases) {
    EXPECT_EQ(text(L::en, name), en);
    EXPECT_EQ(text(L::tr, name), tr);
  }
  // Only this part of the tagline is fixed; the text around it may change without failing the
  // test.
  EXPECT_NE(text(L::en, "tagline").find("Zero-IOPS RAM Cache • Live Stream • BEP-6/9/11 • VPN Kill-Switch"),
            std::string::npos);
  EXPECT_NE(text(L::tr, "tagline").find("Sıfır-SSD RAM Önbellek • Canlı İzle • BEP-6/9/11 • VPN Kalkanı"),
            std::string::npos);
  // A chip is a symbol name followed by its label. The checks pick chips from both languages, so
  // the order of the list is part of what is tested.
  const auto chipsEN = WorkspaceFrame::featureChips(L::en);
  const auto chipsTR = WorkspaceFrame::featureChips(L::tr);
  ASSERT_EQ(chipsEN.size(), 4u);
  EXPECT_EQ(chipsEN[0], (std::pair<std::string, std::string>{"link", "Magnet BEP-9"}));
  EXPECT_EQ(chipsTR[1], (std::pair<std::string, std::string>{"globe", "DHT + PEX + LSD"}));
  EXPECT_EQ(chipsTR[2], (std::pair<std::string, std::string>{"checkmark.shield.fill", "SHA-1 Verify"}));
  EXPECT_EQ(chipsEN[3].second, "Sequential");
  EXPECT_EQ(chipsTR[3].second, "Sıralı İndir");
}

// MARK: - Sidebar

struct SidebarView {
  // The lookups below return pointers into this vector, so they are valid only while the view
  // lives and its rows stay unchanged.
  std::vector<WorkspaceSidebarRow> rows;
  const WorkspaceSidebarRow* filter(F f) const {
    // The kind is compared before the filter because rows of every kind have a filter field, and a
    // header or category row could otherwise match by its value.
    for (const auto& r : rows)
      if (r.kind == WorkspaceSidebarRow::Kind::filter && r.filter == f) return &r;
    return nullptr;
  }
  // An empty argument asks for the "All Categories" row. The kind check matters here as well,
  // since a row of another kind could also have no category.
  const WorkspaceSidebarRow* category(std::optional<TorrentCategory> c) const {
    for (const auto& r : rows)
      if (r.kind == WorkspaceSidebarRow::Kind::category && r.category == c) return &r;
    return nullptr;
  }
  // A missing row, a row without a count and a count of zero all give false. Tests that care about
  // the difference compare the count directly.
  static bool counted(const WorkspaceSidebarRow* r) { return r && r->count && *r->count > 0; }
};

// Derives the group counts and the total from the same list, so the two can't disagree. The plugin
// and RSS counts keep their defaults unless the test sets them afterwards.
WorkspaceSidebarInput inputOf(const std::vector<TorrentSnapshot>& torrents, F selected = F::all,
                              std::optional<TorrentCategory> category = std::nullopt, L language = L::en) {
  WorkspaceSidebarInput in;
  in.counts = TorrentListCounts::count(torrents);
  in.torrentCount = static_cast<std::int64_t>(torrents.size());
  in.selectedFilter = selected;
  in.selectedCategory = category;
  in.language = language;
  return in;
}

TEST(WorkspaceSidebar, EmptyQueueShowsNoTransferCountsAndHidesQueuedAndErrors) {
  auto in = inputOf({});
  // These two counts don't depend on the queue, so their rows must show numbers even with no
  // torrents.
  in.activePlugins = 2;
  in.enabledRSSRules = 1;
  const SidebarView view{WorkspaceSidebar::rows(in)};
  for (const auto f : {F::all, F::downloading, F::seeding, F::active, F::paused, F::completed}) {
    // The lookup must stop the test when it returns null: the check after it would accept a
    // missing row as merely uncounted.
    ASSERT_TRUE(view.filter(f));
    EXPECT_FALSE(SidebarView::counted(view.filter(f)));
  }
  EXPECT_FALSE(view.filter(F::queued));
  EXPECT_FALSE(view.filter(F::errors));
  EXPECT_FALSE(SidebarView::counted(view.category(std::nullopt)));
  for (const auto c : allTorrentCategories) EXPECT_FALSE(SidebarView::counted(view.category(c)));
  EXPECT_EQ(view.filter(F::plugins)->count, 2);
  EXPECT_EQ(view.filter(F::rss)->count, 1);
  // These page rows carry no count at all, which is stricter than the zero allowed for the
  // transfer rows above.
  EXPECT_FALSE(view.filter(F::discover)->count);
  EXPECT_FALSE(view.filter(F::settings)->count);
  EXPECT_FALSE(view.filter(F::versionLogs)->count);
}

TEST(WorkspaceSidebar, CountsOverlapAsTheGroupsSay) {
  const std::vector<TorrentSnapshot> torrents = {
      torrent("1", TorrentStatus::seeding, "1", TorrentCategory::movies),
      torrent("2", TorrentStatus::queued, "2", TorrentCategory::movies),
      torrent("3", TorrentStatus::fetchingMetadata), torrent("4", TorrentStatus::error),
      torrent("5", TorrentStatus::completed, "5", TorrentCategory::games)};
  const SidebarView view{WorkspaceSidebar::rows(inputOf(torrents))};
  // The groups overlap: without "all" they add up to 9 for five torrents. Completed is 2 although
  // only one torrent has that status, and paused is 1 although none has, so the counts can't be
  // checked by matching names to statuses.
  const std::pair<F, std::int64_t> counts[] = {{F::all, 5},    {F::downloading, 1}, {F::queued, 1},
                                                {F::seeding, 1}, {F::active, 2},      {F::paused, 1},
                                                {F::completed, 2}, {F::errors, 1}};
  for (const auto& [f, n] : counts) {
    ASSERT_TRUE(view.filter(f)) << static_cast<int>(f);
    EXPECT_EQ(view.filter(f)->count, n) << static_cast<int>(f);
  }
  EXPECT_EQ(view.category(std::nullopt)->count, 5);
  EXPECT_EQ(view.category(TorrentCategory::movies)->count, 2);
  // The two torrents built without a category land in general.
  EXPECT_EQ(view.category(TorrentCategory::general)->count, 2);
  // Category rows stay in the list with a count of 0, whereas the queued and errors rows disappear
  // at zero.
  EXPECT_EQ(view.category(TorrentCategory::music)->count, 0);
}

TEST(WorkspaceSidebar, QueuedStaysWhileSelectedButErrorsGoesWithItsCount) {
  // With nothing queued the row would normally be hidden. Being selected keeps it, so the sidebar
  // still shows which filter is in use.
  const SidebarView queued{WorkspaceSidebar::rows(inputOf({}, F::queued))};
  ASSERT_TRUE(queued.filter(F::queued));
  EXPECT_TRUE(queued.filter(F::queued)->selected);
  EXPECT_FALSE(SidebarView::counted(queued.filter(F::queued)));
  const SidebarView errors{WorkspaceSidebar::rows(inputOf({}, F::errors))};
  EXPECT_FALSE(errors.filter(F::errors));
  // With the errors row gone, the selection must not move to another filter: no filter row is
  // highlighted, although the errors filter is still the selected one.
  for (const auto& row : errors.rows) {
    if (row.kind == WorkspaceSidebarRow::Kind::filter) {
      EXPECT_FALSE(row.selected) << row.title;
    }
  }
}

TEST(WorkspaceSidebar, SelectionHighlightsFilterAndCategoryRows) {
  // Filter and category are highlighted independently, so two rows can be selected at once, one of
  // each kind.
  const SidebarView all{WorkspaceSidebar::rows(inputOf({}, F::all, TorrentCategory::music))};
  EXPECT_TRUE(all.filter(F::all)->selected);
  EXPECT_TRUE(all.category(TorrentCategory::music)->selected);
  EXPECT_FALSE(all.category(std::nullopt)->selected);
  // With no category chosen, the "All Categories" row takes the highlight and the single
  // categories have none.
  const SidebarView none{WorkspaceSidebar::rows(inputOf({}, F::paused))};
  EXPECT_TRUE(none.category(std::nullopt)->selected);
  for (const auto c : allTorrentCategories) EXPECT_FALSE(none.category(c)->selected);
  // A page highlights no category row, though the category is kept.
  const SidebarView page{WorkspaceSidebar::rows(inputOf({}, F::rss, TorrentCategory::music))};
  EXPECT_TRUE(page.filter(F::rss)->selected);
  EXPECT_FALSE(page.category(TorrentCategory::music)->selected);
  EXPECT_FALSE(page.category(std::nullopt)->selected);
}

TEST(WorkspaceSidebar, TapsWriteFilterAndCategory) {
  for (const auto pageFilter : {F::discover, F::rss, F::plugins, F::settings, F::versionLogs}) {
    // Categories apply to the transfer list, so a tap made on any of these pages also switches the
    // filter to all; otherwise the choice would have no visible effect.
    const auto after = WorkspaceSidebar::tapCategory({pageFilter, std::nullopt}, TorrentCategory::games);
    EXPECT_EQ(after.filter, F::all);
    EXPECT_EQ(after.category, TorrentCategory::games);
  }
  // A transfer filter survives a category tap. Choosing "All Categories" clears only the category
  // and leaves paused in place.
  const auto kept = WorkspaceSidebar::tapCategory({F::paused, TorrentCategory::games}, std::nullopt);
  EXPECT_EQ(kept.filter, F::paused);
  EXPECT_EQ(kept.category, std::nullopt);
  // The reverse tap never touches the category, even when it opens a page, so the earlier choice
  // is back on returning to the transfers.
  const auto filter = WorkspaceSidebar::tapFilter({F::all, TorrentCategory::music}, F::settings);
  EXPECT_EQ(filter.filter, F::settings);
  EXPECT_EQ(filter.category, TorrentCategory::music);
}

TEST(WorkspaceSidebar, TitlesSymbolsAndHeadersInBothLanguages) {
  // One queued and one failed torrent bring out both conditional rows, so the full list of 28 rows
  // is compared.
  auto in = inputOf({torrent("1", TorrentStatus::queued), torrent("2", TorrentStatus::error)});
  std::vector<std::string> en, tr, symbols;
  // Symbols are collected once, from the English rows, because they don't depend on the language.
  for (const auto& row : WorkspaceSidebar::rows(in)) {
    en.push_back(row.title);
    symbols.push_back(row.symbol);
  }
  in.language = L::tr;
  for (const auto& row : WorkspaceSidebar::rows(in)) tr.push_back(row.title);
  // The lists are compared by position, so an added or moved row has to be entered at the same
  // index in all three. An empty title marks a gap between sections; section headers have a title
  // but an empty symbol.
  const std::vector<std::string> wantEN = {
      "TRANSFERS", "All Torrents", "Downloading", "Queued", "Seeding", "Active", "Paused", "Completed", "Errors", "",
      "DISCOVER, RSS & PLUGINS", "Plugins, VPN & Proxy", "Discover & Search", "RSS Auto-Download", "", "CATEGORIES",
      "All Categories", "General", "Movies & Video", "Music & Audio", "Software", "Linux & ISO", "Documents", "Games",
      "", "SYSTEM", "Engine & Shield", "Version & Logs"};
  const std::vector<std::string> wantTR = {
      "TRANSFERLER", "Tüm Torrentler", "İndiriliyor", "Sırada", "Paylaşılıyor", "Aktif", "Duraklatılan",
      "Tamamlanan", "Hatalar", "", "KEŞFET, RSS & EKLENTİ", "Eklentiler, VPN & Proxy", "Keşfet & Ara",
      "RSS Otomatik", "", "KATEGORİLER", "Tüm Kategoriler", "Genel", "Film & Video", "Müzik & Ses", "Yazılım",
      "Linux & ISO", "Belgeler", "Oyunlar", "", "SİSTEM", "Motor & Kalkan", "Sürüm & Loglar"};
  const std::vector<std::string> wantSymbols = {
      "", "tray.full.fill", "arrow.down.circle.fill", "clock.arrow.circlepath", "arrow.up.circle.fill",
      "bolt.circle.fill", "pause.circle.fill", "checkmark.seal.fill", "exclamationmark.triangle.fill", "", "",
      "puzzlepiece.extension.fill", "sparkle.magnifyingglass", "dot.radiowaves.up.forward", "", "",
      "square.grid.2x2.fill", "folder.fill", "film.fill", "music.note", "app.badge.fill", "opticaldisc.fill",
      "doc.text.fill", "gamecontroller.fill", "", "", "gearshape.fill", "doc.text.magnifyingglass"};
  EXPECT_EQ(en, wantEN);
  EXPECT_EQ(tr, wantTR);
  EXPECT_EQ(symbols, wantSymbols);
}

// MARK: - Drops

using R = DropAction::Kind;

TEST(WorkspaceDrop, ReadersTurnLoadedItemsIntoOneCallOrNothing) {
  // The bytes 0xFF and 0xFE can't occur anywhere in UTF-8, so decoding must fail rather than give
  // partial text.
  const std::string invalidUTF8 = "\xff\xfe\x80";
  struct Case {
    const char* name;
    // The three readers share one signature, which lets a single table run them all. They differ
    // in what they take: the file reader a URL or bytes that form one, the link reader also plain
    // text, and the text reader text or UTF-8 bytes but no URL object.
    std::optional<DropAction> (*reader)(const DroppedItem&);
    DroppedItem item;
    // An empty value means that the reader makes no call. Text is passed on untrimmed, as the "
    // magnet:?x " row shows, so any trimming is left to the receiver.
    std::optional<DropAction> expected;
  };
  const Case cases[] = {
      {"file: nothing", &WorkspaceDropReaders::readFile, DropNothing{}, std::nullopt},
      {"file: URL bytes", &WorkspaceDropReaders::readFile, DropBytes{"file:///tmp/a.torrent"},
       DropAction{R::fileURL, "file:///tmp/a.torrent"}},
      {"file: not a URL", &WorkspaceDropReaders::readFile, DropBytes{"/tmp/a b.torrent"}, std::nullopt},
      {"file: URL", &WorkspaceDropReaders::readFile, DropURL{"file:///x"}, DropAction{R::fileURL, "file:///x"}},
      {"file: text", &WorkspaceDropReaders::readFile, DropText{"file:///x"}, std::nullopt},
      {"link: nothing", &WorkspaceDropReaders::readLink, DropNothing{}, std::nullopt},
      {"link: URL", &WorkspaceDropReaders::readLink, DropURL{"https://h/a.torrent"},
       DropAction{R::textOrURL, "https://h/a.torrent"}},
      {"link: URL bytes", &WorkspaceDropReaders::readLink, DropBytes{"magnet:?xt=urn:btih:ab"},
       DropAction{R::textOrURL, "magnet:?xt=urn:btih:ab"}},
      {"link: UTF-8 bytes that are no URL", &WorkspaceDropReaders::readLink, DropBytes{"şarkı listesi"},
       DropAction{R::textOrURL, "şarkı listesi"}},
      {"link: bad bytes", &WorkspaceDropReaders::readLink, DropBytes{invalidUTF8}, std::nullopt},
      {"link: string", &WorkspaceDropReaders::readLink, DropText{"x y"}, DropAction{R::textOrURL, "x y"}},
      {"text: nothing", &WorkspaceDropReaders::readText, DropNothing{}, std::nullopt},
      {"text: string", &WorkspaceDropReaders::readText, DropText{" magnet:?x "}, DropAction{R::textOrURL, " magnet:?x "}},
      {"text: UTF-8 bytes", &WorkspaceDropReaders::readText, DropBytes{"çay"}, DropAction{R::textOrURL, "çay"}},
      {"text: bad bytes", &WorkspaceDropReaders::readText, DropBytes{invalidUTF8}, std::nullopt},
      {"text: URL", &WorkspaceDropReaders::readText, DropURL{"https://x"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.item), c.expected) << c.name;
}

TEST(WorkspaceDrop, EachProviderIsReadOnceByItsRichestType) {
  using T = DropItemType;
  EXPECT_FALSE(WorkspaceDropReaders::handle({}).accepted);
  // The provider carries readable text but declares no type. The declared types decide whether a
  // reader starts, so the drop is refused.
  const auto none = WorkspaceDropReaders::handle({{{}, DropText{"x"}}});
  EXPECT_FALSE(none.accepted);
  EXPECT_TRUE(none.actions.empty());

  // The file type wins although plain text is declared first, and it gives one action rather than
  // one for each type.
  const auto both = WorkspaceDropReaders::handle({{{T::plainText, T::fileURL}, DropURL{"file:///a.torrent"}}});
  EXPECT_TRUE(both.accepted);
  EXPECT_EQ(both.actions, (std::vector<DropAction>{{R::fileURL, "file:///a.torrent"}}));

  // A load that gives nothing still counts as started.
  const auto empty = WorkspaceDropReaders::handle({{{T::plainText}, DropBytes{"\xff"}}});
  EXPECT_TRUE(empty.accepted);
  EXPECT_TRUE(empty.actions.empty());

  const auto several = WorkspaceDropReaders::handle(
      {{{T::fileURL}, DropBytes{"file:///a.torrent"}}, {{T::fileURL}, DropBytes{"file:///b.zarnplugin"}},
       {{T::url}, DropURL{"https://h/c.torrent"}}});
  // Actions keep the order of the providers, even when different readers produce them.
  EXPECT_EQ(several.actions, (std::vector<DropAction>{{R::fileURL, "file:///a.torrent"},
                                                      {R::fileURL, "file:///b.zarnplugin"},
                                                      {R::textOrURL, "https://h/c.torrent"}}));
}

// Writes each code unit as two bytes, low byte first and without a byte order mark. The letter h
// becomes 0x68 0x00 and ş (U+015F) becomes 0x5F 0x01. Appending byte by byte keeps the zeros,
// which a C string would end at.
std::string utf16(const std::u16string& text) {
  std::string bytes;
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

TEST(WorkspaceDrop, X11FormatsMapToTheThreeReaders) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Map data;
    // Whether the drop is accepted is kept apart from its actions, because plain text with bad
    // bytes is accepted and still yields nothing.
    bool accepted;
    std::vector<DropAction> actions;
  };
  // The URI list is split at line ends, its # line is skipped, and each entry goes to the file or
  // link reader by its scheme, which matches in any case. In the browser format only the first
  // line is the link, and the second line, the title, is dropped.
  const Case cases[] = {
      {"files and a web link from a URI list, text ignored",
       Map{{"text/uri-list", "# comment\r\nfile:///tmp/a.torrent\r\nhttps://h/b.torrent\r\nFILE:///tmp/c.zarnplugin\r\n"},
           {"text/plain", "/tmp/a.torrent"}},
       true,
       {{R::fileURL, "file:///tmp/a.torrent"}, {R::textOrURL, "https://h/b.torrent"},
        {R::fileURL, "FILE:///tmp/c.zarnplugin"}}},
      {"a browser's link with its title",
       Map{{"text/x-moz-url", utf16(u"https://h/ş.torrent\nA title")}, {"text/plain", "ignored"}},
       true,
       {{R::textOrURL, "https://h/ş.torrent"}}},
      {"plain text", Map{{"text/plain;charset=utf-8", "magnet:?xt=urn:btih:abc"}}, true,
       {{R::textOrURL, "magnet:?xt=urn:btih:abc"}}},
      {"plain text that is not UTF-8", Map{{"text/plain", "\xff\xfe"}}, true, {}},
      {"nothing accepted", Map{{"image/png", "\x89PNG"}}, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> formats;
    // The map yields formats in alphabetical order, so text/plain comes before text/uri-list. The
    // richer format must therefore win by rank, not by being offered first.
    for (const auto& [format, bytes] : c.data) formats.push_back(format);
    // This answer comes from the format names alone, before any data is read. It has to agree with
    // the outcome of the real drop below.
    EXPECT_EQ(WorkspaceDropReaders::accepts(formats), c.accepted) << c.name;
    const auto outcome = WorkspaceDropReaders::handle(WorkspaceDropReaders::providers(c.data));
    EXPECT_EQ(outcome.accepted, c.accepted) << c.name;
    EXPECT_EQ(outcome.actions, c.actions) << c.name;
  }
}

TEST(WorkspaceDrop, URLFromDataNeedsAnAbsoluteURL) {
  // A URL needs a scheme that starts with a letter and goes on with letters, digits, plus, dot or
  // minus up to a colon. Nothing has to follow, so "x:" passes, while a space or tab anywhere
  // fails. That is why a bare path such as /tmp/a is never read as a file URL.
  const std::pair<const char*, bool> cases[] = {
      {"file:///a", true},   {"magnet:?xt=urn:btih:a", true}, {"https://h/x y", false}, {"/tmp/a", false},
      {"1http://h", false},  {"://h", false},                 {"", false},              {"a+b.c-d:x", true},
      {"tab\t:x", false},    {"x:", true}};
  for (const auto& [bytes, ok] : cases) EXPECT_EQ(WorkspaceDropReaders::urlFromData(bytes).has_value(), ok) << bytes;
}

}  // namespace
}  // namespace zarn
