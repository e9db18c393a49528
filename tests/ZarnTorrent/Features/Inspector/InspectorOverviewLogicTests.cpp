// The Overview tab's figures, texts, conditions and controls, in both languages.
#include <gtest/gtest.h>

#include <algorithm>

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnTorrent/Common/TorrentTransferPalette.h"
#include "ZarnTorrent/Features/Inspector/InspectorOverviewLogic.h"

namespace zarn {
namespace {

using L = ZarnLanguage;

// Base snapshot that the tests copy and change. By bytes it is 42.1% done (421,000 of 1,000,000);
// by pieces it is 4 of 10. The two are set independently, so changing one does not move the other.
// No wanted size or wanted piece count is set here, so the whole-torrent figures apply, and the
// trailing slash of the save path is there for the folder row.
TorrentSnapshot downloading() {
  TorrentSnapshot t;
  t.id = "t1";
  t.infoHashHex = "0123456789abcdef0123456789abcdef01234567";
  t.name = "Ubuntu";
  t.status = TorrentStatus::downloading;
  t.hasMetadata = true;
  t.totalSizeBytes = 1'000'000;
  t.verifiedBytes = 421'000;
  t.pieceCount = 10;
  t.pieceLength = 16384;
  t.completedPieces = 4;
  t.saveDirectoryPath = "/home/a/Downloads/";
  return t;
}

// Keeps the order of the rows, which the metrics test compares as well as their presence.
std::vector<std::string> metricIDs(const InspectorOverview& o) {
  std::vector<std::string> ids;
  for (const auto& m : o.metrics) ids.push_back(m.id);
  return ids;
}

std::string metric(const InspectorOverview& o, const std::string& id) {
  for (const auto& m : o.metrics)
    if (m.id == id) return m.value;
  // A marker instead of an empty string, so a missing row can be told from a row whose value is
  // empty.
  return "<absent>";
}

TEST(InspectorHeader, ShortHashIsSixteenAndAnEllipsisAlways) {
  // The first 16 of 40 characters are kept. The ellipsis is added even when nothing was cut, as
  // the 16- and 3-character inputs show.
  EXPECT_EQ(inspectorShortHash("0123456789abcdef0123456789abcdef01234567"), "0123456789abcdef…");
  EXPECT_EQ(inspectorShortHash("0123456789abcdef"), "0123456789abcdef…");
  EXPECT_EQ(inspectorShortHash("abc"), "abc…");
}

TEST(InspectorOverview, ProgressTextsBothLanguages) {
  auto t = downloading();
  const auto en = InspectorOverviewLogic::overview(t, L::en, false, false);
  EXPECT_EQ(en.progressTitle, "PROGRESS & REMAINING");
  // 421,000 / 1,000,000 gives 42.1%, and the share left is the rest, 57.9%.
  EXPECT_EQ(en.percentText, "42.1%");
  EXPECT_EQ(en.remainingShareText, "(57.9% left)");
  const auto tr = InspectorOverviewLogic::overview(t, L::tr, false, false);
  EXPECT_EQ(tr.progressTitle, "İLERLEME & KALAN");
  // Turkish puts the percent sign before the number here, but the decimal point stays a dot in
  // both languages.
  EXPECT_EQ(tr.remainingShareText, "(%57.9 kaldı)");
  EXPECT_EQ(tr.percentText, "42.1%");
}

TEST(InspectorOverview, MagnetWithoutMetadataShowsBarButNoChipsOrRemainingRows) {
  // All sizes are still at their defaults, so the percentage has to come out as 0.0% without a
  // total to divide by.
  TorrentSnapshot t;
  t.status = TorrentStatus::fetchingMetadata;
  const auto o = InspectorOverviewLogic::overview(t, L::en, false, false);
  EXPECT_EQ(o.percentText, "0.0%");
  // An optional that must be empty, not a text saying 100% left.
  EXPECT_FALSE(o.remainingShareText);
  EXPECT_TRUE(o.chips.empty());
  EXPECT_FALSE(o.showsPieceMap);
  const auto ids = metricIDs(o);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "remainingSize"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "remainingPieces"), 0);
  // Without metadata the .torrent and Recheck buttons are off; Magnet, Move and the switch stay.
  EXPECT_FALSE(o.exportEnabled);
  // Recheck is off here because of the missing metadata; in the busy table below, which has
  // metadata, only a running check turns it off.
  EXPECT_FALSE(o.recheckEnabled);
  EXPECT_TRUE(o.moveEnabled);
}

