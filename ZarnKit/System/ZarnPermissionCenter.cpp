/*
 * Translates permission and folder kinds to and from text, sorts paths and code requirements into
 * categories, and keeps a stored record of prompts already shown. The permission probes give fixed
 * answers, while the path functions decide by comparing normalized path text. The ledger methods
 * share one lock and one map in the defaults: the map is read afresh on each call, and a change to
 * one identifier writes the whole map back.
 */
#include "ZarnKit/System/ZarnPermissionCenter.h"

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

// allCases, rawValue and fromRawValue all read this table, so a new kind needs a row here and a
// larger size both here and in allCases. A size above the number of rows would leave a filler row
// with the first enumerator and empty text.
constexpr std::array<std::pair<ZarnSystemPermissionKind, std::string_view>, 9> kKinds = {{
    {ZarnSystemPermissionKind::accessibility, "accessibility"},
    {ZarnSystemPermissionKind::screenRecording, "screenRecording"},
    {ZarnSystemPermissionKind::systemAudio, "systemAudio"},
    {ZarnSystemPermissionKind::fullDiskAccess, "fullDiskAccess"},
    {ZarnSystemPermissionKind::filesAndFolders, "filesAndFolders"},
    {ZarnSystemPermissionKind::automation, "automation"},
    {ZarnSystemPermissionKind::camera, "camera"},
    {ZarnSystemPermissionKind::microphone, "microphone"},
    {ZarnSystemPermissionKind::localNetwork, "localNetwork"},
}};

// A category without a row here would have an empty rawValue and could not be read back from text.
constexpr std::array<std::pair<ZarnProtectedFolderCategory, std::string_view>, 8> kCategories = {{
    {ZarnProtectedFolderCategory::desktop, "desktop"},
    {ZarnProtectedFolderCategory::documents, "documents"},
    {ZarnProtectedFolderCategory::downloads, "downloads"},
    {ZarnProtectedFolderCategory::removableVolume, "removableVolume"},
    {ZarnProtectedFolderCategory::networkVolume, "networkVolume"},
    {ZarnProtectedFolderCategory::libraryAppData, "libraryAppData"},
    {ZarnProtectedFolderCategory::photosLibrary, "photosLibrary"},
    {ZarnProtectedFolderCategory::mediaLibrary, "mediaLibrary"},
}};

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the unsigned subtraction would wrap around for a text
  // shorter than the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
// Equal to the folder or inside it.
bool atOrUnder(std::string_view path, const std::string& folder) {
  // The added slash keeps siblings apart: /home/u/Desktop2 starts with /home/u/Desktop but is not
  // inside it.
  return path == folder || path.starts_with(folder + "/");
}

}  // namespace

const std::array<ZarnSystemPermissionKind, 9>& permission_kind::allCases() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const std::array<ZarnSystemPermissionKind, 9> all = [] {
    std::array<ZarnSystemPermissionKind, 9> a{};
    for (std::size_t i = 0; i < kKinds.size(); ++i) a[i] = kKinds[i].first;
    return a;
  }();
  return all;
}

std::string_view permission_kind::rawValue(ZarnSystemPermissionKind kind) {
  for (auto& [k, raw] : kKinds)
    if (k == kind) return raw;
  return {};
}

std::optional<ZarnSystemPermissionKind> permission_kind::fromRawValue(std::string_view raw) {
  for (auto& [k, r] : kKinds)
    if (r == raw) return k;
  return std::nullopt;
}

std::optional<std::string> permission_kind::settingsURL(ZarnSystemPermissionKind) { return std::nullopt; }

std::string_view protected_folder::rawValue(ZarnProtectedFolderCategory category) {
  for (auto& [c, raw] : kCategories)
    if (c == category) return raw;
  return {};
}

std::optional<ZarnProtectedFolderCategory> protected_folder::fromRawValue(std::string_view raw) {
  for (auto& [c, r] : kCategories)
    if (r == raw) return c;
  return std::nullopt;
}

