// The tray panel's rows and texts, the carousel's slide state and the menu commands, in
// both languages.

#include <gtest/gtest.h>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnTorrent/Features/Shell/MenuBarTorrentRows.h"
#include "ZarnTorrent/Features/Shell/RemainingSliderUIState.h"
#include "ZarnTorrent/Features/Shell/RemainingTransfersPanelTexts.h"
#include "ZarnTorrent/Features/Shell/ShellCommands.h"

namespace zarn {
namespace {

// Checks the pure functions behind the tray panel, the carousel, the menus and the quit dialog:
// plain values go in and the returned rows, texts, symbols or state are compared. Most cases build
// their torrents with the helper below, which gives 1000 bytes in total, all verified for seeding
// or completed and 100 verified otherwise. Torrents then pass either directly into the row
// functions or through RemainingTransfersOverview::build, whose result feeds the summary texts.
// Only the carousel state is mutable, and its cases start from a fresh object. Expected sizes,
// rates and durations are produced with ZarnByteFormatter, so these tests pin the wording around a
// figure and not the format of the figure.
TorrentSnapshot listed(std::string id, TorrentStatus status, int addedSecond, bool hasMetadata = true) {
  TorrentSnapshot s;
  s.id = id;
  s.name = "T" + id;
  s.status = status;
  s.hasMetadata = hasMetadata;
  s.totalSizeBytes = 1000;
  // Leaves 900 of 1000 bytes to fetch for statuses other than these two, so a paused or queued
  // torrent counts as remaining.
  s.verifiedBytes = status == TorrentStatus::seeding || status == TorrentStatus::completed ? 1000 : 100;
  // The offset is relative to one fixed instant, so a larger addedSecond means a newer torrent and
  // equal values make a tie.
  s.addedAt = Date{std::chrono::seconds{1'700'000'000 + addedSecond}};
  return s;
}

// Stands in for the translated status names the rows take as a callback, so the expectations hold
// whatever the real wording is.
std::string statusName(TorrentStatus status) { return "status" + std::to_string(static_cast<int>(status)); }

// Reduces the ordered rows to their ids. This makes a failed comparison readable and copies the
// strings out, so the result does not depend on the pointers that ordered() returns.
std::vector<std::string> ids(const TorrentRows& torrents) {
  std::vector<std::string> out;
  for (const auto* t : MenuBarTorrentRows::ordered(torrents)) out.push_back(t->id);
  return out;
}

// The sort keys apply in turn: data left, then active status, then the later added time, and
// finally the incoming order. The cases give the losing torrent the better value on a later key
// where they can. For example, "seed" was added at second 9 and still comes after "paused" from
// second 1, because paused has bytes left.
TEST(MenuBarTorrentRows, OrderRemainingThenActiveThenNewestKeepingEngineOrderOnTies) {
  struct Case {
    const char* name;
    std::vector<TorrentSnapshot> torrents;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"paused with data left before seeding",
       {listed("seed", TorrentStatus::seeding, 9), listed("paused", TorrentStatus::paused, 1)},
       {"paused", "seed"}},
      {"the later added download first",
       {listed("old", TorrentStatus::downloading, 1), listed("new", TorrentStatus::downloading, 2)},
       {"new", "old"}},
      {"completed after remaining and active",
       {listed("done", TorrentStatus::completed, 9), listed("seed", TorrentStatus::seeding, 1),
        listed("queued", TorrentStatus::queued, 1)},
       {"queued", "seed", "done"}},
      {"active before inactive among remaining",
       {listed("queued", TorrentStatus::queued, 9), listed("checking", TorrentStatus::checking, 1)},
       {"checking", "queued"}},
      {"ties keep the engine order",
       {listed("x", TorrentStatus::paused, 5), listed("y", TorrentStatus::paused, 5)},
       {"x", "y"}},
  };
  // The case name is printed on failure, since the loop shares one line number among the cases.
  for (const auto& c : cases) EXPECT_EQ(ids(c.torrents), c.expected) << c.name;

  // Added times run from 0 to 11, so the newest torrent is the last one pushed. It must come
  // first, and four of the twelve must be dropped.
  TorrentRows twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(listed(std::to_string(i), TorrentStatus::downloading, i));
  EXPECT_EQ(MenuBarTorrentRows::ordered(twelve).size(), 8u);
  EXPECT_EQ(ids(twelve).front(), "11");
  // Only eight are kept: ties across the cut still keep the engine's order, and the
  // remaining downloads at the back of a long queue still come first.
  std::vector<TorrentSnapshot> ties;
  // All twelve are equal on the three sort keys, so the cut at eight may only drop the last four.
  // A partial sort that ignores the incoming position could return a different eight.
  for (int i = 0; i < 12; ++i) ties.push_back(listed("t" + std::to_string(i), TorrentStatus::paused, 5));
  EXPECT_EQ(ids(ties), (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"}));
  std::vector<TorrentSnapshot> longQueue;
  // s0 is the newest at second 300 and s299 the oldest at second 1, so the completed torrents
  // already stand in newest-first order.
  for (int i = 0; i < 300; ++i) longQueue.push_back(listed("s" + std::to_string(i), TorrentStatus::completed, 300 - i));
  longQueue.push_back(listed("late", TorrentStatus::queued, 1));
  longQueue.push_back(listed("later", TorrentStatus::downloading, 1));
  // Both late entries are as old as s299 and sit behind 300 others, yet they lead because they
  // have bytes left. "later" precedes "late" although it was pushed after it, because downloading
  // is active and queued is not. Six places remain for s0 to s5.
  EXPECT_EQ(ids(longQueue), (std::vector<std::string>{"later", "late", "s0", "s1", "s2", "s3", "s4", "s5"}));
  // Scroll indicators count the whole queue.
  for (auto [count, shows] : {std::pair{5u, false}, {6u, true}, {12u, true}})
    EXPECT_EQ(MenuBarTorrentRows::showsScrollIndicators(count), shows) << count;
}

// Covers the three kinds of row: bytes left with an ETA, a status text in place of unknown bytes,
// and a finished torrent. The input order differs from the expected one, so rows() must apply the
// same ordering as above.
TEST(MenuBarTorrentRows, RowTextsInBothLanguages) {
  auto paused = listed("p", TorrentStatus::paused, 1, false);
  auto downloading = listed("d", TorrentStatus::downloading, 2);
  // Only 600 of the 1000 bytes are wanted. Row figures must use this target: 600 - 100 verified
  // leaves 500, and 100 / 600 rounds to 17%. Using the total size would give 900 and 10%.
  downloading.wantedSizeBytes = 600;
  downloading.editExtras().etaSeconds = 90;
  auto seeding = listed("s", TorrentStatus::seeding, 3);

  const auto en = MenuBarTorrentRows::rows({paused, downloading, seeding}, ZarnLanguage::en, statusName);
  ASSERT_EQ(en.size(), 3u);
  // The download is listed first because it is active with data left. The paused torrent follows,
  // and the seeding one comes last although it was added latest.
  EXPECT_EQ(en[0].id, "d");
  EXPECT_TRUE(en[0].showsBytesLeft);
  EXPECT_EQ(en[0].thirdLine, "Left: " + ZarnByteFormatter::format(500));
  EXPECT_EQ(en[0].etaText, "ETA " + ZarnByteFormatter::formatDuration(90));
  EXPECT_EQ(en[0].percentText, "17%");
  // The button shows what a click will do, not the current state: a running torrent offers pause
  // and a paused one offers resume.
  EXPECT_EQ(en[0].toggleSymbol, "pause.fill");
  EXPECT_EQ(en[0].toggleHelp, "Pause");
  // A paused torrent without metadata shows its status, not bytes left, and no ETA.
  EXPECT_EQ(en[1].id, "p");
  EXPECT_FALSE(en[1].showsBytesLeft);
  EXPECT_EQ(en[1].thirdLine, statusName(TorrentStatus::paused));
  EXPECT_FALSE(en[1].etaText);
  EXPECT_EQ(en[1].toggleSymbol, "play.fill");
  EXPECT_EQ(en[1].toggleHelp, "Resume");
  EXPECT_EQ(en[2].thirdLine, statusName(TorrentStatus::seeding));
  EXPECT_EQ(en[2].percentText, "100%");

  // The symbols and numbers do not depend on the language, so a single row is enough to check the
  // translated words.
  const auto tr = MenuBarTorrentRows::rows({downloading}, ZarnLanguage::tr, statusName);
  EXPECT_EQ(tr[0].thirdLine, "Kalan: " + ZarnByteFormatter::format(500));
  EXPECT_EQ(tr[0].toggleHelp, "Duraklat");
}

TEST(MenuBarTorrentRows, SummaryFooterAndTurtle) {
  EXPECT_FALSE(MenuBarTorrentRows::summary(RemainingTransfersOverview::empty, ZarnLanguage::en).showsRemaining);
  auto a = listed("a", TorrentStatus::downloading, 1);
  auto b = listed("b", TorrentStatus::queued, 2);
  // Two torrents with 900 bytes left each give 1800 remaining. Their combined progress is 200 of
  // 2000 bytes, shown as 10.0%; the summary keeps one decimal, while the row percentages above
  // have none.
  const auto overview = RemainingTransfersOverview::build({a, b});
  const auto en = MenuBarTorrentRows::summary(overview, ZarnLanguage::en);
  EXPECT_TRUE(en.showsRemaining);
  EXPECT_EQ(en.remainingCountText, "2 remaining");
  EXPECT_EQ(en.remainingBytesText, "· " + ZarnByteFormatter::format(1800));
  EXPECT_EQ(en.percentText, "10.0%");
  EXPECT_EQ(MenuBarTorrentRows::summary(overview, ZarnLanguage::tr).remainingCountText, "2 kalan");
  // Unknown sizes: no bytes text.
  const auto unknown = RemainingTransfersOverview::build({listed("m", TorrentStatus::fetchingMetadata, 1, false)});
  // The torrent has no metadata, so its remaining size is not known. The optional text stays empty
  // and does not claim a number of bytes.
  EXPECT_FALSE(MenuBarTorrentRows::summary(unknown, ZarnLanguage::en).remainingBytesText);

  // Zero selects the resume action and one selects pause. Symbol, help text and footerPausesAll
  // must agree on that switch, or the button would announce one action and perform the other.
  EXPECT_EQ(MenuBarTorrentRows::footerSymbol(0), "play.fill");
  EXPECT_FALSE(MenuBarTorrentRows::footerPausesAll(0));
  EXPECT_EQ(MenuBarTorrentRows::footerSymbol(1), "pause.fill");
  // The footer's action in words, as a screen reader reads the symbol-only button.
  EXPECT_EQ(MenuBarTorrentRows::footerHelp(0, ZarnLanguage::en), "Resume All");
  EXPECT_EQ(MenuBarTorrentRows::footerHelp(1, ZarnLanguage::en), "Pause All");
  EXPECT_EQ(MenuBarTorrentRows::footerHelp(1, ZarnLanguage::tr), "Tümünü Duraklat");
  EXPECT_EQ(MenuBarTorrentRows::turtleSymbol(true), "tortoise.fill");
  EXPECT_EQ(MenuBarTorrentRows::turtleSymbol(false), "hare.fill");
}

// Runs the three ways of moving the slide through one table, checking both the resulting index and
// the direction of the animation.
TEST(RemainingSliderUIState, StepSelectAndWrap) {
  struct Case {
    const char* name;
    std::int64_t start;
    // Selects the method to call. For step the argument is a signed delta, for select it is the
    // target index, and advance ignores it.
    enum { step, select, advance } op;
    std::int64_t argument;
    std::int64_t count;
    bool hovered;
    std::int64_t index;
    SliderDirection direction;
  };
  using D = SliderDirection;
  // Stepping wraps in both directions. Index 10 with three items is first reduced to 1 and then
  // stepped to 2, and a delta of -7 from 0 also lands on 2, since -7 + 9 = 2. Selecting clamps
  // instead, so 9 becomes 2. With no items, select leaves the index at 1.
  const Case cases[] = {
      {"previous on the first shows the last", 0, Case::step, -1, 3, false, 2, D::backward},
      {"next on the last wraps", 2, Case::step, 1, 3, false, 0, D::forward},
      {"one item resets to 0", 4, Case::step, 1, 1, false, 0, D::forward},
      {"stale index wraps before stepping", 10, Case::step, 1, 3, false, 2, D::forward},
      {"large negative delta", 0, Case::step, -7, 3, false, 2, D::backward},
      {"select before the active slides back", 2, Case::select, 0, 3, false, 0, D::backward},
      {"select after the active slides forward", 0, Case::select, 2, 3, false, 2, D::forward},
      {"select clamps", 0, Case::select, 9, 3, false, 2, D::forward},
      {"select with no items does nothing", 1, Case::select, 0, 0, false, 1, D::forward},
      {"advance steps", 0, Case::advance, 0, 3, false, 1, D::forward},
      {"advance pauses while hovered", 0, Case::advance, 0, 3, true, 0, D::forward},
      {"advance with one item stays", 0, Case::advance, 0, 1, false, 0, D::forward},
  };
  for (const auto& c : cases) {
    // A new state per case, so the direction left by one case cannot satisfy the next. Cases that
    // do not move rely on the initial direction being forward.
    RemainingSliderUIState state;
    state.currentIndex = c.start;
    state.isHovered = c.hovered;
    if (c.op == Case::step) state.step(c.argument, c.count);
    else if (c.op == Case::select) state.select(c.argument, c.count);
    else state.autoAdvance(c.count);
    EXPECT_EQ(state.currentIndex, c.index) << c.name;
    EXPECT_EQ(state.direction, c.direction) << c.name;
  }
  RemainingSliderUIState state;
  state.currentIndex = -1;
  // Despite its name, clampedIndex wraps: -1 of three items is the last one, not the first.
  EXPECT_EQ(state.clampedIndex(3), 2);
  // An empty list has no valid index; zero is returned, and a remainder by zero must not be taken.
  EXPECT_EQ(state.clampedIndex(0), 0);
}

// Progress is limited to 0..1 before it is scaled, so 1.7 draws like 1 and -0.3 like 0.
TEST(RemainingSlideBar, FillAndKnob) {
  struct Case {
    double progress, width, fill, knob;
  };
  // Any progress above zero fills at least 8 units: 0.001 of 200 would be only 0.2. The knob
  // centre stays 5.5 units inside both ends, which gives 5.5 at the start and 200 - 5.5 = 194.5 at
  // the end.
  for (const Case c : {Case{0, 200, 0, 5.5}, Case{0.001, 200, 8, 8}, Case{0.5, 200, 100, 100}, Case{1, 200, 200, 194.5},
                       Case{1.7, 200, 200, 194.5}, Case{-0.3, 200, 0, 5.5}}) {
    const auto bar = RemainingSlideBar::make(c.progress, c.width);
    EXPECT_EQ(bar.fillWidth, c.fill) << c.progress;
    EXPECT_EQ(bar.knobCentre, c.knob) << c.progress;
  }
}

TEST(RemainingTransfersPanelTexts, LabelsChipsAndVisibility) {
  RemainingTransferItem item;
  item.hasMetadata = true;
  item.remainingBytes = 2048;
  // The status says metadata is being fetched while hasMetadata is true. The label must follow the
  // flag, so it still shows the bytes left.
  item.status = TorrentStatus::fetchingMetadata;
  EXPECT_EQ(RemainingTransfersPanelTexts::remainingLabel(item, ZarnLanguage::en), "Left: " + ZarnByteFormatter::format(2048));
  EXPECT_EQ(RemainingTransfersPanelTexts::remainingLabel(item, ZarnLanguage::tr), "Kalan: " + ZarnByteFormatter::format(2048));
  item.hasMetadata = false;
  EXPECT_EQ(RemainingTransfersPanelTexts::remainingLabel(item, ZarnLanguage::tr), "Metadata\u2026");
  EXPECT_EQ(RemainingTransfersPanelTexts::iconSymbol(item), "arrow.down.circle.fill");
  EXPECT_TRUE(RemainingTransfersPanelTexts::showsStatusChip(item.status));
  EXPECT_FALSE(RemainingTransfersPanelTexts::showsStatusChip(TorrentStatus::downloading));
  item.status = TorrentStatus::paused;
  EXPECT_EQ(RemainingTransfersPanelTexts::iconSymbol(item), "pause.circle.fill");

  // The third figure prefers the ETA, then the download rate, and is empty with neither. The item
  // gains them one at a time, and the rate is still set when the ETA replaces it.
  EXPECT_EQ(RemainingTransfersPanelTexts::thirdFigure(item), "");
  item.downloadSpeedBytesPerSec = 1024;
  EXPECT_EQ(RemainingTransfersPanelTexts::thirdFigure(item), ZarnByteFormatter::formatRate(1024));
  item.etaSeconds = 60;
  EXPECT_EQ(RemainingTransfersPanelTexts::thirdFigure(item), "ETA " + ZarnByteFormatter::formatDuration(60));
  EXPECT_EQ(RemainingTransfersPanelTexts::percentText(0.425), "42.5%");

  RemainingTransfersOverview overview;
  overview.items.resize(3);
  overview.totalRemainingBytes = 4096;
  // Three items and 4096 bytes left are not enough for the chip while the total target size is
  // zero, which stands for unknown sizes.
  EXPECT_EQ(RemainingTransfersPanelTexts::leftChip(overview, ZarnLanguage::en), "");
  overview.totalTargetBytes = 1;
  EXPECT_EQ(RemainingTransfersPanelTexts::leftChip(overview, ZarnLanguage::en), "3 left · " + ZarnByteFormatter::format(4096));
  EXPECT_EQ(RemainingTransfersPanelTexts::leftChip(overview, ZarnLanguage::tr), "3 kalan · " + ZarnByteFormatter::format(4096));
  // The first argument is a zero-based index, so index 2 of three is shown as 3/3.
  EXPECT_EQ(RemainingTransfersPanelTexts::counter(2, 3), "3/3");

  // The entries hold count, controls and page indicator. Arrows appear from two slides on; the
  // indicator does too, but is dropped above six. The first entry names the tuple type, from which
  // the rest are built.
  for (auto [count, controls, indicator] : {std::tuple{1, false, false}, {2, true, true}, {6, true, true}, {7, true, false}}) {
    EXPECT_EQ(RemainingTransfersPanelTexts::showsControls(count), controls) << count;
    EXPECT_EQ(RemainingTransfersPanelTexts::showsPageIndicator(count), indicator) << count;
  }
  EXPECT_EQ(RemainingTransfersPanelTexts::previousHelp(ZarnLanguage::tr), "Önceki kalan indirme");
  EXPECT_EQ(RemainingTransfersPanelTexts::nextHelp(ZarnLanguage::en), "Next remaining download");
  EXPECT_EQ(RemainingTransfersPanelTexts::slideHelp(ZarnLanguage::tr), "Kuyrukta bu indirmeye gitmek için tıklayın");
}

// Fixes the size of the command list, its first entry and a sample of shortcuts, separators and
// titles. Adding a command changes the count below.
TEST(ShellCommands, MenuOrderShortcutsAndTitles) {
  const auto items = ShellCommands::items();
  ASSERT_EQ(items.size(), 15u);  // Settings… and the File menu's fourteen
  EXPECT_EQ(items[0].command, ShellCommand::settings);
  EXPECT_EQ(items[0].shortcut, "Ctrl+,");
  // Looked up by command and not by position, so these checks survive a reordering of the menu.
  EXPECT_EQ(ShellCommands::item(ShellCommand::removeSelected).shortcut, "Ctrl+Backspace");
  EXPECT_EQ(ShellCommands::item(ShellCommand::forceRecheckSelected).shortcut, "Ctrl+Shift+V");
  EXPECT_TRUE(ShellCommands::item(ShellCommand::pauseAll).separatorBefore);
  EXPECT_TRUE(ShellCommands::item(ShellCommand::showAllTorrents).separatorBefore);
  EXPECT_TRUE(ShellCommands::item(ShellCommand::language).separatorBefore);
  EXPECT_EQ(ShellCommands::title(ShellCommand::toggleTurtleMode, ZarnLanguage::tr), "Kaplumbağa Modunu Değiştir");
  EXPECT_EQ(ShellCommands::title(ShellCommand::addMagnetOrTorrent, ZarnLanguage::en), "Add Magnet / Torrent…");
  EXPECT_EQ(ShellCommands::followSystemTitle(ZarnLanguage::en, ZarnLanguage::en), "System Language (English)");
  // The first language is the one the sentence is written in and the second is the system's.
  // Swapping them would go unnoticed in the line above, where both are English.
  EXPECT_EQ(ShellCommands::followSystemTitle(ZarnLanguage::tr, ZarnLanguage::en), "Sistem Dili (English)");
}

// Commands on the selected torrent need a selection. A recheck also needs metadata, so the magnet
// blocks it while reannounce and remove still act. Commands for the whole queue, such as pauseAll,
// ignore the selection.
TEST(ShellCommands, SelectedTorrentRules) {
  auto magnet = listed("m", TorrentStatus::fetchingMetadata, 1, false);
  auto full = listed("f", TorrentStatus::downloading, 1);
  struct Case {
    ShellCommand command;
    // Null means that nothing is selected; otherwise it points to one of the two locals above,
    // which outlive the table.
    const TorrentSnapshot* selected;
    bool acts;
  };
  const Case cases[] = {
      {ShellCommand::forceReannounceSelected, nullptr, false}, {ShellCommand::forceRecheckSelected, nullptr, false},
      {ShellCommand::removeSelected, nullptr, false},          {ShellCommand::forceRecheckSelected, &magnet, false},
      {ShellCommand::forceReannounceSelected, &magnet, true},  {ShellCommand::forceRecheckSelected, &full, true},
      {ShellCommand::removeSelected, &magnet, true},           {ShellCommand::pauseAll, nullptr, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShellCommands::actsOn(c.command, c.selected), c.acts) << static_cast<int>(c.command);
}

TEST(QuitConfirmationTexts, BothLanguagesCarryTheCount) {
  const auto en = QuitConfirmationTexts::make(3, ZarnLanguage::en);
  EXPECT_EQ(en.message, "Active Downloads in Progress");
  // rfind with position 0 can match only at the start, so this is a prefix test. The text after
  // the first sentence is left open.
  EXPECT_EQ(en.informative.rfind("3 active torrent transfer(s) are currently running.", 0), 0u);
  EXPECT_EQ(en.quitButton, "Quit & Save Progress");
  EXPECT_EQ(en.cancelButton, "Cancel");
  EXPECT_EQ(en.suppression, "Remember my choice (don't ask again)");
  const auto tr = QuitConfirmationTexts::make(3, ZarnLanguage::tr);
  EXPECT_EQ(tr.message, "Aktif İndirmeler Devam Ediyor");
  EXPECT_EQ(tr.informative.rfind("Şu anda 3 aktif torrent aktarımı sürüyor.", 0), 0u);
  EXPECT_EQ(tr.quitButton, "Kaydet ve Çık");
  EXPECT_EQ(tr.cancelButton, "Vazgeç");
  EXPECT_EQ(tr.suppression, "Seçimimi hatırla (bir daha sorma)");
}

}  // namespace
}  // namespace zarn
