/*
 * Converts configuration fields to and from JSON and maps each field kind to its stored text.
 * Decoding and encoding use the same seven keys, so a key added to one has to be added to the
 * other. The functions in `detail` do the parts of the requiredRawValue template that need the
 * full Json type, which lets the header do with a forward declaration.
 */
#include "ZarnTorrentCore/Plugins/PluginConfigField.h"

#include "ZarnKit/Foundation/JSON.h"

namespace zarn {

namespace detail {

std::string requiredRawText(const Json& object, std::string_view key) { return json::required<std::string>(object, key); }

void throwInvalidRawValue(const std::string& raw, std::string_view key) {
  throw JSONDecodeError("'" + raw + "' is not a valid value for key '" + std::string(key) + "'");
}

}  // namespace detail

namespace {
// In the order of PluginFieldKind, since the index is cast to the kind and back: index 2 is both
// "toggle" and PluginFieldKind::toggle. A new kind needs its text at the same place.
constexpr std::array<std::string_view, 5> kFieldKindRaw = {"text", "number", "toggle", "secret", "choice"};
}

std::string_view rawValue(PluginFieldKind kind) noexcept { return kFieldKindRaw[static_cast<std::size_t>(kind)]; }

std::optional<PluginFieldKind> pluginFieldKindFromRaw(std::string_view raw) noexcept {
  for (std::size_t i = 0; i < kFieldKindRaw.size(); ++i) {
    if (kFieldKindRaw[i] == raw) return static_cast<PluginFieldKind>(i);
  }
  return std::nullopt;
}

PluginConfigField decodePluginConfigField(const Json& json) {
  if (!json.is_object()) throw JSONDecodeError("a configuration field must be an object");
  PluginConfigField field;
  field.id = json::required<std::string>(json, "id");
  field.labelEN = json::required<std::string>(json, "labelEN");
  field.labelTR = json::required<std::string>(json, "labelTR");
  field.placeholder = json::required<std::string>(json, "placeholder");
  field.kind = requiredRawValue<PluginFieldKind>(json, "kind", pluginFieldKindFromRaw);
  field.defaultValue = json::required<std::string>(json, "defaultValue");
  field.choices = json::required<std::vector<std::string>>(json, "choices");
  return field;
}

Json encodePluginConfigField(const PluginConfigField& field) {
  return Json{{"id", field.id},
              {"labelEN", field.labelEN},
              {"labelTR", field.labelTR},
              {"placeholder", field.placeholder},
              {"kind", rawValue(field.kind)},
              {"defaultValue", field.defaultValue},
              {"choices", field.choices}};
}

// The JSON library finds these two by argument-dependent lookup, so a vector of fields converts
// without further code.
void to_json(Json& json, const PluginConfigField& field) { json = encodePluginConfigField(field); }
void from_json(const Json& json, PluginConfigField& field) { field = decodePluginConfigField(json); }

}  // namespace zarn
