/*
 * Maps the suite's apps to their names and finds, starts and looks up their programs. A static
 * table supplies the fixed data, and the bus name, the desktop entry and the usual command names
 * derive from its raw value. Launching asks the session bus first and falls back to the desktop
 * entry's Exec line. The search for the command-line program uses that same entry to guess install
 * folders.
 */
#include "ZarnKit/Suite/ZarnSuiteApp.h"

#include <array>

#include "ZarnKit/Foundation/AtomicFile.h"
#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Platform/ApplicationBusName.h"
#include "ZarnKit/Platform/DesktopEntry.h"
#include "ZarnKit/Platform/Subprocess.h"
#include "ZarnKit/Platform/ZarnBinaryLocator.h"
#include "ZarnKit/Platform/ZarnBundle.h"

namespace zarn {
namespace {

struct Row {
  std::string_view rawValue;
  std::string_view symbolName;
  // Empty: the usual "<name>-cli", "<name>".
  std::vector<std::string> ownCLINames;
};

// The row order must equal the order of ZarnSuiteApp::Value, because row() uses the enumerator as
// the index. A new app needs its enumerator, its row and its place in allCases together.
const std::array<Row, 8>& rows() {
  static const std::array<Row, 8> table{{
      {"ZarnTorrent", "arrow.down.circle.fill", {}},
      // The RAM tool's command line answers to a short alias first.
      {"ZarnRAM", "memorychip", {"zram", "zarnram-cli", "zarnram"}},
      {"ZarnPulse", "waveform.path.ecg", {}},
      // The process tool ships its command line under the bare name.
      {"ZarnKill", "xmark.octagon.fill", {"zarnkill", "zarnkill-cli"}},
      {"ZarnMixer", "slider.vertical.3", {}},
      {"ZarnMusic", "music.note", {}},
      {"ZarnFocus", "scope", {}},
      {"ZarnTask", "checklist", {}},
  }};
  return table;
}

const Row& row(ZarnSuiteApp app) { return rows()[static_cast<std::size_t>(ZarnSuiteApp::Value(app))]; }

// The installed entry's Exec line as program (resolved) and arguments.
std::optional<std::pair<std::filesystem::path, std::vector<std::string>>> installedCommand(
    const std::filesystem::path& entry) {
  // An unreadable entry is treated like a missing one, so callers see an empty result and no
  // exception.
  std::optional<std::string> text;
  try {
    text = readFileIfExists(entry, 1 << 20);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto exec = text ? DesktopEntry::value(*text, "Exec") : std::nullopt;
  auto arguments = exec ? DesktopEntry::execArguments(*exec) : std::nullopt;
  if (!arguments) return std::nullopt;
  // The first argument is the program and must be present. An Exec line of "app --tray" gives the
  // resolved path of app and the list {"--tray"}.
  auto program = DesktopEntry::resolveProgram(arguments->front());
  if (!program) return std::nullopt;
  return std::pair{*program, std::vector<std::string>(arguments->begin() + 1, arguments->end())};
}

}  // namespace

const std::vector<ZarnSuiteApp>& ZarnSuiteApp::allCases() {
  static const std::vector<ZarnSuiteApp> cases{zarnTorrent, zarnRAM,   zarnPulse, zarnKill,
                                               zarnMixer,   zarnMusic, zarnFocus, zarnTask};
  return cases;
}

std::optional<ZarnSuiteApp> ZarnSuiteApp::fromRawValue(std::string_view rawValue) {
  // Compares with the table's own spelling, so the result is independent of lowercasedRawValue.
  for (auto app : allCases())
    if (app.rawValue() == rawValue) return app;
  return std::nullopt;
}

std::string_view ZarnSuiteApp::rawValue() const { return row(*this).rawValue; }

std::string ZarnSuiteApp::lowercasedRawValue() const { return asciiLowercased(rawValue()); }

std::string ZarnSuiteApp::bundleIdentifier() const { return "com.halvorn." + lowercasedRawValue(); }

std::string_view ZarnSuiteApp::symbolName() const { return row(*this).symbolName; }

std::vector<std::string> ZarnSuiteApp::cliBinaryNames() const {
  // Names from the table replace the usual pair instead of adding to it. ZarnTorrent has none and
  // gives "zarntorrent-cli", then "zarntorrent".
  if (!row(*this).ownCLINames.empty()) return row(*this).ownCLINames;
  auto name = lowercasedRawValue();
  return {name + "-cli", name};
}

std::optional<std::filesystem::path> ZarnSuiteApp::installedURL() const {
  return DesktopEntry::find(bundleIdentifier());
}

bool ZarnSuiteApp::isRunning() const { return ApplicationBusName::findOwnedName(bundleIdentifier()).has_value(); }

bool ZarnSuiteApp::launch() const {
  // For a running app the result of activation is final: if it fails, no second process is
  // started.
  if (auto owned = ApplicationBusName::findOwnedName(bundleIdentifier())) return ApplicationBusName::activate(*owned);
  auto entry = installedURL();
  auto command = entry ? installedCommand(*entry) : std::nullopt;
  if (!command) return false;
  return Subprocess::spawnDetached(command->first, command->second, Subprocess::currentEnvironment());
}

std::optional<std::filesystem::path> ZarnSuiteApp::cliExecutableURL(
    const std::vector<std::filesystem::path>& extraSearchDirectories) const {
  auto names = cliBinaryNames();
  std::vector<std::filesystem::path> folders = extraSearchDirectories;
  if (auto entry = installedURL()) {
    // An entry whose Exec line cannot be resolved adds no program folder, but its libexec folder
    // is still tried. For /usr/share/applications/x.desktop three parents up is /usr, so ZarnRAM
    // looks in /usr/libexec/zarnram.
    if (auto command = installedCommand(*entry)) folders.push_back(command->first.parent_path());
    // <prefix>/share/applications/<entry> → <prefix>/libexec/<app>
    folders.push_back(entry->parent_path().parent_path().parent_path() / "libexec" / lowercasedRawValue());
  }
  folders.push_back(paths::home() / ".local" / "bin");
  // Folders are the outer loop, so an earlier folder beats a preferred name: "zarnram" in the
  // first folder is taken before "zram" in ~/.local/bin.
  for (auto& folder : folders)
    for (auto& name : names)
      if (ZarnBinaryLocator::isExecutableFile(folder / name)) return folder / name;
  for (auto& name : names)
    if (auto found = ZarnBinaryLocator::locate(name, ZarnBundle::main().resourcesDirectory)) return found;
  return std::nullopt;
}

}  // namespace zarn

void nlohmann::adl_serializer<zarn::ZarnSuiteApp>::to_json(zarn::Json& json, const zarn::ZarnSuiteApp& app) {
  json = std::string(app.rawValue());
}

zarn::ZarnSuiteApp nlohmann::adl_serializer<zarn::ZarnSuiteApp>::from_json(const zarn::Json& json) {
  // Checked before get, which would otherwise throw the JSON library's own exception type instead
  // of JSONDecodeError.
  if (!json.is_string()) throw zarn::JSONDecodeError("a suite app must be text");
  auto app = zarn::ZarnSuiteApp::fromRawValue(json.get<std::string>());
  if (!app) throw zarn::JSONDecodeError("unknown suite app '" + json.get<std::string>() + "'");
  return *app;
}
