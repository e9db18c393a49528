#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

enum class PluginFieldKind { text, number, toggle, secret, choice };

std::string_view rawValue(PluginFieldKind kind) noexcept;
// Exactly the raw values, case-sensitive.
std::optional<PluginFieldKind> pluginFieldKindFromRaw(std::string_view raw) noexcept;

// One configuration input a plug-in offers. Every value is text, numbers and
// toggles included; a secret field's value lives in the keyring, never here.
struct PluginConfigField {
  std::string id;
  std::string labelEN;
  std::string labelTR;
  std::string placeholder;
  PluginFieldKind kind = PluginFieldKind::text;
  std::string defaultValue;
  std::vector<std::string> choices;

  friend bool operator==(const PluginConfigField&, const PluginConfigField&) = default;
};

// All seven keys are required; unknown keys are ignored. Throws JSONDecodeError.
PluginConfigField decodePluginConfigField(const Json& json);
Json encodePluginConfigField(const PluginConfigField& field);

void to_json(Json& json, const PluginConfigField& field);
void from_json(const Json& json, PluginConfigField& field);

// Shared by the plug-in records: a required string key holding one raw value of an
// enumeration, else JSONDecodeError.
namespace detail {
std::string requiredRawText(const Json& object, std::string_view key);
[[noreturn]] void throwInvalidRawValue(const std::string& raw, std::string_view key);
}  // namespace detail

template <typename E, typename FromRaw>
E requiredRawValue(const Json& object, std::string_view key, FromRaw fromRaw) {
  auto raw = detail::requiredRawText(object, key);
  auto value = fromRaw(raw);
  if (!value) detail::throwInvalidRawValue(raw, key);
  return *value;
}

}  // namespace zarn
