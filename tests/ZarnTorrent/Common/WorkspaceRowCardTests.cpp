/*
 * Checks how a torrent snapshot is turned into the text, tints, bar widths, buttons and menus of a
 * list row. A test builds a TorrentSnapshot by hand, passes it with a language to the static
 * functions of TorrentRowCard, and compares the returned plain values, so no engine or view model
 * is created. Snapshots are local to their test, but several tests change one snapshot step by
 * step, and later expectations then depend on the fields set earlier. The expected strings are
 * written out in full, so a change of wording, rounding or order in the card code shows up here.
 */
#include <gtest/gtest.h>

#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "ZarnTorrent/Common/WorkspaceRowCard.h"

namespace zarn {
namespace {

using test::torrent;
using L = ZarnLanguage;

// The two byte counts sit side by side and share a type, so swapping them compiles silently:
// length comes first, completed second. The path has a parent folder because the breakdown test
// expects a line's name to be "movie.mkv", without "pack".
TorrentFileState file(std::int64_t id, std::string name, std::int64_t length, std::int64_t completed,
                      FilePriority priority = FilePriority::normal) {
  TorrentFileState f;
  f.id = id;
  f.pathComponents = {"pack", std::move(name)};
  f.length = length;
  f.completedBytes = completed;
  f.priority = priority;
  return f;
}

// Queued and paused share a symbol and a tint, so the label is what tells them apart. The Turkish
// pass compares the label alone, as the symbol and tint are checked on the English look.
TEST(WorkspaceRowCard, StatusTableGivesBadgeLabelAndColourInBothLanguages) {
  struct Case {
    TorrentStatus status;
    const char* symbol;
    const char* en;
    const char* tr;
    WorkspaceTint tint;
  };
  const Case cases[] = {
      {TorrentStatus::queued, "pause.circle.fill", "Queued", "Sırada", WorkspaceTint::textSecondary},
      {TorrentStatus::checking, "checkmark.shield.fill", "Checking", "Doğrulanıyor", WorkspaceTint::checkingViolet},
      {TorrentStatus::fetchingMetadata, "antenna.radiowaves.left.and.right", "Metadata", "Metadata Alınıyor",
       WorkspaceTint::warning},
      {TorrentStatus::downloading, "arrow.down.circle.fill", "Downloading", "İndiriliyor", WorkspaceTint::accent},
      {TorrentStatus::seeding, "arrow.up.circle.fill", "Seeding", "Paylaşılıyor", WorkspaceTint::uploadBlue},
      {TorrentStatus::paused, "pause.circle.fill", "Paused", "Duraklatıldı", WorkspaceTint::textSecondary},
      {TorrentStatus::completed, "checkmark.seal.fill", "Completed", "Tamamlandı", WorkspaceTint::success},
      {TorrentStatus::error, "exclamationmark.triangle.fill", "Error", "Hata", WorkspaceTint::danger},
  };
  for (const auto& c : cases) {
    // Names the status in any failure message below, since the expectations are shared by every
    // row of the table.
    SCOPED_TRACE(std::string(rawValue(c.status)));
    const auto t = torrent("a", c.status);
    const auto en = TorrentRowCard::look(t, L::en);
    EXPECT_EQ(en.badgeSymbol, c.symbol);
    EXPECT_EQ(en.statusLabel, c.en);
    EXPECT_EQ(en.progressTint, c.tint);
    EXPECT_EQ(TorrentRowCard::look(t, L::tr).statusLabel, c.tr);
  }
  // Both calls pass the same default-constructed colour and must still give two different fixed
  // values, so these tints cannot both just hand the argument back.
  const auto seedColour = workspaceTintColor(WorkspaceTint::uploadBlue, ZarnColor{});
  EXPECT_EQ(seedColour, ZarnColor::rgb(92, 196, 255));
  EXPECT_EQ(workspaceTintColor(WorkspaceTint::checkingViolet, ZarnColor{}), ZarnColor::rgb(169, 139, 255));
}

// The rule has three parts: zero progress gives zero width, any begun transfer gets at least the
// minimum, and the result is capped at the bar's own width. The cap must win over the minimum,
// otherwise a very narrow bar would be overdrawn.
TEST(WorkspaceRowCard, FillIsAtLeastTheMinimumForABegunTransferAndNeverWiderThanTheBar) {
  struct Case {
    double width, progress, minimum, expected;
  };
  // Worked rows: 300 × 0.0001 is 0.03, raised to the minimum 5. 17 × 0.2 is 3.4, also raised to 5,
  // while 17 × 0.4 is 6.8 and stands. A bar 3 wide with minimum 5 stops at 3, and a bar 0 wide
  // stays at 0 even at half progress.
  const Case cases[] = {
      {300, 0, 5, 0},        {300, 0.0001, 5, 5},  {300, 0.5, 5, 150},  {300, 1, 5, 300},
      {3, 0.0001, 5, 3},     {3, 1, 5, 3},         {0, 0.5, 5, 0},      {200, 0.00001, 4, 4},
      {200, 0, 4, 0},        {200, 0.25, 4, 50},   {17, 0.2, 5, 5},     {17, 0.4, 5, 6.8},
  };
  // The inputs are streamed into the message because the rows have no names, and the comparison
  // tolerates the last-digit rounding of products such as 17 × 0.4.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(TorrentRowCard::fillWidth(c.width, c.progress, c.minimum), c.expected)
        << c.width << " " << c.progress << " " << c.minimum;
  }
}

// Without metadata the size is unknown, so the size text gives way to a waiting message and both
// "left" figures are absent rather than empty strings. The percentage still shows as zero, and the
// bar has no minimum stub because progress is exactly 0.
TEST(WorkspaceRowCard, MagnetStillFetchingMetadataShowsWaitingTextAndNoRemainingFigures) {
  auto t = torrent("m", TorrentStatus::fetchingMetadata);
  t.hasMetadata = false;
  for (const auto& [language, waiting] :
       {std::pair{L::en, "Waiting for metadata…"}, std::pair{L::tr, "Metadata bekleniyor…"}}) {
    const auto look = TorrentRowCard::look(t, language);
    EXPECT_EQ(look.badgeSymbol, "antenna.radiowaves.left.and.right");
    EXPECT_EQ(look.progressTint, WorkspaceTint::warning);
    EXPECT_EQ(look.sizeSummary, waiting);
    EXPECT_FALSE(look.remainingPill);
    EXPECT_FALSE(look.percentLeftText);
    EXPECT_EQ(look.percentText, "0.0%");
    EXPECT_DOUBLE_EQ(TorrentRowCard::fillWidth(400, look.progress, TorrentRowCard::barMinimumFill), 0);
  }
}

TEST(WorkspaceRowCard, SizesPercentagesAndLeftFiguresFollowTheWantedSize) {
  auto t = torrent("d", TorrentStatus::downloading);
  t.hasMetadata = true;
  // A wanted size of 0 counts as not set, so the total becomes the base: 500,000 of 2,000,000
  // bytes is 25.0%, leaving 1.5 MB and 75.0%. Units are decimal, with 1 MB being 1,000,000 bytes.
  t.wantedSizeBytes = 0;
  t.totalSizeBytes = 2'000'000;
  t.verifiedBytes = 500'000;
  const auto en = TorrentRowCard::look(t, L::en);
  EXPECT_EQ(en.sizeSummary, "500.0 KB / 2.0 MB");
  EXPECT_EQ(en.remainingPill, "Left: 1.5 MB");
  EXPECT_EQ(en.percentText, "25.0%");
  EXPECT_EQ(en.percentLeftText, "(75.0% left)");
  const auto tr = TorrentRowCard::look(t, L::tr);
  EXPECT_EQ(tr.remainingPill, "Kalan: 1.5 MB");
  // Turkish puts the percent sign before the number, so the whole phrase has to be localised, not
  // just the word after the figure.
  EXPECT_EQ(tr.percentLeftText, "(%75.0 kaldı)");

  t.verifiedBytes = 1'750'000;  // 12.5 % from done
  EXPECT_EQ(TorrentRowCard::look(t, L::tr).percentLeftText, "(%12.5 kaldı)");

  // Wanted size wins over the total when set; a finished download shows no left figures.
  t.wantedSizeBytes = 1'750'000;
  // Verified and wanted are now both 1,750,000 bytes, and each rounds to 1.8 MB. Had the total
  // still been the base, the second figure would read 2.0 MB and a remaining pill would appear.
  const auto done = TorrentRowCard::look(t, L::en);
  EXPECT_EQ(done.sizeSummary, "1.8 MB / 1.8 MB");
  EXPECT_FALSE(done.remainingPill);
  // A seeding transfer is no remaining download, whatever its bytes.
  t.status = TorrentStatus::seeding;
  // With nothing verified the full wanted size is missing, so the seeding status alone must be
  // what hides the pill.
  t.verifiedBytes = 0;
  EXPECT_FALSE(TorrentRowCard::look(t, L::en).remainingPill);
}

// Download comes before upload, with one space between them when both are set. With neither set
// the result is nullopt, not an empty string, so a caller can test for presence.
TEST(WorkspaceRowCard, SpeedLimitBadgeJoinsOnlyTheLimitsThatAreSet) {
  struct Case {
    std::optional<std::int64_t> down, up;
    std::optional<std::string> badge;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, 500'000, "↑500.0 KB/s"},
      {2'000'000, std::nullopt, "↓2.0 MB/s"},
      {2'000'000, 500'000, "↓2.0 MB/s ↑500.0 KB/s"},
  };
  for (const auto& c : cases) {
    auto t = torrent("l", TorrentStatus::downloading);
    t.editExtras().downloadLimitBytesPerSec = c.down;
    t.editExtras().uploadLimitBytesPerSec = c.up;
    EXPECT_EQ(TorrentRowCard::limitBadge(t), c.badge);
  }
  auto t = torrent("l", TorrentStatus::downloading);
  // One byte per second is the smallest positive limit, and it already counts as an active one.
  t.editExtras().uploadLimitBytesPerSec = 1;
  EXPECT_EQ(TorrentRowCard::look(t, L::tr).limitTooltip, "Torrent bazlı hız limiti aktif");
  EXPECT_EQ(TorrentRowCard::look(t, L::en).limitTooltip, "Per-torrent speed limit active");
}

// The bands are 0 to 34 danger, 35 to 69 warning and 70 to 100 success, with both sides of each
// boundary tested. Scores outside 0 to 100 fall back to danger; 101 is not clamped to 100, which
// would have made it success.
TEST(WorkspaceRowCard, HealthColourBands) {
  const std::pair<std::int64_t, WorkspaceTint> cases[] = {
      {-1, WorkspaceTint::danger},  {0, WorkspaceTint::danger},    {34, WorkspaceTint::danger},
      {35, WorkspaceTint::warning}, {69, WorkspaceTint::warning},  {70, WorkspaceTint::success},
      {100, WorkspaceTint::success}, {101, WorkspaceTint::danger},
  };
  for (const auto& [score, tint] : cases) EXPECT_EQ(TorrentRowCard::healthTint(score), tint) << score;

  auto t = torrent("h", TorrentStatus::downloading);
  t.healthScore = 72;
  // Availability is shown with one decimal, so 2.345 copies reads as 2.3×.
  t.availabilityCopies = 2.345;
  EXPECT_EQ(TorrentRowCard::look(t, L::en).healthTooltip, "Swarm Health: 72/100 · Availability: 2.3×");
  EXPECT_EQ(TorrentRowCard::look(t, L::tr).healthTooltip, "Ağ Sağlığı: 72/100 · Bulunabilirlik: 2.3×");
}

// The divisor is the larger of verified and downloaded bytes. When both are 0, any upload shows
// the fixed figure 99.90 and no upload shows 0.00.
TEST(WorkspaceRowCard, RatioNeverDividesByZero) {
  struct Case {
    std::int64_t verified, downloaded, uploaded;
    const char* en;
    const char* tr;
  };
  // The third and fourth rows pin the choice of divisor from both sides: 500 / 1000 gives 0.50
  // where dividing by the downloaded 400 would give 1.25, and 2500 / 1000 gives 2.50 where
  // dividing by the verified 400 would give 6.25.
  const Case cases[] = {
      {0, 0, 10, "Ratio: 99.90", "Oran: 99.90"},
      {0, 0, 0, "Ratio: 0.00", "Oran: 0.00"},
      {1000, 400, 500, "Ratio: 0.50", "Oran: 0.50"},
      {400, 1000, 2500, "Ratio: 2.50", "Oran: 2.50"},
      {1, 0, 0, "Ratio: 0.00", "Oran: 0.00"},
  };
  for (const auto& c : cases) {
    auto t = torrent("r", TorrentStatus::seeding);
    t.verifiedBytes = c.verified;
    t.totalDownloadedBytes = c.downloaded;
    t.totalUploadedBytes = c.uploaded;
    EXPECT_EQ(TorrentRowCard::look(t, L::en).ratioText, c.en);
    EXPECT_EQ(TorrentRowCard::look(t, L::tr).ratioText, c.tr);
  }
}

// The estimate is left unset at first and must produce no text, even though data is already
// arriving. The moving flags follow each direction's own speed, so a download at 1500 bytes per
// second does not mark the upload as moving.
TEST(WorkspaceRowCard, SwarmEtaSpeedsAndCategory) {
  auto t = torrent("s", TorrentStatus::downloading, "s", TorrentCategory::linuxISO);
  t.connectedPeers = 12;
  t.connectedSeeds = 3;
  t.downloadSpeedBytesPerSec = 1500;
  auto en = TorrentRowCard::look(t, L::en);
  EXPECT_EQ(en.swarmText, "12 peers · 3 seeds");
  EXPECT_FALSE(en.etaText);
  EXPECT_EQ(en.downloadRate, "1.5 KB/s");
  EXPECT_TRUE(en.downloadMoving);
  EXPECT_EQ(en.uploadRate, "0 B/s");
  EXPECT_FALSE(en.uploadMoving);
  EXPECT_EQ(en.categoryLabel, "Linux & ISO");
  // 65 seconds is one minute and five seconds, zero-padded to 01:05. The ETA text carries its own
  // leading separator, so it can be appended directly to the swarm text.
  t.editExtras().etaSeconds = 65;
  EXPECT_EQ(TorrentRowCard::look(t, L::en).etaText, "· ETA 01:05");
  const auto tr = TorrentRowCard::look(t, L::tr);
  EXPECT_EQ(tr.swarmText, "12 eş · 3 kaynak");
  EXPECT_EQ(tr.etaText, "· ETA 01:05");
  EXPECT_EQ(tr.categoryLabel, "Linux & ISO");
}

TEST(WorkspaceRowCard, FilesToggleNeedsTwoWantedFilesAndOneRemaining) {
  auto t = torrent("f", TorrentStatus::downloading);
  t.hasMetadata = true;
  // This file is only half done, so something does remain; the toggle is absent because a single
  // wanted file is not enough for a list.
  t.files = {file(0, "a.bin", 100, 50)};
  EXPECT_FALSE(TorrentRowCard::look(t, L::en).filesToggleText);
  // The text counts remaining files over wanted files: a.bin is complete and b.bin is not, giving
  // 1/2.
  t.files = {file(0, "a.bin", 100, 100), file(1, "b.bin", 100, 10)};
  EXPECT_EQ(TorrentRowCard::look(t, L::en).filesToggleText, "1/2 files left");
  EXPECT_EQ(TorrentRowCard::look(t, L::tr).filesToggleText, "1/2 dosya kaldı");
  // Skipped files are neither wanted nor remaining.
  t.files = {file(0, "a.bin", 100, 100), file(1, "b.bin", 100, 10, FilePriority::skip)};
  EXPECT_FALSE(TorrentRowCard::look(t, L::en).filesToggleText);
}

TEST(WorkspaceRowCard, ActionStripFollowsTheRunningTest) {
  for (const auto status : allTorrentStatuses) {
    SCOPED_TRACE(std::string(rawValue(status)));
    // The running set is spelled out here instead of being taken from isRunning, so an unintended
    // change to that function fails the test.
    const bool running = status == TorrentStatus::checking || status == TorrentStatus::fetchingMetadata ||
                         status == TorrentStatus::downloading || status == TorrentStatus::seeding;
    const auto t = torrent("a", status);
    const auto strip = TorrentRowCard::actionButtons(TorrentRowCard::isRunning(t.status), L::en);
    // Stops the test on a wrong size, because the lines below index into the strip.
    ASSERT_EQ(strip.size(), 3u);
    EXPECT_EQ(strip[0].symbol, running ? "pause.fill" : "play.fill");
    EXPECT_EQ(strip[0].tooltip, running ? "Pause" : "Resume");
    EXPECT_EQ(TorrentRowCard::actionButtons(TorrentRowCard::isRunning(t.status), L::tr)[0].tooltip, running ? "Duraklat" : "Devam Et");
    EXPECT_EQ(strip[1].symbol, "folder");
    EXPECT_EQ(strip[2].symbol, "ellipsis");
    EXPECT_TRUE(strip[2].bold);
    // The ellipsis button carries no command of its own, so code that handles the strip must cope
    // with an entry whose command is empty.
    EXPECT_FALSE(strip[2].command);
    const auto context = TorrentRowCard::contextMenu(t, L::en);
    EXPECT_EQ(context[0].text, running ? "Pause" : "Resume");
    EXPECT_EQ(context[0].command, TorrentRowCommand::togglePause);
    EXPECT_EQ(context[1].command, TorrentRowCommand::reveal);
    EXPECT_EQ(context[2].kind, TorrentRowMenuEntry::Kind::divider);
    // The context menu is three leading entries, namely pause or resume, reveal and a divider,
    // followed by as many entries as menuItems returns for the same torrent.
    EXPECT_EQ(context.size(), 3 + TorrentRowCard::menuItems(t, L::en).size());
  }
}

// Flattens a menu to its texts, with a dash standing for a divider, so one comparison covers
// wording, order and grouping. Children of a submenu are not descended into and need their own
// call.
std::vector<std::string> texts(const std::vector<TorrentRowMenuEntry>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.kind == TorrentRowMenuEntry::Kind::divider ? "—" : item.text);
  return out;
}

// A queued torrent with metadata gives the full menu, which fixes the order of the entries in both
// languages. The rest of the test then shows which entries disappear and which stay but are
// disabled.
TEST(WorkspaceRowCard, CommandsMenuPresenceAndEnableRules) {
  auto t = torrent("q", TorrentStatus::queued);
  t.hasMetadata = true;
  t.queuePosition = 3;
  const std::vector<std::string> full = {"Force Start Now",
                                         "Force Reannounce (Trackers & DHT)",
                                         "Move Storage Folder…",
                                         "Queue Priority (#3)",
                                         "Export .torrent File…",
                                         "—",
                                         "Copy Magnet Link",
                                         "Copy Info Hash",
                                         "Force Recheck (SHA-1)",
                                         "Sequential Download",
                                         "Category",
                                         "—",
                                         "Remove from Queue",
                                         "Remove & Delete Files…"};
  EXPECT_EQ(texts(TorrentRowCard::menuItems(t, L::en)), full);
  const std::vector<std::string> turkish = {"Zorla Hemen Başlat",
                                            "İzleyicileri Yenile (Reannounce)",
                                            "Kayıt Klasörünü Taşı…",
                                            "Kuyruk Önceliği (#3)",
                                            ".torrent Olarak Dışa Aktar…",
                                            "—",
                                            "Magnet Bağlantısını Kopyala",
                                            "Info Hash Kopyala",
                                            "Yeniden Doğrula (SHA-1)",
                                            "Sıralı İndirme (Önizleme)",
                                            "Kategori",
                                            "—",
                                            "Kuyruktan Kaldır",
                                            "Kaldır ve Dosyaları Sil…"};
  EXPECT_EQ(texts(TorrentRowCard::menuItems(t, L::tr)), turkish);

  for (const auto status : allTorrentStatuses) {
    SCOPED_TRACE(std::string(rawValue(status)));
    // Only the status changes in this loop and hasMetadata stays true, so no status by itself may
    // disable an entry. Where a forced start does not apply, its entry is dropped and the later
    // ones move up, which puts the reannounce entry at index 0.
    t.status = status;
    const auto items = TorrentRowCard::menuItems(t, L::en);
    const bool forceStartable =
        status == TorrentStatus::queued || status == TorrentStatus::paused || status == TorrentStatus::error;
    EXPECT_EQ(items[0].text, forceStartable ? "Force Start Now" : "Force Reannounce (Trackers & DHT)");
    for (const auto& item : items) EXPECT_TRUE(item.enabled) << item.text;
  }

  // Without metadata: no export, a disabled recheck, the strip unchanged.
  t.status = TorrentStatus::fetchingMetadata;
  t.hasMetadata = false;
  const auto items = TorrentRowCard::menuItems(t, L::en);
  // Lack of metadata is handled in two ways: the export entry is left out altogether, while the
  // recheck entry stays in place and is disabled.
  EXPECT_EQ(std::count_if(items.begin(), items.end(),
                          [](const auto& i) { return i.command == TorrentRowCommand::exportTorrent; }),
            0);
  // Looked up by command because an entry's index shifts with the status and with the metadata.
  const auto recheck = std::find_if(items.begin(), items.end(),
                                    [](const auto& i) { return i.command == TorrentRowCommand::forceRecheck; });
  ASSERT_NE(recheck, items.end());
  EXPECT_FALSE(recheck->enabled);
  EXPECT_EQ(TorrentRowCard::actionButtons(TorrentRowCard::isRunning(t.status), L::en).size(), 3u);
}

TEST(WorkspaceRowCard, QueueAndCategorySubmenusAndTheSequentialToggle) {
  auto t = torrent("q", TorrentStatus::downloading, "q", TorrentCategory::music);
  // Position 0 is a real position: it appears as #0, and all four move entries stay enabled even
  // though the torrent cannot go higher.
  t.queuePosition = 0;
  t.isSequential = true;
  const auto items = TorrentRowCard::menuItems(t, L::en);
  // The search stops at the first submenu, so it relies on the queue entry coming before any other
  // submenu.
  const auto queue = std::find_if(items.begin(), items.end(),
                                  [](const auto& i) { return i.kind == TorrentRowMenuEntry::Kind::submenu; });
  ASSERT_NE(queue, items.end());
  EXPECT_EQ(queue->text, "Queue Priority (#0)");
  EXPECT_EQ(texts(queue->children), (std::vector<std::string>{"Move to Top", "Move Up", "Move Down", "Move to Bottom"}));
  for (const auto& child : queue->children) EXPECT_TRUE(child.enabled);
  t.queuePosition = 12345;
  // Index 2 holds because a downloading torrent has no forced-start entry: reannounce is 0, move
  // storage 1 and queue priority 2. The number is printed in full, without grouping or a cap.
  EXPECT_EQ(TorrentRowCard::menuItems(t, L::tr)[2].text, "Kuyruk Önceliği (#12345)");

  const auto sequential = std::find_if(items.begin(), items.end(),
                                       [](const auto& i) { return i.kind == TorrentRowMenuEntry::Kind::toggle; });
  ASSERT_NE(sequential, items.end());
  EXPECT_TRUE(sequential->checked);

  const auto category = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.text == "Category"; });
  ASSERT_NE(category, items.end());
  EXPECT_EQ(texts(category->children),
            (std::vector<std::string>{"General", "Movies & Video", "Music & Audio", "Software", "Linux & ISO",
                                      "Documents", "Games"}));
  // The current category is neither marked nor disabled.
  for (const auto& child : category->children) {
    EXPECT_TRUE(child.enabled);
    EXPECT_FALSE(child.checked);
  }
  // Index 2 is "Music & Audio" in the list above, which ties the visible label to the command it
  // sends.
  EXPECT_EQ(category->children[2].command, TorrentRowCommand::categoryMusic);
  EXPECT_EQ(items.back().kind, TorrentRowMenuEntry::Kind::destructiveButton);
  EXPECT_EQ(items.back().command, TorrentRowCommand::removeAndDelete);
}

