#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/UserDefaults.h"

namespace zarn {

enum class ZarnSystemPermissionKind {
  accessibility,
  screenRecording,
  systemAudio,
  fullDiskAccess,
  filesAndFolders,
  automation,
  camera,
  microphone,
  localNetwork,
};

namespace permission_kind {
const std::array<ZarnSystemPermissionKind, 9>& allCases();
std::string_view rawValue(ZarnSystemPermissionKind kind);
std::optional<ZarnSystemPermissionKind> fromRawValue(std::string_view raw);
// The desktop has no settings page per permission, so there is none to open.
std::optional<std::string> settingsURL(ZarnSystemPermissionKind kind);
}  // namespace permission_kind

struct ZarnCodeSignatureStatus {
  enum class Kind { stableCertificate, adHocCDHash, unsignedCode, unknown };
  Kind kind = Kind::unknown;
  std::string requirement;  // for stableCertificate and adHocCDHash

  static ZarnCodeSignatureStatus stableCertificate(std::string requirement) {
    return {Kind::stableCertificate, std::move(requirement)};
  }
  static ZarnCodeSignatureStatus adHocCDHash(std::string requirement) {
    return {Kind::adHocCDHash, std::move(requirement)};
  }
  static ZarnCodeSignatureStatus unsignedCode() { return {Kind::unsignedCode, {}}; }
  static ZarnCodeSignatureStatus unknown() { return {Kind::unknown, {}}; }

  [[nodiscard]] bool isStableForTCC() const { return kind == Kind::stableCertificate; }
  [[nodiscard]] std::string requirementSummary() const;
  bool operator==(const ZarnCodeSignatureStatus&) const = default;
};

enum class ZarnProtectedFolderCategory {
  desktop,
  documents,
  downloads,
  removableVolume,
  networkVolume,
  libraryAppData,
  photosLibrary,
  mediaLibrary,
};

namespace protected_folder {
std::string_view rawValue(ZarnProtectedFolderCategory category);
std::optional<ZarnProtectedFolderCategory> fromRawValue(std::string_view raw);
}  // namespace protected_folder

// The Library subfolders whose contents the permission database guards.
const std::array<std::string_view, 20>& tccTrapLibrarySubpaths();

// What the application may reach, and which folders a walker should leave alone.
// The desktop asks no consent for these, so the probes answer granted, and code
// signatures are not checked (unknown).
class ZarnPermissionCenter {
 public:
  static bool isAccessibilityGranted(bool prompt);
  static bool isScreenRecordingGranted();
  static bool isFullDiskAccessGranted(std::string_view homeDirectory, bool includeSystemTCCProbe);
  static ZarnCodeSignatureStatus codeSignatureStatus(const std::filesystem::path& url);
  static ZarnCodeSignatureStatus classifyCodeRequirement(std::string_view requirement);
  static std::optional<ZarnProtectedFolderCategory> classifyProtectedFolder(std::string_view path,
                                                                            std::string_view homeDirectory);
  static bool shouldSkipSubdirectoryToAvoidTCCPrompts(std::string_view path, std::string_view explicitRootPath,
                                                      bool hasFullDiskAccess, std::string_view homeDirectory);
  static void openSystemSettings(ZarnSystemPermissionKind kind);
};

// Remembers when the application last asked the user about something, so a
// prompt is shown once. Stored as one map (identifier -> seconds since 1970).
class ZarnPermissionPromptLedger {
 public:
  using Date = std::chrono::system_clock::time_point;

  ZarnPermissionPromptLedger(std::string storageKey, ZarnUserDefaults defaults);

  bool hasPrompted(std::string_view identifier);
  void markPrompted(std::string_view identifier, Date at);
  // Records and answers true only when nothing was recorded; the look-up and
  // the write are one step, so of simultaneous claims exactly one wins.
  bool claimOneTimePrompt(std::string_view identifier, Date at);
  void reset(std::string_view identifier);
  void resetAll();

 private:
  Json readMap() const;

  std::string storageKey_;
  ZarnUserDefaults defaults_;
  std::mutex lock_;
};

}  // namespace zarn