const std::array<std::string_view, 20>& tccTrapLibrarySubpaths() {
  static constexpr std::array<std::string_view, 20> kSubpaths = {
      "Accounts", "Application Support/AddressBook", "Application Support/CallHistoryDB",
      "Application Support/MobileSync", "Application Support/com.apple.TCC", "Biome", "Calendars", "CloudStorage",
      "Contacts", "Containers", "Cookies", "Group Containers", "HomeKit", "Mail", "Messages", "Mobile Documents",
      "PersonalizationPortrait", "Reminders", "Safari", "Suggestions"};
  return kSubpaths;
}

std::string ZarnCodeSignatureStatus::requirementSummary() const {
  switch (kind) {
    case Kind::stableCertificate:
    case Kind::adHocCDHash:
      return requirement;
    case Kind::unsignedCode:
      return "unsigned";
    case Kind::unknown:
      return "unknown";
  }
  // An enum class can hold a value outside its enumerators, so the function still needs a result
  // after the switch.
  return "unknown";
}

bool ZarnPermissionCenter::isAccessibilityGranted(bool) { return true; }
bool ZarnPermissionCenter::isScreenRecordingGranted() { return true; }
bool ZarnPermissionCenter::isFullDiskAccessGranted(std::string_view, bool) { return true; }
ZarnCodeSignatureStatus ZarnPermissionCenter::codeSignatureStatus(const std::filesystem::path&) {
  return ZarnCodeSignatureStatus::unknown();
}
void ZarnPermissionCenter::openSystemSettings(ZarnSystemPermissionKind kind) {
  // There is no page to open on this desktop (settingsURL gives none).
  (void)kind;
}

// Certificate wording is tested before "cdhash", so a requirement that names both counts as
// stable. Matching uses a lowercase copy, while the result carries the trimmed text in its
// original case. Blank or unrecognized text gives unknown, never unsignedCode.
ZarnCodeSignatureStatus ZarnPermissionCenter::classifyCodeRequirement(std::string_view requirement) {
  auto trimmed = trimWhitespaceAndNewlines(requirement);
  if (trimmed.empty()) return ZarnCodeSignatureStatus::unknown();
  auto lower = asciiLowercased(trimmed);
  if (contains(lower, "certificate root") || contains(lower, "certificate leaf") || contains(lower, "anchor apple")) {
    return ZarnCodeSignatureStatus::stableCertificate(trimmed);
  }
  if (contains(lower, "cdhash")) return ZarnCodeSignatureStatus::adHocCDHash(trimmed);
  return ZarnCodeSignatureStatus::unknown();
}

std::optional<ZarnProtectedFolderCategory> ZarnPermissionCenter::classifyProtectedFolder(
    std::string_view path, std::string_view homeDirectory) {
  const auto P = paths::normalized(path);
  const auto p = asciiLowercased(P);
  const auto H = paths::normalized(homeDirectory);
  // Media bundles are tested before folders, so /home/u/Documents/Trip.photoslibrary/a is
  // photosLibrary and not documents. The bundle suffixes match in either case; the folder names
  // below must match exactly.
  if (endsWith(p, ".photoslibrary") || contains(p, ".photoslibrary/")) return ZarnProtectedFolderCategory::photosLibrary;
  if (endsWith(p, ".musiclibrary") || contains(p, ".musiclibrary/") || endsWith(p, ".tvlibrary") ||
      contains(p, ".tvlibrary/")) {
    return ZarnProtectedFolderCategory::mediaLibrary;
  }
  if (atOrUnder(P, H + "/Desktop")) return ZarnProtectedFolderCategory::desktop;
  if (atOrUnder(P, H + "/Documents")) return ZarnProtectedFolderCategory::documents;
  if (atOrUnder(P, H + "/Downloads")) return ZarnProtectedFolderCategory::downloads;
  // Being in Library is not enough: /home/u/Library/Mail/x is libraryAppData, but
  // /home/u/Library/Fonts gets no category.
  if (atOrUnder(P, H + "/Library")) {
    for (auto sub : tccTrapLibrarySubpaths()) {
      if (atOrUnder(P, H + "/Library/" + std::string(sub))) return ZarnProtectedFolderCategory::libraryAppData;
    }
  }
  return std::nullopt;
}

