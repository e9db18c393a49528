/*
 * Derives the inspector's overview from one torrent snapshot: progress, chips, metric rows, speed
 * limits and the state of its buttons. `overview` fills a fresh result from top to bottom, using
 * the small helpers for target size, presets and recheck state, so a caller asks again after each
 * change. The two in-flight flags come from the caller. `limitsAfterChoosing` works the other way,
 * turning a chosen preset value into the pair of limits to send.
 */
#include "ZarnTorrent/Features/Inspector/InspectorOverviewLogic.h"

#include <algorithm>

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Common/TorrentTransferPalette.h"
#include "ZarnTorrent/Common/TorrentLabels.h"

namespace zarn {

std::string inspectorShortHash(const std::string& infoHashHex) {
  return infoHashHex.substr(0, std::min<std::size_t>(16, infoHashHex.size())) + "\u2026";
}

// For "/a/Downloads/" `end` is 11 and the slash before it is at 2, so 9 characters are taken from
// index 3. A path of slashes alone gives "/", an empty one stays empty, and a name without a slash
// is returned whole.
std::string inspectorLastPathComponent(const std::string& path) {
  auto end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
  auto start = path.rfind('/', end);
  return path.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

namespace InspectorOverviewLogic {
namespace {

// The size that progress is measured against: the wanted files when they have any bytes, otherwise
// the whole torrent.
std::int64_t targetBytes(const TorrentSnapshot& t) { return t.wantedSizeBytes >= 1 ? t.wantedSizeBytes : t.totalSizeBytes; }

std::string text(std::string_view en, std::string_view tr, ZarnLanguage language) { return zarnText(en, tr, language); }

// An absent limit is read as 0 and so matches the "Unlimited" entry. The match is exact: a
// download limit of 300000 is no preset and gives -1.
int presetIndex(const std::vector<InspectorSpeedPreset>& presets, const std::optional<std::int64_t>& limit) {
  const std::int64_t value = limit.value_or(0);
  for (std::size_t i = 0; i < presets.size(); ++i)
    if (presets[i].bytesPerSec == value) return static_cast<int>(i);
  return -1;
}

}  // namespace

double progressFillWidth(double barWidth, double progress) {
  const double minimum = progress > 0 ? 6 : 0;
  // The bar's width is applied last and wins over the minimum: 1% of 200 points is raised from 2
  // to 6, but a 4-point bar gets 4.
  return std::min(std::max(barWidth * progress, minimum), barWidth);
}

std::vector<InspectorSpeedPreset> presets(InspectorLimitDirection direction, ZarnLanguage language) {
  // "Unlimited" comes first with value 0, so an unlimited torrent has index 0 in both directions.
  std::vector<InspectorSpeedPreset> out = {{text("Unlimited", "Sınırsız", language), 0}};
  if (direction == InspectorLimitDirection::download) {
    out.insert(out.end(), {{"500 KB/s", 500'000},
                           {"1 MB/s", 1'000'000},
                           {"2 MB/s", 2'000'000},
                           {"5 MB/s", 5'000'000},
                           {"10 MB/s", 10'000'000},
                           {"25 MB/s", 25'000'000}});
  } else {
    out.insert(out.end(), {{"100 KB/s", 100'000},
                           {"250 KB/s", 250'000},
                           {"500 KB/s", 500'000},
                           {"1 MB/s", 1'000'000},
                           {"2 MB/s", 2'000'000},
                           {"5 MB/s", 5'000'000}});
  }
  return out;
}

// Both limits are returned together, so the direction that was not chosen is copied from the
// snapshot; leaving it empty would mean unlimited.
InspectorSpeedLimits limitsAfterChoosing(const TorrentSnapshot& torrent, InspectorLimitDirection direction,
                                         std::int64_t value) {
  InspectorSpeedLimits limits{torrent.extras().downloadLimitBytesPerSec, torrent.extras().uploadLimitBytesPerSec};
  // Zero or less becomes an absent limit, not a limit of 0.
  const std::optional<std::int64_t> chosen = value > 0 ? std::optional(value) : std::nullopt;
  (direction == InspectorLimitDirection::download ? limits.downloadBytesPerSec : limits.uploadBytesPerSec) = chosen;
  return limits;
}

// Either sign is enough: the caller's flag covers a request the snapshot does not show yet, and
// the status covers a check that the caller did not start.
bool recheckBusy(const TorrentSnapshot& torrent, bool recheckInFlight) {
  return recheckInFlight || torrent.status == TorrentStatus::checking;
}

InspectorOverview overview(const TorrentSnapshot& t, ZarnLanguage language, bool recheckInFlight, bool moveInFlight) {
  InspectorOverview o;
  const auto stops = TorrentTransferPalette::stops(t.category, t.status);
  const std::int64_t target = targetBytes(t);
  // Verified bytes can exceed the target, for instance when only some files are wanted; the
  // remainder then reads as zero.
  const std::int64_t remaining = std::max<std::int64_t>(0, target - t.verifiedBytes);

  o.progress = t.progress();
  o.progressTitle = text("PROGRESS & REMAINING", "İLERLEME & KALAN", language);
  o.percentText = TorrentLabels::number(o.progress * 100, 1) + "%";
  if (t.isRemainingDownload() && t.hasMetadata) {
    // A progress of 0.421 gives 57.9; the clamp keeps a progress outside 0 to 1 from showing a
    // negative share or one above 100%.
    const std::string r = TorrentLabels::number(std::clamp(1 - o.progress, 0.0, 1.0) * 100, 1);
    o.remainingShareText = text("(" + r + "% left)", "(%" + r + " kaldı)", language);
  }
  o.barStart = stops.startUI;
  o.barEnd = stops.endUI;
  // Without metadata the chips stay empty. The remaining chip takes the success colour once less
  // than one byte is left, and the status colour until then.
  if (t.hasMetadata) {
    o.chips = {{text("Done", "İndirilen", language), ZarnByteFormatter::format(t.verifiedBytes),
                ZarnGlassTokens::textPrimary()},
               {text("Remaining", "Kalan", language), ZarnByteFormatter::format(remaining),
                target - t.verifiedBytes < 1 ? ZarnGlassTokens::success() : stops.endUI},
               {text("Total", "Toplam", language), ZarnByteFormatter::format(target), ZarnGlassTokens::textSecondary()}};
  }

  o.throughputTitle = text("LIVE THROUGHPUT", "CANLI HIZ GRAFİĞİ", language);
  o.downloadRateText = "↓ " + ZarnByteFormatter::formatRate(t.downloadSpeedBytesPerSec);
  o.uploadRateText = "↑ " + ZarnByteFormatter::formatRate(t.uploadSpeedBytesPerSec);

  o.showsPieceMap = !t.pieceMapCells.empty();
  o.pieceMapTitle = text("PIECE MAP (SHA-1)", "PARÇA HARİTASI (SHA-1)", language);
  o.pieceCounterText = std::to_string(t.completedPieces) + " / " + std::to_string(t.pieceCount);

  // Rows are appended in call order and some are conditional, so a row's position varies between
  // torrents and only its id identifies it.
  auto row = [&](std::string id, std::string_view en, std::string_view tr, std::string value) {
    o.metrics.push_back({std::move(id), text(en, tr, language), std::move(value)});
  };
  row("downloaded", "Downloaded", "İndirilen", ZarnByteFormatter::format(t.totalDownloadedBytes));
  if (t.hasMetadata) {
    row("remainingSize", "Remaining Size", "Kalan Boyut", ZarnByteFormatter::format(remaining));
    // Both figures must come from the same set of pieces: with 40 of 100 pieces wanted and 10 of
    // those done the row reads "30 / 40". With no wanted count, all pieces are used.
    const bool wanted = t.wantedPiecesCount >= 1;
    const std::int64_t total = wanted ? t.wantedPiecesCount : t.pieceCount;
    const std::int64_t left = std::max<std::int64_t>(0, total - (wanted ? t.completedWantedPieces : t.completedPieces));
    row("remainingPieces", "Remaining Pieces", "Kalan Parça", std::to_string(left) + " / " + std::to_string(total));
  }
  // The row is left out when there is no estimate, which also keeps the empty optional from being
  // read.
  if (t.extras().etaSeconds)
    row("eta", "Remaining Time (ETA)", "Kalan Süre (ETA)", ZarnByteFormatter::formatDuration(*t.extras().etaSeconds));
  row("uploaded", "Uploaded", "Yüklenen", ZarnByteFormatter::format(t.totalUploadedBytes));
  row("ratio", "Share Ratio", "Paylaşım Oranı", TorrentLabels::number(t.shareRatio(), 2) + "×");
  row("health", "Swarm Health", "Ağ Sağlığı",
      std::to_string(t.healthScore) + "/100 (" + TorrentLabels::number(t.availabilityCopies, 1) + "×)");
  // A length below 1 means that no piece size is known, so a dash is shown instead of a zero size.
  row("pieceSize", "Piece Size", "Parça Boyutu", t.pieceLength < 1 ? "—" : ZarnByteFormatter::format(t.pieceLength));
  if (t.failedHashPieces >= 1) row("hashFails", "Hash Fails", "Bozuk Parça", std::to_string(t.failedHashPieces));
  row("saveFolder", "Save Folder", "Kayıt Klasörü", inspectorLastPathComponent(t.saveDirectoryPath));
  if (t.createdBy && !t.createdBy->empty()) row("createdBy", "Created By", "Oluşturan", *t.createdBy);

  o.limitsTitle = text("PER-TORRENT SPEED LIMITS", "TORRENT HIZ LİMİTLERİ", language);
  o.downloadLimitLabel = text("Download", "İndirme", language);
  o.uploadLimitLabel = text("Upload", "Yükleme", language);
  o.downloadPresets = presets(InspectorLimitDirection::download, language);
  o.uploadPresets = presets(InspectorLimitDirection::upload, language);
  // The indexes point into the preset lists built just above, so a list and its index must come
  // from the same direction.
  o.downloadPresetIndex = presetIndex(o.downloadPresets, t.extras().downloadLimitBytesPerSec);
  o.uploadPresetIndex = presetIndex(o.uploadPresets, t.extras().uploadLimitBytesPerSec);

  o.sequentialLabel = text("Sequential Download (Stream Preview)", "Sıralı İndirme (Medya Önizleme)", language);
  o.isSequential = t.isSequential;
  o.magnetLabel = text("Magnet", "Magnet", language);
  o.exportLabel = ".torrent";
  o.exportTooltip = text("Export resolved .torrent file", ".torrent dosyası olarak kaydet", language);
  o.exportEnabled = t.hasMetadata;
  // Set before the next two lines, which read it: a busy recheck disables the button and changes
  // its label. An idle one still needs metadata to be enabled.
  o.recheckBusy = recheckBusy(t, recheckInFlight);
  o.recheckEnabled = !o.recheckBusy && t.hasMetadata;
  o.recheckLabel = o.recheckBusy ? text("Checking…", "Doğrulanıyor…", language) : text("Recheck", "Doğrula", language);
  o.moveBusy = moveInFlight;
  // Moving needs no metadata, unlike export and recheck; only a move already in flight disables
  // it.
  o.moveEnabled = !moveInFlight;
  o.moveLabel = moveInFlight ? text("Moving…", "Taşınıyor…", language) : text("Move Folder…", "Klasör Taşı…", language);
  return o;
}

}  // namespace InspectorOverviewLogic
}  // namespace zarn
