/*
 * Turns a torrent snapshot into the texts, colours and menu entries that a transfer card shows, in
 * English or Turkish. For the card itself, a snapshot is first reduced to its figures, and the
 * texts are then built from those figures alone, either one at a time or all together as a look.
 * Menus and the remaining-files breakdown read the snapshot directly, since they need its files,
 * queue position and metadata state. Nothing here keeps state between calls, so a result is as
 * fresh as the snapshot or figures passed in. Optional results mean that the card leaves that
 * piece out.
 */
#include "ZarnTorrent/Common/WorkspaceRowCard.h"

#include <algorithm>
#include <cstdio>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrent/Common/TorrentTransferPalette.h"
#include "ZarnTorrent/Common/TorrentLabels.h"

namespace zarn::TorrentRowCard {
namespace {

// The format must consume exactly one double, because nothing else is passed to it. Output longer
// than 63 characters is cut, and snprintf still terminates the buffer.
std::string printed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A wanted size of zero or less counts as not set, and the whole torrent's size stands in for it.
std::int64_t wantedSize(const TorrentSnapshot& t) { return t.wantedSizeBytes >= 1 ? t.wantedSizeBytes : t.totalSizeBytes; }
// Can be zero or negative: with 600 bytes wanted and 700 verified it gives -100. That is why
// remainingShown asks for at least 1 before a size is displayed.
std::int64_t remainingBytes(const TorrentSnapshot& t) { return wantedSize(t) - t.verifiedBytes; }
bool remainingShown(const TorrentSnapshot& t) {
  return t.isRemainingDownload() && t.hasMetadata && remainingBytes(t) >= 1;
}

// The kind stays at its default, button. Callers that need a toggle or a destructive entry build
// one here and change the kind afterwards.
TorrentRowMenuEntry button(TorrentRowCommand command, std::string text, bool enabled = true) {
  TorrentRowMenuEntry entry;
  entry.command = command;
  entry.text = std::move(text);
  entry.enabled = enabled;
  return entry;
}

TorrentRowMenuEntry divider() {
  TorrentRowMenuEntry entry;
  entry.kind = TorrentRowMenuEntry::Kind::divider;
  return entry;
}

// Both states send the same togglePause command; only the wording follows the status.
TorrentRowMenuEntry pauseOrResume(const TorrentSnapshot& t, ZarnLanguage language) {
  return button(TorrentRowCommand::togglePause, pauseOrResumeText(isRunning(t.status), language));
}

std::string revealText(ZarnLanguage language) {
  return zarnText("Reveal in File Manager", "Dosya Yöneticisinde Göster", language);
}

}  // namespace

// The action strip and the context menu both take their wording from here, so the two controls
// read the same for a given state.
std::string pauseOrResumeText(bool running, ZarnLanguage language) {
  return running ? zarnText("Pause", "Duraklat", language) : zarnText("Resume", "Devam Et", language);
}

// Counts in place, so making a card's figures does not build the list that filesBreakdown needs.
std::int64_t remainingFilesCount(const TorrentSnapshot& t) {
  return std::count_if(t.files.begin(), t.files.end(), [](const TorrentFileState& f) { return f.isRemaining(); });
}

bool isRunning(TorrentStatus status) { return isActive(status); }

bool isForceStartable(TorrentStatus status) {
  return status == TorrentStatus::queued || status == TorrentStatus::paused || status == TorrentStatus::error;
}

// A transfer at 1% of a 200-wide bar would fill 2, so a minimum of 5 lifts it to 5. The outer min
// comes last so that a bar narrower than the minimum is filled but never overrun: width 3 gives 3.
// std::clamp would not do here, as its bounds would then be reversed. With zero or negative
// progress the minimum drops to 0 and the bar stays empty.
double fillWidth(double width, double progress, double minimum) {
  const double m = progress > 0 ? minimum : 0;
  return std::min(std::max(m, width * progress), width);
}

// The larger of the two byte counts is the base: 150 uploaded against 100 verified and 50
// downloaded gives 1.5. The check on the base also keeps the division away from zero.
double ratio(const TorrentSnapshot& t) {
  const auto base = std::max(t.verifiedBytes, t.totalDownloadedBytes);
  if (base >= 1) return static_cast<double>(t.totalUploadedBytes) / static_cast<double>(base);
  return t.totalUploadedBytes > 0 ? 99.9 : 0;
}

// Scores outside 0 to 100 fall through to danger, so 101 is shown as danger and not as success.
WorkspaceTint healthTint(std::int64_t score) {
  if (score >= 70 && score <= 100) return WorkspaceTint::success;
  if (score >= 35 && score <= 69) return WorkspaceTint::warning;
  return WorkspaceTint::danger;
}

// The switch has no default, which lets a compiler warn when a new status lacks a case. The return
// after it serves values outside the enumerators, with the same symbol as queued and paused.
std::string badgeSymbol(TorrentStatus status) {
  switch (status) {
    case TorrentStatus::queued: return "pause.circle.fill";
    case TorrentStatus::checking: return "checkmark.shield.fill";
    case TorrentStatus::fetchingMetadata: return "antenna.radiowaves.left.and.right";
    case TorrentStatus::downloading: return "arrow.down.circle.fill";
    case TorrentStatus::seeding: return "arrow.up.circle.fill";
    case TorrentStatus::paused: return "pause.circle.fill";
    case TorrentStatus::completed: return "checkmark.seal.fill";
    case TorrentStatus::error: return "exclamationmark.triangle.fill";
  }
  return "pause.circle.fill";
}

// Follows the status alone; the bar's gradient colours are chosen separately in look, from
// category and status together.
WorkspaceTint progressTint(TorrentStatus status) {
  switch (status) {
    case TorrentStatus::queued:
    case TorrentStatus::paused: return WorkspaceTint::textSecondary;
    case TorrentStatus::checking: return WorkspaceTint::checkingViolet;
    case TorrentStatus::fetchingMetadata: return WorkspaceTint::warning;
    case TorrentStatus::downloading: return WorkspaceTint::accent;
    case TorrentStatus::seeding: return WorkspaceTint::uploadBlue;
    case TorrentStatus::completed: return WorkspaceTint::success;
    case TorrentStatus::error: return WorkspaceTint::danger;
  }
  return WorkspaceTint::textSecondary;
}

std::optional<std::string> limitBadge(const TorrentSnapshot& t) { return limitBadge(TorrentRowCardFigures::of(t)); }

std::string lockTooltip(ZarnLanguage language) {
  return zarnText("Private Torrent (DHT/PEX disabled)", "Özel Torrent (DHT/PEX kapalı)", language);
}

// The tests ask whether a limit is present, not whether it is above zero, so a limit of 0 still
// produces a badge. The space is added only when a download part precedes the upload part.
std::optional<std::string> limitBadge(const TorrentRowCardFigures& f) {
  if (!f.downloadLimit && !f.uploadLimit) return std::nullopt;
  std::string text;
  if (f.downloadLimit) text += "↓" + ZarnByteFormatter::formatRate(static_cast<double>(*f.downloadLimit));
  if (f.uploadLimit) {
    if (!text.empty()) text += " ";
    text += "↑" + ZarnByteFormatter::formatRate(static_cast<double>(*f.uploadLimit));
  }
  return text;
}

std::string limitTooltip(ZarnLanguage language) {
  return zarnText("Per-torrent speed limit active", "Torrent bazlı hız limiti aktif", language);
}

std::string sizeSummary(const TorrentRowCardFigures& f, ZarnLanguage language) {
  if (!f.hasMetadata) return zarnText("Waiting for metadata…", "Metadata bekleniyor…", language);
  return ZarnByteFormatter::format(f.verifiedBytes) + " / " + ZarnByteFormatter::format(f.wantedBytes);
}

// remainingShown already implies that wanted minus verified is at least 1 when the figures come
// from a snapshot, so the size here is positive. Figures filled in by hand must keep that rule.
std::optional<std::string> remainingPill(const TorrentRowCardFigures& f, ZarnLanguage language) {
  if (!f.remainingShown) return std::nullopt;
  const auto size = ZarnByteFormatter::format(f.wantedBytes - f.verifiedBytes);
  return zarnText("Left: " + size, "Kalan: " + size, language);
}

// Both language versions are assembled before zarnText picks one, as in the other texts here that
// contain numbers.
std::string swarmText(const TorrentRowCardFigures& f, ZarnLanguage language) {
  const auto peers = std::to_string(f.connectedPeers);
  const auto seeds = std::to_string(f.connectedSeeds);
  return zarnText(peers + " peers · " + seeds + " seeds", peers + " eş · " + seeds + " kaynak", language);
}

// The text carries its own leading dot, so a missing estimate leaves no stray separator behind.
std::optional<std::string> etaText(const TorrentRowCardFigures& f) {
  if (!f.etaSeconds) return std::nullopt;
  return "· ETA " + ZarnByteFormatter::formatDuration(*f.etaSeconds);
}

std::string percentText(const TorrentRowCardFigures& f) { return printed("%.1f%%", f.progress * 100); }

// Shown under the same condition as the remaining pill, but worked out from progress and not from
// bytes. Progress 0.425 gives 57.5; the clamp keeps the share within 0 to 100 if progress strays
// outside 0 to 1. Turkish puts the percent sign before the number.
std::optional<std::string> percentLeftText(const TorrentRowCardFigures& f, ZarnLanguage language) {
  if (!f.remainingShown) return std::nullopt;
  const auto left = printed("%.1f", std::clamp(1 - f.progress, 0.0, 1.0) * 100);
  return zarnText("(" + left + "% left)", "(%" + left + " kaldı)", language);
}

// A torrent with fewer than two wanted files gets no toggle, nor does one with no files left. One
// remaining of two wanted reads "1/2 files left".
std::optional<std::string> filesToggleText(const TorrentRowCardFigures& f, ZarnLanguage language) {
  if (f.wantedFiles < 2 || f.remainingFiles <= 0) return std::nullopt;
  const auto counts = std::to_string(f.remainingFiles) + "/" + std::to_string(f.wantedFiles);
  return zarnText(counts + " files left", counts + " dosya kaldı", language);
}

std::string healthTooltip(const TorrentRowCardFigures& f, ZarnLanguage language) {
  const auto score = std::to_string(f.healthScore);
  const auto copies = printed("%.1f", f.availabilityCopies);
  return zarnText("Swarm Health: " + score + "/100 · Availability: " + copies + "×",
                  "Ağ Sağlığı: " + score + "/100 · Bulunabilirlik: " + copies + "×", language);
}

std::string ratioText(const TorrentRowCardFigures& f, ZarnLanguage language) {
  const auto ratioText = printed("%.2f", f.ratio);
  return zarnText("Ratio: " + ratioText, "Oran: " + ratioText, language);
}

// Each text comes from the same function a list can call on its own, so a full look and single
// texts agree for equal figures.
TorrentRowCardLook look(const TorrentRowCardFigures& f, ZarnLanguage language) {
  TorrentRowCardLook look;
  look.badgeSymbol = badgeSymbol(f.status);
  look.statusLabel = TorrentLabels::status(f.status, language);
  look.progressTint = progressTint(f.status);
  look.showsLock = f.isPrivate;
  look.lockTooltip = lockTooltip(language);
  look.showsSequential = f.isSequential;
  look.limitBadge = limitBadge(f);
  look.limitTooltip = limitTooltip(language);

  look.sizeSummary = sizeSummary(f, language);
  look.remainingPill = remainingPill(f, language);
  look.swarmText = swarmText(f, language);
  look.etaText = etaText(f);

  look.progress = f.progress;
  look.percentText = percentText(f);
  look.percentLeftText = percentLeftText(f, language);
  look.downloadRate = ZarnByteFormatter::formatRate(f.downloadSpeed);
  // Any speed above zero counts as moving, even one that the formatted rate may round down.
  look.downloadMoving = f.downloadSpeed > 0;
  look.uploadRate = ZarnByteFormatter::formatRate(f.uploadSpeed);
  look.uploadMoving = f.uploadSpeed > 0;
  look.filesToggleText = filesToggleText(f, language);
  look.healthScore = f.healthScore;
  look.healthTint = healthTint(f.healthScore);
  look.healthTooltip = healthTooltip(f, language);
  look.ratioText = ratioText(f, language);
  look.categoryLabel = TorrentLabels::category(f.category, language);

  const auto stops = TorrentTransferPalette::stops(f.category, f.status);
  look.startColor = stops.startUI;
  look.endColor = stops.endUI;
  return look;
}

TorrentRowCardLook look(const TorrentSnapshot& t, ZarnLanguage language) {
  return look(TorrentRowCardFigures::of(t), language);
}

// The last button has no command, which marks it as the one that opens the menu; its empty tooltip
// means none is shown.
std::vector<TorrentRowActionButton> actionButtons(bool running, ZarnLanguage language) {
  return {
      {running ? "pause.fill" : "play.fill", pauseOrResumeText(running, language), false,
       TorrentRowCommand::togglePause},
      {"folder", revealText(language), false, TorrentRowCommand::reveal},
      {"ellipsis", "", true, std::nullopt},
  };
}

// Entries come in display order, and some depend on the snapshot, so callers should find an entry
// by its command and not by its index.
std::vector<TorrentRowMenuEntry> menuItems(const TorrentSnapshot& t, ZarnLanguage language) {
  std::vector<TorrentRowMenuEntry> items;
  // When offered, this entry comes first and shifts all the others down by one.
  if (isForceStartable(t.status)) {
    items.push_back(button(TorrentRowCommand::forceStart, zarnText("Force Start Now", "Zorla Hemen Başlat", language)));
  }
  items.push_back(button(TorrentRowCommand::forceReannounce, zarnText("Force Reannounce (Trackers & DHT)",
                                                                      "İzleyicileri Yenile (Reannounce)", language)));
  items.push_back(button(TorrentRowCommand::moveStorage,
                         zarnText("Move Storage Folder…", "Kayıt Klasörünü Taşı…", language)));

  const auto position = std::to_string(t.queuePosition);
  // The submenu entry has no command of its own; only its children carry one.
  TorrentRowMenuEntry queue;
  queue.kind = TorrentRowMenuEntry::Kind::submenu;
  queue.text = zarnText("Queue Priority (#" + position + ")", "Kuyruk Önceliği (#" + position + ")", language);
  queue.children = {button(TorrentRowCommand::moveTop, zarnText("Move to Top", "En Üste Al", language)),
                    button(TorrentRowCommand::moveUp, zarnText("Move Up", "Yukarı Taşı", language)),
                    button(TorrentRowCommand::moveDown, zarnText("Move Down", "Aşağı Taşı", language)),
                    button(TorrentRowCommand::moveBottom, zarnText("Move to Bottom", "En Alta Al", language))};
  items.push_back(std::move(queue));

  // Export is left out without metadata, while the recheck entry below stays visible but disabled.
  if (t.hasMetadata) {
    items.push_back(button(TorrentRowCommand::exportTorrent,
                           zarnText("Export .torrent File…", ".torrent Olarak Dışa Aktar…", language)));
  }
  items.push_back(divider());
  items.push_back(button(TorrentRowCommand::copyMagnet,
                         zarnText("Copy Magnet Link", "Magnet Bağlantısını Kopyala", language)));
  items.push_back(button(TorrentRowCommand::copyInfoHash, zarnText("Copy Info Hash", "Info Hash Kopyala", language)));
  items.push_back(button(TorrentRowCommand::forceRecheck,
                         zarnText("Force Recheck (SHA-1)", "Yeniden Doğrula (SHA-1)", language), t.hasMetadata));

  TorrentRowMenuEntry sequential = button(
      TorrentRowCommand::setSequential, zarnText("Sequential Download", "Sıralı İndirme (Önizleme)", language));
  sequential.kind = TorrentRowMenuEntry::Kind::toggle;
  sequential.checked = t.isSequential;
  items.push_back(std::move(sequential));

  TorrentRowMenuEntry category;
  category.kind = TorrentRowMenuEntry::Kind::submenu;
  category.text = zarnText("Category", "Kategori", language);
  for (const auto value : allTorrentCategories) {
    // Adds the category's number to categoryGeneral, so the category commands must stay contiguous
    // and in the same order as TorrentCategory. A category numbered 2 gives categoryMusic. Adding
    // or reordering a category in one enum means doing the same in the other.
    const auto command = static_cast<TorrentRowCommand>(static_cast<int>(TorrentRowCommand::categoryGeneral) +
                                                        static_cast<int>(value));
    category.children.push_back(button(command, TorrentLabels::category(value, language)));
  }
  items.push_back(std::move(category));

  items.push_back(divider());
  items.push_back(button(TorrentRowCommand::removeFromQueue, zarnText("Remove from Queue", "Kuyruktan Kaldır", language)));
  TorrentRowMenuEntry remove = button(TorrentRowCommand::removeAndDelete,
                                      zarnText("Remove & Delete Files…", "Kaldır ve Dosyaları Sil…", language));
  remove.kind = TorrentRowMenuEntry::Kind::destructiveButton;
  items.push_back(std::move(remove));
  return items;
}

// Puts the pause and reveal commands of the action strip ahead of the shared menu, so both menus
// offer the same entries after the divider. The tail is a local list, so its entries can be moved
// out instead of copied.
std::vector<TorrentRowMenuEntry> contextMenu(const TorrentSnapshot& t, ZarnLanguage language) {
  std::vector<TorrentRowMenuEntry> items{pauseOrResume(t, language),
                                         button(TorrentRowCommand::reveal, revealText(language)), divider()};
  auto tail = menuItems(t, language);
  items.insert(items.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
  return items;
}

// Lists at most shownRemainingFiles files, in the order the snapshot returns them. With 9 files
// remaining and a cap of 6, there are 6 lines and an overflow count of 3.
TorrentRowFilesBreakdown filesBreakdown(const TorrentSnapshot& t, ZarnLanguage language) {
  TorrentRowFilesBreakdown breakdown;
  const auto remaining = t.remainingFiles();
  const auto shown = std::min(remaining.size(), shownRemainingFiles);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& file = remaining[i];
    TorrentRowFileLine line;
    line.id = file.id;
    line.name = file.fileName();
    line.progress = file.progress();
    // Rounded to a whole percent for the text only; line.progress keeps the exact fraction for the
    // bar.
    line.percentText = printed("%.0f%%", line.progress * 100);
    const auto size = ZarnByteFormatter::format(file.remainingBytes());
    line.remainingText = zarnText(size + " left", "Kalan: " + size, language);
    breakdown.lines.push_back(std::move(line));
  }
  // The unsigned subtraction cannot wrap, because shown is never larger than the list.
  breakdown.overflowCount = std::max<std::int64_t>(0, static_cast<std::int64_t>(remaining.size() - shown));
  if (breakdown.overflowCount >= 1) {
    const auto count = std::to_string(breakdown.overflowCount);
    breakdown.overflowLinkText = zarnText(count + " more remaining file(s) — open Files tab",
                                          count + " kalan dosya daha — Dosyalar sekmesini aç", language);
  }
  return breakdown;
}

}  // namespace zarn::TorrentRowCard

