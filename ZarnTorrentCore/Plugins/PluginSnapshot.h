#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"
#include "ZarnTorrentCore/Plugins/PluginConfigField.h"

namespace zarn {

// A plug-in's health as the plug-ins page shows it.
class PluginHealthState {
 public:
  enum class Kind { active, warning, error, disabled, idle };

  static PluginHealthState active(std::string message) { return {Kind::active, std::move(message)}; }
  static PluginHealthState warning(std::string message) { return {Kind::warning, std::move(message)}; }
  static PluginHealthState error(std::string message) { return {Kind::error, std::move(message)}; }
  static PluginHealthState disabled() { return {Kind::disabled, {}}; }
  static PluginHealthState idle() { return {Kind::idle, {}}; }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The message of the first three cases; empty for the others.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  // The message unchanged, "Off" or "Ready" (single-language).
  [[nodiscard]] std::string statusText() const;

  friend bool operator==(const PluginHealthState&, const PluginHealthState&) = default;

 private:
  PluginHealthState(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// What the interface shows of one plug-in, built-in or external.
struct PluginSnapshot {
  std::string id;
  std::string name;
  std::string version;
  std::string author;
  TorrentPluginCategory category = TorrentPluginCategory::search;
  std::string descriptionEN;
  std::string descriptionTR;
  std::string symbolName;
  bool isBuiltIn = false;
  bool isEnabled = false;
  PluginHealthState health = PluginHealthState::idle();
  std::vector<PluginConfigField> fields;
  std::map<std::string, std::string> values;
  // Ids of the secret fields that have a value; the values never leave the manager.
  std::set<std::string> setSecretFieldIDs;
  std::optional<std::string> lastTestedMessage;
  std::string kindLabel;
  std::optional<std::string> homepageURL;
  std::vector<PluginPermission> permissions;
  bool requiresExecutionTrust = false;
  bool isExecutionTrusted = false;
  bool scriptModifiedSinceTrust = false;
  std::optional<std::string> installFolderPath;

  friend bool operator==(const PluginSnapshot&, const PluginSnapshot&) = default;
};

}  // namespace zarn