TEST(InspectorOverview, DownloadingAtFullProgressStillShowsItsShare) {
  auto t = downloading();
  // The bytes are complete while the status still says downloading. The share text must then read
  // 0.0% and not vanish.
  t.verifiedBytes = t.totalSizeBytes;
  const auto o = InspectorOverviewLogic::overview(t, L::en, false, false);
  EXPECT_EQ(o.remainingShareText, "(0.0% left)");
  // Every wanted byte verified: the Remaining chip reads 0 B in success.
  ASSERT_EQ(o.chips.size(), 3u);
  // The chips are read by position: Done, Remaining, Total.
  EXPECT_EQ(o.chips[1].value, "0 B");
  EXPECT_EQ(o.chips[1].tint, ZarnGlassTokens::success());
}

TEST(InspectorOverview, ChipsLabelsValuesAndTints) {
  auto t = downloading();
  // Zero means no wanted size is set, so the total size becomes the target: 1,500,000,000 bytes
  // read as 1.50 GB.
  t.wantedSizeBytes = 0;
  t.totalSizeBytes = 1'500'000'000;
  t.verifiedBytes = 999;
  const auto en = InspectorOverviewLogic::overview(t, L::en, false, false);
  ASSERT_EQ(en.chips.size(), 3u);
  EXPECT_EQ(en.chips[0].label, "Done");
  // 999 is the last value shown in plain bytes; 1000 becomes 1.0 KB below, so the units are
  // decimal.
  EXPECT_EQ(en.chips[0].value, "999 B");
  EXPECT_EQ(en.chips[0].tint, ZarnGlassTokens::textPrimary());
  EXPECT_EQ(en.chips[1].label, "Remaining");
  // While bytes are missing, the Remaining chip uses the transfer's own colour; at zero it turns
  // to success, as the test above checks.
  EXPECT_EQ(en.chips[1].tint, TorrentTransferPalette::stops(t.category, t.status).endUI);
  EXPECT_EQ(en.chips[2].label, "Total");
  EXPECT_EQ(en.chips[2].value, "1.50 GB");
  EXPECT_EQ(en.chips[2].tint, ZarnGlassTokens::textSecondary());
  const auto tr = InspectorOverviewLogic::overview(t, L::tr, false, false);
  EXPECT_EQ(tr.chips[0].label, "İndirilen");
  EXPECT_EQ(tr.chips[1].label, "Kalan");
  EXPECT_EQ(tr.chips[2].label, "Toplam");
  t.verifiedBytes = 1000;
  EXPECT_EQ(InspectorOverviewLogic::overview(t, L::en, false, false).chips[0].value, "1.0 KB");
  // The wanted size is the target when set.
  t.wantedSizeBytes = 2000;
  // The total size is still 1.5 GB here, so 2.0 KB can only come from the wanted size.
  EXPECT_EQ(InspectorOverviewLogic::overview(t, L::en, false, false).chips[2].value, "2.0 KB");
}

struct FillCase {
  double progress;
  double width;
};

TEST(InspectorOverview, ProgressFillHasASixPointMinimum) {
  // 0.1% of 300 is 0.3, which is raised to 6 so that a barely started download is visible. Exactly
  // zero progress stays at 0 and is not raised.
  EXPECT_DOUBLE_EQ(InspectorOverviewLogic::progressFillWidth(300, 0.001), 6);
  EXPECT_DOUBLE_EQ(InspectorOverviewLogic::progressFillWidth(300, 0), 0);
  EXPECT_DOUBLE_EQ(InspectorOverviewLogic::progressFillWidth(300, 1), 300);
  EXPECT_DOUBLE_EQ(InspectorOverviewLogic::progressFillWidth(300, 0.5), 150);
  // Half of 4 is 2, the minimum would make it 6, and the bar's own width caps it at 4.
  EXPECT_DOUBLE_EQ(InspectorOverviewLogic::progressFillWidth(4, 0.5), 4);
}

// Byte counts for one ratio and the text expected from them.
struct RatioCase {
  std::int64_t uploaded;
  std::int64_t downloaded;
  std::int64_t verified;
  const char* text;
};

