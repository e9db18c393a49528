/*
 * Converts one plug-in's saved settings to and from a JSON object; decode reads the same three
 * keys that encode writes. decode throws at the first missing or mistyped key, so a half-filled
 * record is never returned.
 */
#include "ZarnTorrentCore/Plugins/PersistedPluginConfig.h"

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

PersistedPluginConfig PersistedPluginConfig::decode(const Json& j) {
  if (!j.is_object()) throw JSONDecodeError("a plug-in configuration must be an object");
  PersistedPluginConfig config;
  config.isEnabled = json::required<bool>(j, "isEnabled");
  const Json* values = json::find(j, "values");
  if (!values) json::throwMissing("values");
  if (!values->is_object()) json::throwMistyped("values");
  for (const auto& [key, value] : values->items()) {
    // One value that is not a string, a number such as 8080 included, rejects the whole record.
    if (!value.is_string()) json::throwMistyped("values");
    config.values.emplace(key, value.get<std::string>());
  }
  config.trustedScriptSHA256 = json::optional<std::string>(j, "trustedScriptSHA256");
  return config;
}

Json PersistedPluginConfig::encode() const {
  Json j = Json::object();
  j["isEnabled"] = isEnabled;
  j["values"] = Json::object();
  for (const auto& [key, value] : values) j["values"][key] = value;
  if (trustedScriptSHA256) j["trustedScriptSHA256"] = *trustedScriptSHA256;
  return j;
}

}  // namespace zarn
