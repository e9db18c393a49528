#pragma once

#include <map>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// One plug-in's saved state: a value of "plugins-config.json" keyed by plug-in id.
struct PersistedPluginConfig {
  bool isEnabled = false;
  // Non-secret field values by field id; secrets never come here.
  std::map<std::string, std::string> values;
  // Lower-case hex SHA-256 of the script the user approved; absent while not approved.
  std::optional<std::string> trustedScriptSHA256;

  // Strict: "isEnabled" and "values" are required; other keys are ignored.
  static PersistedPluginConfig decode(const Json& json);
  // Leaves out an absent hash.
  [[nodiscard]] Json encode() const;

  friend bool operator==(const PersistedPluginConfig&, const PersistedPluginConfig&) = default;
};

}  // namespace zarn
