// The Files tab: the shown list (with the search applied only while its row shows),
// each card's texts, colours, actions and bar fill, in both languages.
#include <gtest/gtest.h>

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnTorrent/Common/TorrentTransferPalette.h"
#include "ZarnTorrent/Features/Inspector/InspectorFilesLogic.h"
#include "tests/ZarnTorrent/Features/Inspector/InspectorTestSupport.h"

namespace zarn {
namespace {

using L = ZarnLanguage;

using test::torrentFile;

TorrentSnapshot season() {
  TorrentSnapshot t;
  t.id = "s";
  t.status = TorrentStatus::downloading;
  t.category = TorrentCategory::movies;
  t.hasMetadata = true;
  // One file per state: 0 is complete, 1 has 10 of 1000 bytes, 2 is untouched and 3 is skipped.
  // Remaining therefore means ids 1 and 2, because a skipped file is not counted even though it
  // lacks all its bytes. Many expectations below depend on these ids and on there being exactly
  // four files.
  t.files = {torrentFile(0, {"Season 1", "movie.mkv"}, 1000, 1000), torrentFile(1, {"Season 1", "extra.mkv"}, 1000, 10),
             torrentFile(2, {"Season 2", "other.mkv"}, 1000, 0),
             torrentFile(3, {"notes.txt"}, 10, 0, FilePriority::skip)};
  return t;
}

// Copies the ids out of the pointers at once. Callers pass a temporary season(), which lives only
// until the end of the full expression, so the pointers should not be kept beyond it.
std::vector<std::int64_t> ids(const std::vector<const TorrentFileState*>& files) {
  std::vector<std::int64_t> out;
  for (const auto* f : files) out.push_back(f->id);
  return out;
}

// One row of the search table; shown lists the expected ids in order.
struct SearchCase {
  const char* name;
  const char* query;
  bool remainingOnly;
  std::vector<std::int64_t> shown;
};

// Adds nothing to its base, but TEST_P and the instantiation need a named suite to attach to.
class FilesSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FilesSearch, ShownList) {
  const auto& c = GetParam();
  EXPECT_EQ(ids(InspectorFilesLogic::shownFiles(season(), c.query, c.remainingOnly)), c.shown);
}

// The query is trimmed, newline included, and compared without case against the joined path, which
// is why "season 1/" with its slash finds ids 0 and 1. With remaining-only the two filters
// intersect: "season 1" matches 0 and 1, remaining keeps 1 and 2, and only 1 is left. The names
// become test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, FilesSearch,
    ::testing::Values(SearchCase{"none", "", false, {0, 1, 2, 3}},
                      SearchCase{"caseless", "MOVIE", false, {0}},
                      SearchCase{"folder", "season 1/", false, {0, 1}},
                      SearchCase{"trimmed", "  OTHER\n", false, {2}},
                      SearchCase{"onlySpaces", "   ", false, {0, 1, 2, 3}},
                      SearchCase{"nothing", "zzz", false, {}},
                      SearchCase{"remaining", "", true, {1, 2}},
                      SearchCase{"remainingAndSearch", "season 1", true, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InspectorFiles, SearchAppliesOnlyWhileItsRowShows) {
  auto small = season();
  // Drops the skipped notes.txt. Three files hide the search row, while the four of season() show
  // it, so this sits right at the boundary.
  small.files.resize(3);
  // A query typed for a bigger torrent neither filters nor empties a three-file one.
  EXPECT_EQ(ids(InspectorFilesLogic::shownFiles(small, "zzz", false)), (std::vector<std::int64_t>{0, 1, 2}));
  // The same query goes through tab(), where the hidden row must also take its clear button and
  // the empty-list text with it.
  const auto tab = InspectorFilesLogic::tab(small, "zzz", false, L::en);
  EXPECT_FALSE(tab.showsSearchRow);
  EXPECT_FALSE(tab.showsClearButton);
  EXPECT_FALSE(tab.showsEmptyText);
  EXPECT_EQ(tab.shown.size(), 3u);
  // The remaining-only choice still applies.
  EXPECT_EQ(ids(InspectorFilesLogic::shownFiles(small, "zzz", true)), (std::vector<std::int64_t>{1, 2}));
}

TEST(InspectorFiles, TabTextsBothLanguages) {
  // The clear button goes by the raw text and the filter by the trimmed text, so a query of spaces
  // shows the button yet filters nothing.
  const auto en = InspectorFilesLogic::tab(season(), "   ", false, L::en);
  EXPECT_TRUE(en.hasFileList);
  EXPECT_TRUE(en.showsSearchRow);
  EXPECT_TRUE(en.showsClearButton);  // only spaces still show the clear button
  EXPECT_EQ(en.searchPlaceholder, "Filter 4 files…");
  EXPECT_EQ(en.allSegmentText, "All (4)");
  // Ids 1 and 2; the finished file and the skipped one are left out.
  EXPECT_EQ(en.remainingSegmentText, "Remaining (2)");
  // "movie" leaves a single card, which makes it visible that the segment counts are taken from
  // the whole torrent.
  const auto tr = InspectorFilesLogic::tab(season(), "movie", false, L::tr);
  EXPECT_EQ(tr.searchPlaceholder, "4 dosya içinde ara…");
  EXPECT_EQ(tr.allSegmentText, "Tümü (4)");
  // The counts do not depend on the search.
  EXPECT_EQ(tr.remainingSegmentText, "Kalanlar (2)");
  EXPECT_EQ(tr.shown.size(), 1u);
  EXPECT_FALSE(InspectorFilesLogic::tab(season(), "", false, L::en).showsClearButton);
}

TEST(InspectorFiles, EmptyListTextWhenNothingIsShown) {
  auto t = season();
  // Completes every wanted file but leaves notes.txt at 0 of 10 bytes. It is skipped, so
  // remaining-only still comes out empty.
  for (auto& f : t.files)
    if (f.priority != FilePriority::skip) f.completedBytes = f.length;
  EXPECT_TRUE(InspectorFilesLogic::tab(t, "", true, L::en).showsEmptyText);
  EXPECT_EQ(InspectorFilesLogic::tab(t, "", true, L::en).remainingSegmentText, "Remaining (0)");
  // The same text also appears when the search, not the remaining filter, empties the list.
  EXPECT_TRUE(InspectorFilesLogic::tab(season(), "zzz", false, L::en).showsEmptyText);
  EXPECT_FALSE(InspectorFilesLogic::tab(season(), "", false, L::en).showsEmptyText);
}

TEST(InspectorFiles, MagnetWithoutFilesShowsNoList) {
  // A default snapshot has no files. Even with a query and remaining-only set, the empty-list text
  // stays off, because it stands for a filtered-out list and not for a missing one.
  TorrentSnapshot t;
  const auto tab = InspectorFilesLogic::tab(t, "x", true, L::en);
  EXPECT_FALSE(tab.hasFileList);
  EXPECT_FALSE(tab.showsSearchRow);
  EXPECT_FALSE(tab.showsEmptyText);
  EXPECT_TRUE(tab.shown.empty());
}

// One file and everything its card should show. Only the state text has two expected values, since
// the percent and size texts must be equal in both languages.
struct CardCase {
  const char* name;
  TorrentFileState file;
  const char* symbol;
  const char* percent;
  const char* size;
  const char* stateEn;
  const char* stateTr;
  // In the table, stream goes with unskipped video files, finished or not; reveal needs some
  // completed bytes; open needs a finished file that is not empty.
  bool stream;
  bool reveal;
  bool open;
  // Expected fill in a bar 300 wide, so 25% gives 75.
  double fillIn300;
};

class FileCard : public ::testing::TestWithParam<CardCase> {};

TEST_P(FileCard, TextsActionsAndFill) {
  const auto& c = GetParam();
  // The card also takes the torrent the file is shown in; the files in the table are not members
  // of this one.
  const auto t = season();
  const auto en = InspectorFilesLogic::card(c.file, t, L::en);
  const auto tr = InspectorFilesLogic::card(c.file, t, L::tr);
  EXPECT_EQ(en.symbol, c.symbol);
  EXPECT_EQ(en.percentText, c.percent);
  EXPECT_EQ(en.sizeText, c.size);
  EXPECT_EQ(en.stateText, c.stateEn);
  EXPECT_EQ(tr.stateText, c.stateTr);
  EXPECT_EQ(tr.percentText, en.percentText);
  EXPECT_EQ(tr.sizeText, en.sizeText);
  EXPECT_EQ(en.showsStream, c.stream);
  EXPECT_EQ(en.showsReveal, c.reveal);
  EXPECT_EQ(en.showsOpen, c.open);
  // A tolerance is used because the width is a product of floating-point numbers.
  EXPECT_NEAR(InspectorFilesLogic::fillWidth(c.file, 300), c.fillIn300, 1e-9);
}

// The edge rows carry the rules. A zero-length file counts as complete and fills the bar, but
// offers no action. 3,000 of 1,000,000 bytes would fill 0.9 of 300 and is raised to the minimum of
// 4. 150 of 100 bytes is held at 100.0% and 300, though the size text keeps the real 150 B. A
// completed count of -5 is treated as 0, leaving the whole 1.0 KB. The extension check ignores
// case, so clip.MP4 can stream.
INSTANTIATE_TEST_SUITE_P(
    Table, FileCard,
    ::testing::Values(CardCase{"empty", torrentFile(1, {"a", "empty.bin"}, 0, 0), "checkmark.circle.fill", "100.0%",
                               "0 B / 0 B", "Completed", "Tamamlandı", false, false, false, 300},
                      CardCase{"started", torrentFile(2, {"a", "big.iso"}, 1'000'000, 3'000), "arrow.down.doc.fill",
                               "0.3%", "3.0 KB / 1.0 MB", "Left: 997.0 KB", "Kalan: 997.0 KB", false, true, false, 4},
                      CardCase{"overfull", torrentFile(3, {"a", "over.bin"}, 100, 150), "checkmark.circle.fill",
                               "100.0%", "150 B / 100 B", "Completed", "Tamamlandı", false, true, true, 300},
                      CardCase{"skippedPartly", torrentFile(4, {"a", "clip.mp4"}, 1000, 250, FilePriority::skip),
                               "circle.dashed", "25.0%", "250 B / 1.0 KB", "Skipped", "Atlandı", false, true, false,
                               75},
                      CardCase{"skippedNothing", torrentFile(5, {"a", "clip.mp4"}, 1000, 0, FilePriority::skip),
                               "circle.dashed", "0.0%", "0 B / 1.0 KB", "Skipped", "Atlandı", false, false, false, 0},
                      CardCase{"finishedVideo", torrentFile(6, {"a", "clip.MP4"}, 1000, 1000), "checkmark.circle.fill",
                               "100.0%", "1.0 KB / 1.0 KB", "Completed", "Tamamlandı", true, true, true, 300},
                      CardCase{"finishedText", torrentFile(7, {"a", "notes.txt"}, 1000, 1000), "checkmark.circle.fill",
                               "100.0%", "1.0 KB / 1.0 KB", "Completed", "Tamamlandı", false, true, true, 300},
                      CardCase{"untouchedVideo", torrentFile(8, {"a", "ep.mkv"}, 1000, 0), "arrow.down.doc.fill",
                               "0.0%", "0 B / 1.0 KB", "Left: 1.0 KB", "Kalan: 1.0 KB", true, false, false, 0},
                      CardCase{"negative", torrentFile(9, {"a", "odd.bin"}, 1000, -5), "arrow.down.doc.fill", "0.0%",
                               "0 B / 1.0 KB", "Left: 1.0 KB", "Kalan: 1.0 KB", false, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InspectorFiles, CardColours) {
  const auto t = season();
  // The expected colour is taken from the palette for this category and status, so a palette
  // change does not break the test.
  const auto status = TorrentTransferPalette::stops(t.category, t.status).endUI;
  // An unfinished wanted file takes the transfer's colour for both symbol and state, while its
  // name stays in the primary text colour.
  const auto remaining = InspectorFilesLogic::card(t.files[1], t, L::en);
  EXPECT_EQ(remaining.symbolColor, status);
  EXPECT_EQ(remaining.stateColor, status);
  EXPECT_TRUE(remaining.stateMonospaced);
  EXPECT_EQ(remaining.textColor, ZarnGlassTokens::textPrimary());
  EXPECT_EQ(remaining.path, "Season 1/extra.mkv");
  const auto done = InspectorFilesLogic::card(t.files[0], t, L::en);
  EXPECT_EQ(done.symbolColor, ZarnGlassTokens::success());
  EXPECT_EQ(done.stateColor, ZarnGlassTokens::success());
  // Skipping mutes the name as well, not just the symbol and state.
  const auto skipped = InspectorFilesLogic::card(t.files[3], t, L::en);
  EXPECT_EQ(skipped.symbolColor, ZarnGlassTokens::textMuted());
  EXPECT_EQ(skipped.textColor, ZarnGlassTokens::textMuted());
  EXPECT_EQ(skipped.stateColor, ZarnGlassTokens::textMuted());
  EXPECT_EQ(skipped.priority, 0);
}

TEST(InspectorFiles, FillNarrowerThanTheMinimumIsTheWholeBar) {
  const auto started = torrentFile(1, {"x"}, 1'000'000, 3'000);
  // 0.3% of 3 would be raised to the minimum of 4, which is wider than the bar, so the result is
  // capped at 3.
  EXPECT_DOUBLE_EQ(InspectorFilesLogic::fillWidth(started, 3), 3);
  // A zero-length file is full even when skipped, so the fill is all 50.
  EXPECT_DOUBLE_EQ(InspectorFilesLogic::fillWidth(torrentFile(2, {"y"}, 0, 0, FilePriority::skip), 50), 50);
}

}  // namespace
}  // namespace zarn