namespace zarn {

// Calls remainingShown and wantedSize, which live in the unnamed namespace above, so this
// definition has to stay in the same source file as they do. A new field that a text depends on
// must be filled here, or it keeps its default and equality cannot see the change.
TorrentRowCardFigures TorrentRowCardFigures::of(const TorrentSnapshot& t) {
  TorrentRowCardFigures f;
  f.status = t.status;
  f.category = t.category;
  f.isPrivate = t.isPrivate;
  f.isSequential = t.isSequential;
  f.hasMetadata = t.hasMetadata;
  f.remainingShown = TorrentRowCard::remainingShown(t);
  f.downloadLimit = t.extras().downloadLimitBytesPerSec;
  f.uploadLimit = t.extras().uploadLimitBytesPerSec;
  f.verifiedBytes = t.verifiedBytes;
  f.wantedBytes = TorrentRowCard::wantedSize(t);
  f.connectedPeers = t.connectedPeers;
  f.connectedSeeds = t.connectedSeeds;
  f.etaSeconds = t.extras().etaSeconds;
  f.progress = t.progress();
  f.downloadSpeed = t.downloadSpeedBytesPerSec;
  f.uploadSpeed = t.uploadSpeedBytesPerSec;
  f.healthScore = t.healthScore;
  f.availabilityCopies = t.availabilityCopies;
  f.ratio = TorrentRowCard::ratio(t);
  f.wantedFiles = t.wantedFilesCount();
  f.remainingFiles = TorrentRowCard::remainingFilesCount(t);
  return f;
}

}  // namespace zarn
