/*
 * Builds the quick-action chips from one constant table and words the outcome of running them. A
 * strip is made by walking the siblings in order, skipping the host and those not offered, and
 * turning each sibling's matching rows into chips in the asked language. Live status then adjusts
 * two of them: the thaw chip appears only when something is frozen, and the kill chip gains a
 * count. Nothing is sent from here; the caller runs a chip's command and passes the result back to
 * get its message.
 */
#include "ZarnKit/Chrome/ZarnSuiteQuickActions.h"

#include <array>

#include "ZarnKit/Design/ZarnGlassTokens.h"
#include "ZarnKit/Localization/ZarnText.h"

namespace zarn::ZarnSuiteQuickActions {
namespace {

using Kind = ZarnSuiteCommandKind;
using App = ZarnSuiteApp;

struct Pair {
  std::string_view en;
  std::string_view tr;
};

enum class Tint { violet, warning, danger, rose, cyan };

// The language-independent form of a chip. Its texts are views into string literals, so the table
// can be constexpr; chipOf copies them into owned strings. `fullOnly` stays in the table and only
// steers the compact strip.
struct Row {
  int number;
  Kind::Value kind;
  App::Value target;
  bool headless;
  bool bringToFront;
  bool fullOnly;
  Pair title;
  std::string_view symbol;
  Tint tint;
  Pair help;
  Pair success;
};

// Row order within one target is the order on screen, while the order of the targets comes from
// siblings(). Numbers must stay unique, since action() returns the first match. A new row also
// needs the array size raised.
constexpr std::array<Row, 9> kRows{{
    {1, Kind::ramSmartOffload, App::zarnRAM, true, false, false, {"Smart RAM Offload", "Akıllı RAM Aç"}, "bolt.fill",
     Tint::violet,
     {"Trigger ZarnRAM smart memory offload in the background", "Arka planda ZarnRAM akıllı bellek rahatlatmayı çalıştır"},
     {"Sent Smart RAM Offload to ZarnRAM", "ZarnRAM Akıllı RAM Açma tetiklendi"}},
    {2, Kind::ramThawAll, App::zarnRAM, true, false, false, {"Thaw Apps", "Donukları Uyandır"}, "sun.max.fill",
     Tint::warning,
     {"Resume all apps frozen by ZarnRAM", "ZarnRAM tarafından dondurulan tüm uygulamaları uyandır"},
     {"Sent Thaw All command to ZarnRAM", "ZarnRAM tüm donukları uyandırma komutu gönderildi"}},
    {3, Kind::ramOpenDiskLab, App::zarnRAM, false, true, true, {"Virtual Disk Lab", "Sanal Disk Lab"},
     "externaldrive.badge.timemachine", Tint::violet,
     {"Open ZarnRAM Virtual Disk & mmap Pool Lab", "ZarnRAM Sanal Disk ve Bellek Havuzu Laboratuvarını aç"},
     {"Opening ZarnRAM Virtual Disk Lab", "ZarnRAM Sanal Disk Laboratuvarı açılıyor"}},
    {4, Kind::killAllFrozen, App::zarnKill, true, false, false, {"Kill Frozen", "Donmuşları Öldür"},
     "xmark.octagon.fill", Tint::danger,
     {"Terminate unresponsive or frozen apps via ZarnKill", "Yanıt vermeyen/donmuş uygulamaları ZarnKill ile sonlandır"},
     {"Sent Kill All Frozen command to ZarnKill", "ZarnKill'e donmuş uygulamaları öldürme komutu gönderildi"}},
    {5, Kind::killOpenCrosshair, App::zarnKill, false, false, false, {"Target Window", "Pencere Hedefle"}, "scope",
     Tint::rose,
     {"Activate ZarnKill crosshair to click-kill any frozen window",
      "Herhangi bir donmuş pencereyi tıklayıp öldürmek için ZarnKill nişangahını aç"},
     {"ZarnKill window targeter activated", "ZarnKill pencere hedefleme nişangahı açıldı"}},
    {6, Kind::killToggleQuickHUD, App::zarnKill, false, false, false, {"Quick Kill HUD", "Hızlı Öldür HUD"},
     "bolt.circle.fill", Tint::rose,
     {"Toggle ZarnKill floating Quick Kill HUD", "ZarnKill yüzen Hızlı Öldürme panelini aç/kapat"},
     {"Toggled ZarnKill Quick HUD", "ZarnKill Hızlı Öldür HUD açıldı/kapatıldı"}},
    {7, Kind::killOpenAnalytics24h, App::zarnKill, false, true, true, {"24h Usage", "24s Analiz"}, "chart.bar.xaxis",
     Tint::rose, {"Open ZarnKill 24h CPU / RAM / Disk analytics", "ZarnKill 24 saatlik CPU / RAM / Disk analizini aç"},
     {"Opening ZarnKill 24h Analytics", "ZarnKill 24 Saatlik Analiz açılıyor"}},
    {8, Kind::pulseToggleHUD, App::zarnPulse, false, false, false, {"Pulse HUD", "Pulse HUD"},
     "rectangle.inset.topright.filled", Tint::cyan,
     {"Show or hide the ZarnPulse floating desktop telemetry HUD", "ZarnPulse masaüstü yüzen sensör HUD'unu aç/kapat"},
     {"Toggled ZarnPulse Floating HUD", "ZarnPulse Masaüstü HUD açıldı/kapatıldı"}},
    {9, Kind::pulseOpenThermalsPower, App::zarnPulse, false, true, true, {"Thermals & Fan", "Sıcaklık & Fan"},
     "thermometer.medium", Tint::cyan,
     {"Open ZarnPulse live thermal sensors, fan RPM & power view",
      "ZarnPulse canlı sıcaklık sensörleri, fan RPM ve güç ekranını aç"},
     {"Opening ZarnPulse Thermals & Power", "ZarnPulse Sıcaklık ve Fan ekranı açılıyor"}},
}};

ZarnColor colour(Tint tint) {
  switch (tint) {
    case Tint::violet: return ZarnColor::rgb(169, 139, 255);
    case Tint::warning: return ZarnGlassTokens::warning();
    case Tint::danger: return ZarnGlassTokens::danger();
    case Tint::rose: return ZarnColor::rgb(255, 107, 129);
    case Tint::cyan: return ZarnColor::rgb(56, 232, 255);
  }
  // Reached only by a value outside the enumerators, since each named tint returns above.
  return ZarnGlassTokens::textMuted();
}

ZarnSuiteQuickAction chipOf(const Row& row, ZarnLanguage language) {
  ZarnSuiteQuickAction chip;
  chip.number = row.number;
  chip.kind = row.kind;
  chip.target = row.target;
  chip.headless = row.headless;
  chip.bringToFront = row.bringToFront;
  chip.title = zarnText(row.title.en, row.title.tr, language);
  chip.helpText = zarnText(row.help.en, row.help.tr, language);
  chip.symbol = std::string(row.symbol);
  chip.tint = colour(row.tint);
  chip.successMessage = zarnText(row.success.en, row.success.tr, language);
  return chip;
}

}  // namespace

// Built once on first use and shared, so the returned reference stays valid for later calls. A row
// whose target is not listed here would never reach the strip, though action() would still find
// it.
const std::vector<ZarnSuiteApp>& siblings() {
  static const std::vector<ZarnSuiteApp> apps{App::zarnRAM, App::zarnKill, App::zarnPulse};
  return apps;
}

// The host is ruled out first, so it is never probed, and the installation is looked up only when
// no command line is found.
bool isOffered(ZarnSuiteApp sibling, ZarnSuiteApp currentApp) {
  return sibling != currentApp && (sibling.isCLIAvailable() || sibling.isInstalled());
}

// Ignores the host, the offered siblings and live status, so it can return a thaw chip even when
// nothing is frozen.
std::optional<ZarnSuiteQuickAction> action(int number, ZarnLanguage language) {
  for (const Row& row : kRows)
    if (row.number == number) return chipOf(row, language);
  return std::nullopt;
}

std::vector<ZarnSuiteQuickAction> chips(ZarnSuiteApp currentApp, const std::function<bool(ZarnSuiteApp)>& offered,
                                        const std::optional<ZarnVirtualMemorySummary>& vmSummary,
                                        const std::optional<ZarnKillLiveStatus>& killStatus, ZarnLanguage language,
                                        bool compact) {
  std::vector<ZarnSuiteQuickAction> result;
  for (App sibling : siblings()) {
    // `offered` is asked once per sibling other than the host, not once per chip, which matters
    // when it probes the system. It must not be empty, as it is called without a test.
    if (sibling == currentApp || !offered(sibling)) continue;
    for (const Row& row : kRows) {
      // With all three siblings offered and apps frozen, the full strip has nine chips; compact
      // drops 3, 7 and 9 and leaves six.
      if (row.target != sibling || (compact && row.fullOnly)) continue;
      ZarnSuiteQuickAction chip = chipOf(row, language);
      if (row.kind == Kind::ramThawAll) {
        // An absent summary counts as nothing to thaw, so the chip is left out, not shown
        // disabled. With 3 frozen apps the English title reads "Thaw Apps (3)".
        if (!vmSummary || vmSummary->memory.frozenAppCount < 1) continue;
        chip.title += " (" + std::to_string(vmSummary->memory.frozenAppCount) + ")";
      }
      // Unlike the thaw chip, this one stays when the status is absent or the count is 0; it just
      // loses the number and the emphasis.
      if (row.kind == Kind::killAllFrozen && killStatus && killStatus->problematicCount >= 1) {
        chip.title += " (" + std::to_string(killStatus->problematicCount) + ")";
        chip.emphasized = true;
      }
      result.push_back(std::move(chip));
    }
  }
  return result;
}

// The command's own summary wins, whether it succeeded or failed. Only without one does the chip's
// success text or the unavailable message step in, so the host gets a line even from a silent
// command.
std::string headlessMessage(const ZarnSuiteCommandResult& result, const ZarnSuiteQuickAction& chip,
                            ZarnLanguage language) {
  if (!result.summary.empty()) return result.summary;
  if (result.succeeded) return chip.successMessage;
  const std::string app(chip.target.rawValue());
  return zarnText(app + " CLI is unavailable", app + " CLI bulunamadı", language);
}

// Reports the delivery of the file only: the success text here says the command was handed over,
// not that the sibling has carried it out.
std::string commandFileMessage(bool delivered, const ZarnSuiteQuickAction& chip, ZarnLanguage language) {
  if (delivered) return chip.successMessage;
  const std::string app(chip.target.rawValue());
  return zarnText(app + " is not installed", app + " kurulu değil", language);
}

}  // namespace zarn::ZarnSuiteQuickActions