TEST(InspectorOverview, ShareRatioTable) {
  // With nothing downloaded or verified, the ratio is 99.90 if anything was uploaded and 0.00 if
  // not, so there is no division by zero. 3,000,000 / 1,500,000 gives 2.00. In the last row the
  // divisor is the 2000 verified bytes and not the 100 downloaded: 1000 / 2000 is 0.50.
  for (const auto& c : {RatioCase{5, 0, 0, "99.90×"}, RatioCase{0, 0, 0, "0.00×"},
                        RatioCase{3'000'000, 1'500'000, 0, "2.00×"}, RatioCase{1000, 100, 2000, "0.50×"}}) {
    auto t = downloading();
    t.totalUploadedBytes = c.uploaded;
    t.totalDownloadedBytes = c.downloaded;
    t.verifiedBytes = c.verified;
    // The uploaded count is printed on failure to tell the rows apart.
    EXPECT_EQ(metric(InspectorOverviewLogic::overview(t, L::en, false, false), "ratio"), c.text) << c.uploaded;
  }
}

TEST(InspectorOverview, MetricRowsAndTheirConditions) {
  auto t = downloading();
  // Differs on purpose from the 421,000 verified bytes: the Downloaded row shows this counter,
  // while Remaining Size is 1,000,000 - 421,000 = 579,000.
  t.totalDownloadedBytes = 500'000;
  t.editExtras().etaSeconds = 75;
  t.healthScore = 87;
  t.availabilityCopies = 2.34;
  t.failedHashPieces = 2;
  t.createdBy = "mktorrent 1.1";
  // With wanted pieces set, they replace the whole-torrent figures, so the row reads 8 - 3 = 5 of
  // 8 and not 6 of 10.
  t.wantedPiecesCount = 8;
  t.completedWantedPieces = 3;
  auto o = InspectorOverviewLogic::overview(t, L::en, false, false);
  // Exact order of the rows with every optional one present; adding or moving a row in the logic
  // means changing this list and the Turkish labels below.
  EXPECT_EQ(metricIDs(o), (std::vector<std::string>{"downloaded", "remainingSize", "remainingPieces", "eta", "uploaded",
                                                    "ratio", "health", "pieceSize", "hashFails", "saveFolder",
                                                    "createdBy"}));
  EXPECT_EQ(o.metrics[0].label, "Downloaded");
  EXPECT_EQ(metric(o, "downloaded"), "500.0 KB");
  EXPECT_EQ(metric(o, "remainingSize"), "579.0 KB");
  EXPECT_EQ(metric(o, "remainingPieces"), "5 / 8");
  // 75 seconds, as minutes and seconds.
  EXPECT_EQ(metric(o, "eta"), "01:15");
  // The health score comes with the availability 2.34 rounded to one decimal.
  EXPECT_EQ(metric(o, "health"), "87/100 (2.3×)");
  // 16384 / 1000, rounded to one decimal.
  EXPECT_EQ(metric(o, "pieceSize"), "16.4 KB");
  EXPECT_EQ(metric(o, "hashFails"), "2");
  EXPECT_EQ(metric(o, "saveFolder"), "Downloads");
  EXPECT_EQ(metric(o, "createdBy"), "mktorrent 1.1");

  const auto tr = InspectorOverviewLogic::overview(t, L::tr, false, false);
  std::vector<std::string> labels;
  for (const auto& m : tr.metrics) labels.push_back(m.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"İndirilen", "Kalan Boyut", "Kalan Parça", "Kalan Süre (ETA)", "Yüklenen",
                                              "Paylaşım Oranı", "Ağ Sağlığı", "Parça Boyutu", "Bozuk Parça",
                                              "Kayıt Klasörü", "Oluşturan"}));
  // Figures are the same in both languages.
  for (std::size_t i = 0; i < o.metrics.size(); ++i) EXPECT_EQ(o.metrics[i].value, tr.metrics[i].value);

  // No wanted pieces: the piece total and completed pieces of the whole torrent.
  t.wantedPiecesCount = 0;
  // These resets separate two kinds of missing value. An unknown piece length keeps its row and
  // shows a dash, while zero failed pieces, an empty creator and an absent ETA remove their rows.
  t.pieceLength = 0;
  t.failedHashPieces = 0;
  t.createdBy = "";
  t.editExtras().etaSeconds.reset();
  o = InspectorOverviewLogic::overview(t, L::en, false, false);
  // Back to the whole torrent: 10 pieces less 4 completed.
  EXPECT_EQ(metric(o, "remainingPieces"), "6 / 10");
  EXPECT_EQ(metric(o, "pieceSize"), "—");
  EXPECT_EQ(metric(o, "hashFails"), "<absent>");
  EXPECT_EQ(metric(o, "createdBy"), "<absent>");
  EXPECT_EQ(metric(o, "eta"), "<absent>");
  // An absent creator must behave like the empty string just tested.
  t.createdBy.reset();
  EXPECT_EQ(metric(InspectorOverviewLogic::overview(t, L::en, false, false), "createdBy"), "<absent>");
}

