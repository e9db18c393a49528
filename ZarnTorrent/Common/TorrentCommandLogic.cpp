/*
 * Builds the texts and feedback snapshots for one torrent's recheck, reannounce, tracker boost and
 * storage move, and works out where its files lie. The snapshot builders keep no state: each gets
 * a report or a few values plus the language, and the finished ones get the time from the caller,
 * so nothing here reads a clock. Where an action lists steps both while running and when finished,
 * some step ids recur, such as "hash" or "move". The path functions work on text alone, except
 * that torrentRevealTarget asks the disk whether the item exists.
 */
#include "ZarnTorrent/Common/TorrentCommandLogic.h"

#include <cstdio>

#include "ZarnKit/Formatting/ZarnByteFormatter.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Localization/ZarnText.h"
#include "ZarnTorrentCore/Metadata/TorrentMetainfo.h"

namespace zarn::TorrentCommandLogic {
namespace {

std::string n(std::int64_t value) {
  return std::to_string(value);
}

ActionStepRecord step(std::string id, std::string label, ActionStepState state,
                      std::optional<std::int64_t> durationMs = std::nullopt) {
  return {std::move(id), std::move(label), state, durationMs};
}

// Sets neither completedAt nor the total duration; the finished, failed and private snapshots fill
// in completedAt themselves, so only they are given an end time.
ActionFeedbackSnapshot running(std::string headline, std::vector<ActionStepRecord> steps) {
  ActionFeedbackSnapshot s;
  s.tone = ActionFeedbackTone::running;
  s.headline = std::move(headline);
  s.steps = std::move(steps);
  return s;
}

}  // namespace

// A trailing slash makes filename() empty, so the loop steps up: "/a/b/" becomes "/a/b", which
// yields "b". The has_relative_path test ends the loop at "/", whose parent is itself; the result
// is then an empty string.
std::string lastComponent(const std::filesystem::path& folder) {
  auto p = folder;
  while (p.has_relative_path() && !p.has_filename()) p = p.parent_path();
  return p.filename().string();
}

ActionFeedbackSnapshot recheckRunning(std::int64_t pieceCount, ZarnLanguage language) {
  return running(
      zarnText("Verifying SHA-1 piece integrity (" + n(pieceCount) + " pieces)\u2026",
               "SHA-1 parça bütünlüğü doğrulanıyor (" + n(pieceCount) + " parça)\u2026", language),
      {step("hash", zarnText("SHA-1 Disk Scan", "SHA-1 Disk Taraması", language), ActionStepState::running),
       step("state", zarnText("Update Progress", "İlerlemeyi Güncelle", language), ActionStepState::running)});
}

std::string recheckTorrentGone(ZarnLanguage language) {
  return zarnText("Integrity check completed", "Bütünlük doğrulaması tamamlandı", language);
}

ActionFeedbackSnapshot recheckFinished(const RecheckReport& report, WallTime now, ZarnLanguage language) {
  const auto v = report.verifiedPieces;
  const auto t = report.totalPieces;
  ActionFeedbackSnapshot s;
  if (report.isComplete) {
    s.tone = ActionFeedbackTone::success;
    s.headline = zarnText("Verified complete — " + n(v) + "/" + n(t) + " pieces OK (100%)",
                          "Bütünlük tam doğrulandı — " + n(v) + "/" + n(t) + " parça sağlam (%100)", language);
  } else {
    // An incomplete result warns only when no piece passed; with some valid pieces it counts as
    // unchanged. The t >= 1 test avoids a division by zero: 37 of 120 gives 30.8, while 0 of 0
    // gives 0.0.
    s.tone = v <= 0 ? ActionFeedbackTone::warning : ActionFeedbackTone::unchanged;
    const double p = t >= 1 ? static_cast<double>(v) / static_cast<double>(t) * 100.0 : 0.0;
    char en[64];
    char tr[64];
    // Turkish writes the percent sign before the number, so that headline adds the sign itself and
    // only the English buffer ends with one.
    std::snprintf(en, sizeof en, "%.1f%%", p);
    std::snprintf(tr, sizeof tr, "%.1f", p);
    s.headline = zarnText("Integrity check done — " + n(v) + "/" + n(t) + " pieces valid (" + en + ")",
                          "Doğrulama bitti — " + n(v) + "/" + n(t) + " parça geçerli (%" + tr + ")", language);
  }
  // Both steps are done even when pieces failed the check: the state says that the scan ended,
  // while the tone and the counts carry its result.
  s.steps = {step("hash", n(v) + "/" + n(t) + " SHA-1", ActionStepState::done, report.durationMs),
             step("wanted",
                  zarnText(n(report.completedWantedPieces) + "/" + n(report.wantedPieces) + " selected",
                           n(report.completedWantedPieces) + "/" + n(report.wantedPieces) + " seçili", language),
                  ActionStepState::done)};
  s.durationMs = report.durationMs;
  s.completedAt = now;
  return s;
}

ActionFeedbackSnapshot reannounceRunning(std::size_t trackerCount, ZarnLanguage language) {
  const auto k = std::to_string(trackerCount);
  return running(zarnText("Reannouncing to " + k + " tracker(s) + DHT/LSD\u2026",
                          k + " izleyici + DHT/LSD şimdi sorgulanıyor\u2026", language),
                 {step("trackers", zarnText("Trackers", "İzleyiciler", language), ActionStepState::running),
                  step("dht", "DHT / LSD", ActionStepState::running)});
}

ActionFeedbackSnapshot reannounceFinished(const TrackerReannounceReport& r, WallTime now, ZarnLanguage language) {
  const auto w = r.workingTrackers;
  const auto f = r.failedTrackers;
  const auto t = r.totalTrackers;
  const auto p = r.peersDiscovered;
  const bool refreshed = r.dhtTriggered || r.lsdTriggered;
  ActionFeedbackSnapshot s;
  // The order of these tests decides the tone. One working tracker or one found peer is enough for
  // success, so w = 0, p = 5, f = 3 still succeeds. Failing that, a torrent without trackers whose
  // DHT or LSD was refreshed is unchanged, and only then do failed trackers lead to a warning.
  if (w > 0 || p > 0) {
    s.tone = ActionFeedbackTone::success;
  } else if (t == 0 && refreshed) {
    s.tone = ActionFeedbackTone::unchanged;
  } else if (f > 0) {
    s.tone = ActionFeedbackTone::warning;
  } else {
    s.tone = ActionFeedbackTone::unchanged;
  }
  // The headline follows the tracker count, not the tone: three silent trackers read "0/3 trackers
  // responded". The last text is left for a torrent with no trackers and no DHT or LSD refresh.
  if (t > 0) {
    s.headline = zarnText(n(w) + "/" + n(t) + " trackers responded · " + n(p) + " peer(s) found",
                          n(w) + "/" + n(t) + " izleyici yanıt verdi · " + n(p) + " eş bulundu", language);
  } else if (refreshed) {
    s.headline = zarnText("Trackerless swarm — refreshed DHT/LSD · " + n(p) + " peer(s)",
                          "İzleyicisiz torrent — DHT/LSD yenilendi · " + n(p) + " eş", language);
  } else {
    s.headline = zarnText("No trackers responded (0 peers discovered)", "İzleyicilerden yanıt alınamadı (0 eş bulundu)",
                          language);
  }
  // Warns only when there are trackers and none worked; with no trackers the step reads 0/0 and is
  // done.
  s.steps.push_back(step("trackers", zarnText(n(w) + "/" + n(t) + " OK", n(w) + "/" + n(t) + " aktif", language),
                         t != 0 && w < 1 ? ActionStepState::warning : ActionStepState::done, r.durationMs));
  if (r.dhtTriggered) s.steps.push_back(step("dht", "DHT", ActionStepState::done));
  if (r.lsdTriggered) s.steps.push_back(step("lsd", "LSD", ActionStepState::done));
  if (r.blockedByShield) {
    s.steps.push_back(step("shield", zarnText("Proxy Shield (No UDP)", "Proxy Kalkanı (UDP Kapalı)", language),
                           ActionStepState::warning));
  }
  s.durationMs = r.durationMs;
  s.completedAt = now;
  return s;
}

// Carries no steps and no duration, because the caller stores it in place of starting a boost.
ActionFeedbackSnapshot boostPrivate(WallTime now, ZarnLanguage language) {
  ActionFeedbackSnapshot s;
  s.tone = ActionFeedbackTone::warning;
  s.headline = zarnText("Private torrent — public tracker boost is disabled (BEP 27)",
                        "Özel torrent — açık izleyici takviyesi kapalı (BEP 27)", language);
  s.completedAt = now;
  return s;
}

ActionFeedbackSnapshot boostRunning(ZarnLanguage language) {
  return running(zarnText("Adding live Halvorn public trackers & announcing\u2026",
                          "Güncel Halvorn açık izleyicileri ekleniyor ve sorgulanıyor\u2026", language),
                 {});
}

ActionFeedbackSnapshot boostFinished(std::int64_t added, std::int64_t durationMs, WallTime now, ZarnLanguage language) {
  ActionFeedbackSnapshot s;
  if (added != 0) {
    s.tone = ActionFeedbackTone::success;
    s.headline = zarnText("Added +" + n(added) + " Halvorn public tracker(s) & announced",
                          "+" + n(added) + " Halvorn açık izleyicisi eklendi ve sorgulandı", language);
  } else {
    s.tone = ActionFeedbackTone::unchanged;
    s.headline = zarnText("Already up to date — all Halvorn public trackers are present",
                          "Güncel — tüm Halvorn açık izleyicileri zaten ekli", language);
  }
  // The stored duration is at least 1 ms: 0 and 1 both give 1, and 2 stays 2.
  s.durationMs = durationMs < 2 ? 1 : durationMs;
  s.completedAt = now;
  return s;
}

std::string moveTitle(const std::string& name, ZarnLanguage language) {
  return zarnText("Move '" + name + "' to Folder", "'" + name + "' Dosyalarını Taşı", language);
}

ActionFeedbackSnapshot moveRunning(const std::string& folder, ZarnLanguage language) {
  return running(
      zarnText("Moving torrent files to " + folder + "\u2026",
               "Torrent dosyaları " + folder + " klasörüne taşınıyor\u2026", language),
      {step("flush", zarnText("Flush Disk FDs", "Disk Önbelleğini Kapat", language), ActionStepState::running),
       step("move", zarnText("Relocate Files", "Dosyaları Taşı", language), ActionStepState::running)});
}

// The headline is general and translated; the reason goes into detail just as the caller passed
// it.
ActionFeedbackSnapshot moveFailed(const std::string& description, WallTime now, ZarnLanguage language) {
  ActionFeedbackSnapshot s;
  s.tone = ActionFeedbackTone::error;
  s.headline = zarnText("Could not move storage folder", "Klasör taşınamadı", language);
  s.detail = description;
  s.completedAt = now;
  return s;
}

ActionFeedbackSnapshot moveFinished(const StorageMoveReport& r, const std::string& folder, WallTime now,
                                    ZarnLanguage language) {
  ActionFeedbackSnapshot s;
  // Compares the two paths exactly as the report gives them, so the choice rests on the folder and
  // not on the number of files moved. The detail names the new folder in both cases.
  if (r.previousDirectoryPath == r.newDirectoryPath) {
    s.tone = ActionFeedbackTone::unchanged;
    s.headline =
        zarnText("Already in selected folder — no files moved", "Zaten seçili klasörde — taşıma gerekmedi", language);
  } else {
    s.tone = ActionFeedbackTone::success;
    const auto size = ZarnByteFormatter::format(r.movedBytes);
    s.headline = zarnText("Moved " + n(r.movedFilesCount) + " file(s) (" + size + ") to " + folder,
                          n(r.movedFilesCount) + " dosya (" + size + ") " + folder + " klasörüne taşındı", language);
  }
  s.steps = {step("flush", zarnText("FDs Closed", "FD Kapatıldı", language), ActionStepState::done),
             step("move", zarnText(n(r.movedFilesCount) + " files", n(r.movedFilesCount) + " dosya", language),
                  ActionStepState::done, r.durationMs)};
  s.detail = r.newDirectoryPath;
  s.durationMs = r.durationMs;
  s.completedAt = now;
  return s;
}

std::string notRunText(NotRun reason, ZarnLanguage language) {
  switch (reason) {
    case NotRun::torrentGone:
      return zarnText("This torrent is no longer in the queue", "Bu torrent artık kuyrukta değil", language);
    case NotRun::recheckRunning:
      return zarnText("A recheck of this torrent is already running", "Bu torrentin doğrulaması zaten sürüyor",
                      language);
    case NotRun::reannounceRunning:
      return zarnText("A reannounce of this torrent is already running",
                      "Bu torrentin izleyici yenilemesi zaten sürüyor", language);
    case NotRun::moveRunning:
      return zarnText("This torrent's storage is already being moved", "Bu torrentin kayıt klasörü zaten taşınıyor",
                      language);
  }
  // Reached only by a value outside the enumerators. Having no default case lets compilers warn
  // when a new NotRun value gets no text.
  return {};
}

// Works on text, so the file need not exist. If the sanitizer leaves the names as they are,
// "/data/dl/" with "a" and "b.txt" gives "/data/dl/a/b.txt". An empty folder or an empty component
// list gives none.
std::optional<std::filesystem::path> resolvedFilePath(const std::string& saveDirectoryPath,
                                                      const std::vector<std::string>& pathComponents) {
  if (saveDirectoryPath.empty()) return std::nullopt;
  // Normalizing keeps a trailing slash, so it is trimmed next: "/data/dl/" becomes "/data/dl",
  // while "/" alone stays.
  auto root = std::filesystem::path(saveDirectoryPath).lexically_normal().string();
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  // The closing slash keeps siblings out: "/data/dl2/x" starts with "/data/dl" but not with
  // "/data/dl/". For the root "/" no second slash is added, since "//" would match nothing.
  const auto prefix = root.ends_with('/') ? root : root + "/";
  // The root itself, without a trailing "/", never passes the prefix test.
  auto result = std::filesystem::path(root);
  try {
    // If the sanitizer throws on one component, the whole path is refused rather than built
    // without that part.
    for (const auto& component : pathComponents) result /= TorrentMetainfo::sanitizePathComponent(component);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Must come before the prefix test, because an unresolved "/data/dl/../x" would still start with
  // "/data/dl/".
  result = result.lexically_normal();
  auto text = result.string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  if (!text.starts_with(prefix)) return std::nullopt;
  result = text;
  return result;
}

RevealTarget torrentRevealTarget(const std::string& saveDirectoryPath, const std::string& name) {
  // Trimmed as in resolvedFilePath, so the folder returned as the fallback has the same form as
  // the root used there.
  auto folderText = std::filesystem::path(saveDirectoryPath).lexically_normal().string();
  while (folderText.size() > 1 && folderText.ends_with('/')) folderText.pop_back();
  const std::filesystem::path folder = folderText;
  // The name as one sanitized component inside the folder: "../x" or "a/b" never reach outside.
  if (auto item = resolvedFilePath(saveDirectoryPath, {name})) {
    // This overload reports errors through ec instead of throwing; a lookup that fails, for
    // instance for lack of permission, counts as absent and the folder is opened instead.
    std::error_code ec;
    if (std::filesystem::exists(*item, ec)) return {*item, true};
  }
  return {folder, false};
}

std::string exportFileName(const std::string& name) {
  constexpr std::string_view type = ".torrent";
  // The suffix takes 8 bytes, so safeFileName is given 255 - 8 = 247, leaving room for what is
  // appended after it.
  return safeFileName(name, 255 - type.size()) + std::string(type);
}
}  // namespace zarn::TorrentCommandLogic