TEST(WorkspaceRowCard, RemainingFilesBreakdownShowsSixAndAnOverflowLink) {
  auto t = torrent("b", TorrentStatus::downloading);
  t.hasMetadata = true;
  // Six unfinished files fill the list exactly, so there is no overflow yet. The seventh, added
  // below, must raise the count to 1 and leave the number of lines at six.
  for (int i = 0; i < 6; ++i) t.files.push_back(file(i, "f" + std::to_string(i), 1000, 0));
  auto six = TorrentRowCard::filesBreakdown(t, L::en);
  EXPECT_EQ(six.lines.size(), 6u);
  EXPECT_EQ(six.overflowCount, 0);
  EXPECT_FALSE(six.overflowLinkText);
  t.files.push_back(file(6, "f6", 1000, 0));
  const auto seven = TorrentRowCard::filesBreakdown(t, L::en);
  EXPECT_EQ(seven.lines.size(), 6u);
  EXPECT_EQ(seven.overflowCount, 1);
  EXPECT_EQ(seven.overflowLinkText, "1 more remaining file(s) — open Files tab");
  EXPECT_EQ(TorrentRowCard::filesBreakdown(t, L::tr).overflowLinkText, "1 kalan dosya daha — Dosyalar sekmesini aç");

  // Not begun: no stub, 0%, the whole length left. One byte of many megabytes: a stub, 0%.
  t.files = {file(0, "movie.mkv", 5'000'000, 0), file(1, "extra.mkv", 5'000'000, 1),
             file(2, "almost.bin", 1000, 996), file(3, "done.bin", 10, 10), file(4, "skipped.bin", 10, 0, FilePriority::skip)};
  const auto rows = TorrentRowCard::filesBreakdown(t, L::en);
  // Three of the five files remain, in their original order: done.bin is complete and skipped.bin
  // is not wanted.
  ASSERT_EQ(rows.lines.size(), 3u);
  EXPECT_EQ(rows.lines[0].name, "movie.mkv");
  EXPECT_EQ(rows.lines[0].percentText, "0%");
  EXPECT_EQ(rows.lines[0].remainingText, "5.0 MB left");
  EXPECT_DOUBLE_EQ(TorrentRowCard::fillWidth(120, rows.lines[0].progress, TorrentRowCard::fileBarMinimumFill), 0);
  EXPECT_EQ(rows.lines[1].percentText, "0%");
  // One byte of 5,000,000 on a bar 120 wide comes to 0.000024, which is raised to the minimum of
  // 4. The percentage rounds to 0%, so the stub is the only sign that this file has begun.
  EXPECT_DOUBLE_EQ(TorrentRowCard::fillWidth(120, rows.lines[1].progress, TorrentRowCard::fileBarMinimumFill), 4);
  EXPECT_EQ(rows.lines[2].percentText, "100%");  // 99.6 % rounds up while still remaining
  EXPECT_EQ(TorrentRowCard::filesBreakdown(t, L::tr).lines[0].remainingText, "Kalan: 5.0 MB");

  // Every wanted file complete, or every incomplete one skipped: no list at all.
  t.files = {file(0, "a", 10, 10), file(1, "b", 10, 0, FilePriority::skip)};
  // Here "a" is wanted but complete and "b" is incomplete but skipped, so neither condition alone
  // is enough to put a file in the list.
  EXPECT_TRUE(TorrentRowCard::filesBreakdown(t, L::en).lines.empty());
}

}  // namespace
}  // namespace zarn
