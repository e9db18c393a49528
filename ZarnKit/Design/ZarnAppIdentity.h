#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// Every application of the suite, one case each; the raw value is the lower-cased case name.
// Declared in the three emblem families, in order: productivity, media, then system and
// network. Nothing keeps a case by its position, only by its raw value.
#define ZARN_APP_IDENTITIES_PRODUCTIVITY(X) \
  X(zarnAgentBrowser) X(zarnFocus) X(zarnTask) X(zarnNotes) X(zarnMail) X(zarnCalendar) \
  X(zarnContacts) X(zarnClipboard) X(zarnArchive) X(zarnEditor) X(zarnDiff) X(zarnJson) \
  X(zarnRegex) X(zarnMindMap) X(zarnKanban) X(zarnTimer) X(zarnPomodoro) X(zarnHabits) \
  X(zarnJournal) X(zarnReader) X(zarnFeeds) X(zarnTranslate) X(zarnDictionary) X(zarnPdf) \
  X(zarnPrint) X(zarnClock) X(zarnWeather) X(zarnMaps) X(zarnAssistant) X(zarnModels) \
  X(zarnCredits)
#define ZARN_APP_IDENTITIES_MEDIA(X) \
  X(zarnAudio) X(zarnScreenshot) X(zarnRecorder) X(zarnPlayer) X(zarnPhotos) X(zarnVideo) \
  X(zarnConverter) X(zarnPodcasts) X(zarnRadio) X(zarnColor) X(zarnFonts) X(zarnIcons) \
  X(zarnDesign) X(zarnCanvas) X(zarnWhiteboard) X(zarnOcr) X(zarnScanner) X(halvornStudio)
#define ZARN_APP_IDENTITIES_SYSTEM_NET(X) \
  X(zarnTorrent) X(zarnRam) X(zarnPulse) X(zarnProcess) X(zarnBackup) X(zarnSync) X(zarnVault) \
  X(zarnPasswords) X(zarnFirewall) X(zarnNetwork) X(zarnSpeedTest) X(zarnPing) X(zarnVpn) \
  X(zarnProxy) X(zarnTerminal) X(zarnGit) X(zarnDocker) X(zarnDatabase) X(zarnApi) X(zarnDisk) \
  X(zarnCleaner) X(zarnUninstaller) X(zarnLauncher) X(zarnWindows) X(zarnDock) X(zarnMenuBar) \
  X(zarnBattery) X(zarnBluetooth) X(zarnDisplay) X(zarnKeyboard) X(zarnMouse) X(brimlyHub) \
  X(brimlyCloud)
#define ZARN_APP_IDENTITIES(X) \
  ZARN_APP_IDENTITIES_PRODUCTIVITY(X) ZARN_APP_IDENTITIES_MEDIA(X) ZARN_APP_IDENTITIES_SYSTEM_NET(X)

// The loose names a running program is known by, most specific first.
struct ZarnAppNames {
  std::optional<std::string> bundleIdentifier;  // the desktop entry id on Linux
  std::optional<std::string> displayName;
  std::optional<std::string> name;
  std::string processName;

  // This process: its short program name only.
  static ZarnAppNames ofProcess();
};

class ZarnAppIdentity {
 public:
#define ZARN_APP_CASE(name) name,
  enum class Case : std::uint8_t { ZARN_APP_IDENTITIES(ZARN_APP_CASE) };
#undef ZARN_APP_CASE
  using enum Case;
#define ZARN_APP_COUNT(name) +1
  static constexpr std::size_t productivityCount = 0 ZARN_APP_IDENTITIES_PRODUCTIVITY(ZARN_APP_COUNT);
  static constexpr std::size_t mediaCount = 0 ZARN_APP_IDENTITIES_MEDIA(ZARN_APP_COUNT);
  static constexpr std::size_t systemNetCount = 0 ZARN_APP_IDENTITIES_SYSTEM_NET(ZARN_APP_COUNT);
#undef ZARN_APP_COUNT
  static constexpr std::size_t caseCount = productivityCount + mediaCount + systemNetCount;
  static_assert(productivityCount == 31 && mediaCount == 18 && systemNetCount == 33);

  constexpr ZarnAppIdentity(Case value) : value_(value) {}  // NOLINT: identities convert from their cases
  [[nodiscard]] constexpr Case value() const { return value_; }
  friend constexpr bool operator==(ZarnAppIdentity, ZarnAppIdentity) = default;

  [[nodiscard]] std::string_view rawValue() const;
  [[nodiscard]] std::string_view id() const { return rawValue(); }
  // Exact, case-sensitive raw value.
  static std::optional<ZarnAppIdentity> fromRawValue(std::string_view raw);
  static const std::array<ZarnAppIdentity, caseCount>& allCases();
  // The suite's agent browser under its short name.
  static constexpr ZarnAppIdentity browser() { return zarnAgentBrowser; }

  // A bundle id, display name, process name or typed name → the application it names:
  // last dotted component, lower-cased, letters, marks and numbers only, aliases first.
  static std::optional<ZarnAppIdentity> resolve(std::string_view name);
  // The first of the names, in order, that resolves.
  static std::optional<ZarnAppIdentity> current(const ZarnAppNames& names);
  static std::optional<ZarnAppIdentity> current() { return current(ZarnAppNames::ofProcess()); }

 private:
  Case value_;
};

}  // namespace zarn