TEST(InspectorOverview, SectionTitlesAndRates) {
  auto t = downloading();
  t.downloadSpeedBytesPerSec = 1500;
  // Rounds down to 999 and stays in plain bytes, below the step to KB that 1500 has passed.
  t.uploadSpeedBytesPerSec = 999.4;
  // A single cell is enough to show the map. The counter still reads 4 / 10, so it comes from the
  // piece counts and not from the cells.
  t.pieceMapCells = {PieceCellState::verified};
  const auto en = InspectorOverviewLogic::overview(t, L::en, false, false);
  EXPECT_EQ(en.throughputTitle, "LIVE THROUGHPUT");
  EXPECT_EQ(en.downloadRateText, "↓ 1.5 KB/s");
  EXPECT_EQ(en.uploadRateText, "↑ 999 B/s");
  EXPECT_TRUE(en.showsPieceMap);
  EXPECT_EQ(en.pieceMapTitle, "PIECE MAP (SHA-1)");
  EXPECT_EQ(en.pieceCounterText, "4 / 10");
  EXPECT_EQ(en.limitsTitle, "PER-TORRENT SPEED LIMITS");
  EXPECT_EQ(en.sequentialLabel, "Sequential Download (Stream Preview)");
  const auto tr = InspectorOverviewLogic::overview(t, L::tr, false, false);
  EXPECT_EQ(tr.throughputTitle, "CANLI HIZ GRAFİĞİ");
  EXPECT_EQ(tr.pieceMapTitle, "PARÇA HARİTASI (SHA-1)");
  EXPECT_EQ(tr.limitsTitle, "TORRENT HIZ LİMİTLERİ");
  EXPECT_EQ(tr.downloadLimitLabel, "İndirme");
  EXPECT_EQ(tr.uploadLimitLabel, "Yükleme");
  EXPECT_EQ(tr.sequentialLabel, "Sıralı İndirme (Medya Önizleme)");
  EXPECT_EQ(tr.exportTooltip, ".torrent dosyası olarak kaydet");
  EXPECT_EQ(tr.exportLabel, ".torrent");
}

TEST(InspectorOverview, LastPathComponent) {
  // The trailing slash is ignored instead of giving an empty name; the root has no last component
  // and is returned as it is.
  EXPECT_EQ(inspectorLastPathComponent("/Users/a/Downloads/"), "Downloads");
  EXPECT_EQ(inspectorLastPathComponent("/home/a/Films"), "Films");
  EXPECT_EQ(inspectorLastPathComponent("/"), "/");
  EXPECT_EQ(inspectorLastPathComponent("relative"), "relative");
}

TEST(InspectorControls, PresetListsBothLanguages) {
  // Each list starts with the 0 entry for Unlimited, and a preset's place in it is the index the
  // pickers report, so reordering a list also changes the expected indices in
  // PickersShowTheCurrentLimit.
  const auto down = InspectorOverviewLogic::presets(InspectorLimitDirection::download, L::en);
  std::vector<std::string> texts;
  std::vector<std::int64_t> values;
  for (const auto& p : down) texts.push_back(p.text), values.push_back(p.bytesPerSec);
  EXPECT_EQ(texts, (std::vector<std::string>{"Unlimited", "500 KB/s", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "25 MB/s"}));
  EXPECT_EQ(values, (std::vector<std::int64_t>{0, 500000, 1000000, 2000000, 5000000, 10000000, 25000000}));
  // The loop appends, so both vectors have to be emptied before the upload list goes in.
  texts.clear(), values.clear();
  for (const auto& p : InspectorOverviewLogic::presets(InspectorLimitDirection::upload, L::tr))
    texts.push_back(p.text), values.push_back(p.bytesPerSec);
  EXPECT_EQ(texts, (std::vector<std::string>{"Sınırsız", "100 KB/s", "250 KB/s", "500 KB/s", "1 MB/s", "2 MB/s", "5 MB/s"}));
  EXPECT_EQ(values, (std::vector<std::int64_t>{0, 100000, 250000, 500000, 1000000, 2000000, 5000000}));
}

// Limits before the choice, the direction and preset chosen, and the pair expected afterwards. An
// absent limit means unlimited.
struct LimitCase {
  const char* name;
  std::optional<std::int64_t> down;
  std::optional<std::int64_t> up;
  InspectorLimitDirection direction;
  std::int64_t chosen;
  InspectorSpeedLimits sent;
};