// True tells a walker not to enter the path. The rules run in order and the first that fits
// decides, so moving one changes the answers.
bool ZarnPermissionCenter::shouldSkipSubdirectoryToAvoidTCCPrompts(std::string_view path,
                                                                   std::string_view explicitRootPath,
                                                                   bool hasFullDiskAccess,
                                                                   std::string_view homeDirectory) {
  if (hasFullDiskAccess) return false;
  const auto P = paths::normalized(path);
  const auto R = paths::normalized(explicitRootPath);
  const auto H = paths::normalized(homeDirectory);
  const auto L = H + "/Library";
  // The chosen root and the folders leading to it stay open. This has to precede the other rules:
  // with /home/u/Library/Mail as the root, the loop at the end would otherwise skip the root
  // itself.
  if (P == R || R.starts_with(P + "/")) return false;
  const auto p = asciiLowercased(P);
  if (endsWith(p, ".photoslibrary") || endsWith(p, ".musiclibrary") || endsWith(p, ".tvlibrary")) return true;
  // A walk from /home/u stops at /home/u/Library as a whole, while a walk rooted at
  // /home/u/Library goes on to the check of single subfolders below.
  if (!atOrUnder(R, L) && P == L) return true;
  // Applies to walks that start at the home folder or above it. With root /home, /home/u/Desktop
  // is skipped; with root /home/u/Desktop/work this rule does not apply.
  if (R == H || H.starts_with(R + "/")) {
    for (const char* guarded : {"/Desktop", "/Documents", "/Downloads", "/.Trash"}) {
      if (P == H + guarded) return true;
    }
  }
  if (!atOrUnder(P, L)) return false;
  for (auto sub : tccTrapLibrarySubpaths()) {
    auto trap = L + "/" + std::string(sub);
    // Only the guarded folder itself matches: /home/u/Library/Mail is skipped,
    // /home/u/Library/Mail/x is not. That suffices for a walker that never descends into a skipped
    // folder.
    if (P == trap && !R.starts_with(trap + "/")) return true;
  }
  return false;
}

ZarnPermissionPromptLedger::ZarnPermissionPromptLedger(std::string storageKey, ZarnUserDefaults defaults)
    : storageKey_(std::move(storageKey)), defaults_(std::move(defaults)) {}

// Takes no lock, so callers must already hold lock_, which is not recursive. A single value that
// is not a number makes the whole map read as empty.
Json ZarnPermissionPromptLedger::readMap() const {
  auto value = defaults_.value(storageKey_);
  if (!value || !value->is_object()) return Json::object();
  for (auto& [id, when] : value->items()) {
    if (!when.is_number()) return Json::object();
  }
  return *value;
}

bool ZarnPermissionPromptLedger::hasPrompted(std::string_view identifier) {
  std::lock_guard guard(lock_);
  return readMap().contains(std::string(identifier));
}

// Replaces an earlier time for the same identifier. The time is kept as fractional seconds, so
// 1500 ms after the epoch is stored as 1.5.
void ZarnPermissionPromptLedger::markPrompted(std::string_view identifier, Date at) {
  std::lock_guard guard(lock_);
  auto map = readMap();
  map[std::string(identifier)] = std::chrono::duration<double>(at.time_since_epoch()).count();
  defaults_.set(storageKey_, std::move(map));
}

// Unlike markPrompted, this keeps the first recorded time: a refused claim writes nothing.
bool ZarnPermissionPromptLedger::claimOneTimePrompt(std::string_view identifier, Date at) {
  std::lock_guard guard(lock_);
  auto map = readMap();
  if (map.contains(std::string(identifier))) return false;
  map[std::string(identifier)] = std::chrono::duration<double>(at.time_since_epoch()).count();
  defaults_.set(storageKey_, std::move(map));
  return true;
}

// Afterwards claimOneTimePrompt can succeed again for this identifier. Erasing an unknown one
// leaves the entries as they were.
void ZarnPermissionPromptLedger::reset(std::string_view identifier) {
  std::lock_guard guard(lock_);
  auto map = readMap();
  map.erase(std::string(identifier));
  defaults_.set(storageKey_, std::move(map));
}

void ZarnPermissionPromptLedger::resetAll() {
  std::lock_guard guard(lock_);
  // Drops the key itself; readMap treats a missing value as an empty map.
  defaults_.remove(storageKey_);
}

}  // namespace zarn
