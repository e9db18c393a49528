#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// The apps of the suite. Every name that crosses processes is formed from the
// lower-cased raw value: notices, live tiles, the bus name and desktop entry
// "com.halvorn.<raw value lower-cased>".
//
// On this system an app is installed when its desktop entry exists, and running
// when its application id is owned on the session bus (see ApplicationBusName).
class ZarnSuiteApp {
 public:
  enum Value : std::uint8_t { zarnTorrent, zarnRAM, zarnPulse, zarnKill, zarnMixer, zarnMusic, zarnFocus, zarnTask };

  constexpr ZarnSuiteApp(Value value) : value_(value) {}  // NOLINT: used like the enumeration it is
  constexpr operator Value() const { return value_; }     // NOLINT

  // Declaration order.
  static const std::vector<ZarnSuiteApp>& allCases();
  // Exact match, letter case included: "zarntorrent" is no app.
  static std::optional<ZarnSuiteApp> fromRawValue(std::string_view rawValue);

  [[nodiscard]] std::string_view rawValue() const;
  [[nodiscard]] std::string_view id() const { return rawValue(); }
  [[nodiscard]] std::string lowercasedRawValue() const;
  [[nodiscard]] std::string bundleIdentifier() const;
  // The system symbol image of the app's row.
  [[nodiscard]] std::string_view symbolName() const;
  // The command-line program's names, in lookup order.
  [[nodiscard]] std::vector<std::string> cliBinaryNames() const;

  // The desktop entry "<bundle identifier>.desktop" in the data home's
  // applications folder, then in each data folder's; none when neither exists.
  [[nodiscard]] std::optional<std::filesystem::path> installedURL() const;
  [[nodiscard]] bool isInstalled() const { return installedURL().has_value(); }
  // A session-bus name equal to the bundle identifier, letter case ignored, has an owner.
  [[nodiscard]] bool isRunning() const;
  // Activates the running app; otherwise starts the installed one's Exec line
  // (no shell, detached). False when it is neither running nor startable.
  bool launch() const;  // NOLINT(modernize-use-nodiscard): callers may ignore it

  // The first executable among: each extra folder (each name within it); the
  // folder of the installed app's program, then <prefix>/libexec/<lower-cased
  // raw value>; ~/.local/bin; then the binary locator with the program's own
  // resources.
  [[nodiscard]] std::optional<std::filesystem::path> cliExecutableURL(
      const std::vector<std::filesystem::path>& extraSearchDirectories = {}) const;
  [[nodiscard]] bool isCLIAvailable() const { return cliExecutableURL().has_value(); }

 private:
  Value value_;
};

}  // namespace zarn

// Encoded as the raw value; decoding refuses any other text.
template <>
struct nlohmann::adl_serializer<zarn::ZarnSuiteApp> {
  static void to_json(zarn::Json& json, const zarn::ZarnSuiteApp& app);
  static zarn::ZarnSuiteApp from_json(const zarn::Json& json);
};