TEST(InspectorControls, ChoosingAPresetKeepsTheOtherDirection) {
  using D = InspectorLimitDirection;
  // A chosen 0 is turned into an absent limit and not sent as zero. In the first row, download
  // 1,000,000 and upload 100,000 become no download limit and an unchanged 100,000. An absent
  // limit in the other direction stays absent.
  for (const auto& c : {LimitCase{"unlimitedDown", 1'000'000, 100'000, D::download, 0, {std::nullopt, 100'000}},
                        LimitCase{"up250", 2'000'000, std::nullopt, D::upload, 250'000, {2'000'000, 250'000}},
                        LimitCase{"downKeepsAbsentUp", std::nullopt, std::nullopt, D::download, 500'000, {500'000, std::nullopt}},
                        LimitCase{"unlimitedUp", std::nullopt, 5'000'000, D::upload, 0, {std::nullopt, std::nullopt}}}) {
    auto t = downloading();
    t.editExtras().downloadLimitBytesPerSec = c.down;
    t.editExtras().uploadLimitBytesPerSec = c.up;
    EXPECT_EQ(InspectorOverviewLogic::limitsAfterChoosing(t, c.direction, c.chosen), c.sent) << c.name;
  }
}

TEST(InspectorControls, PickersShowTheCurrentLimit) {
  auto t = downloading();
  auto o = InspectorOverviewLogic::overview(t, L::en, false, false);
  // No limit set selects the first entry, Unlimited.
  EXPECT_EQ(o.downloadPresetIndex, 0);
  EXPECT_EQ(o.uploadPresetIndex, 0);
  // Fifth in the download list, so index 4. The upload list holds the same amount at index 6, so
  // each direction has to be looked up in its own list.
  t.editExtras().downloadLimitBytesPerSec = 5'000'000;
  t.editExtras().uploadLimitBytesPerSec = 123;
  o = InspectorOverviewLogic::overview(t, L::en, false, false);
  EXPECT_EQ(o.downloadPresetIndex, 4);
  // 123 matches no preset. It gives -1 and not the nearest entry or Unlimited.
  EXPECT_EQ(o.uploadPresetIndex, -1);
}

// Inputs are the status and the two in-flight flags; recheckBusy and the labels are what they
// should lead to.
struct BusyCase {
  const char* name;
  TorrentStatus status;
  bool recheckInFlight;
  bool moveInFlight;
  bool recheckBusy;
  const char* recheckEn;
  const char* recheckTr;
  const char* moveEn;
  const char* moveTr;
};

TEST(InspectorControls, BusyFlagsAndLabels) {
  // A recheck counts as busy from either source: the checking status alone, or the in-flight flag
  // while the status is still paused. Moving has only its flag and does not affect the recheck
  // button.
  for (const auto& c :
       {BusyCase{"idle", TorrentStatus::downloading, false, false, false, "Recheck", "Doğrula", "Move Folder…", "Klasör Taşı…"},
        BusyCase{"checkingStatus", TorrentStatus::checking, false, false, true, "Checking…", "Doğrulanıyor…", "Move Folder…",
                 "Klasör Taşı…"},
        BusyCase{"recheckRuns", TorrentStatus::paused, true, false, true, "Checking…", "Doğrulanıyor…", "Move Folder…",
                 "Klasör Taşı…"},
        BusyCase{"moveRuns", TorrentStatus::seeding, false, true, false, "Recheck", "Doğrula", "Moving…", "Taşınıyor…"}}) {
    auto t = downloading();
    t.status = c.status;
    const auto en = InspectorOverviewLogic::overview(t, L::en, c.recheckInFlight, c.moveInFlight);
    const auto tr = InspectorOverviewLogic::overview(t, L::tr, c.recheckInFlight, c.moveInFlight);
    EXPECT_EQ(en.recheckBusy, c.recheckBusy) << c.name;
    // Holds because the snapshot has metadata; without it the button is off even when idle.
    EXPECT_EQ(en.recheckEnabled, !c.recheckBusy) << c.name;
    EXPECT_EQ(en.moveEnabled, !c.moveInFlight) << c.name;
    EXPECT_EQ(en.recheckLabel, c.recheckEn) << c.name;
    EXPECT_EQ(tr.recheckLabel, c.recheckTr) << c.name;
    EXPECT_EQ(en.moveLabel, c.moveEn) << c.name;
    EXPECT_EQ(tr.moveLabel, c.moveTr) << c.name;
    // Export depends on metadata alone, so neither operation disables it.
    EXPECT_TRUE(en.exportEnabled) << c.name;
  }
}

}  // namespace
}  // namespace zarn
