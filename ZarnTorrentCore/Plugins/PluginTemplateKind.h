#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// The starter plug-ins the user can generate.
enum class PluginTemplateKind { pythonSearch, jsonAPISearch, shellAutomation, trackerPack, proxyPreset };

inline constexpr std::array allPluginTemplateKinds = {
    PluginTemplateKind::pythonSearch, PluginTemplateKind::jsonAPISearch, PluginTemplateKind::shellAutomation,
    PluginTemplateKind::trackerPack, PluginTemplateKind::proxyPreset};

// The raw value is also the id.
std::string_view rawValue(PluginTemplateKind kind) noexcept;
// Exactly the raw values, letter case included.
std::optional<PluginTemplateKind> pluginTemplateKindFromRaw(std::string_view raw) noexcept;
// The interface label in English or Turkish.
std::string_view labelEN(PluginTemplateKind kind) noexcept;
std::string_view labelTR(PluginTemplateKind kind) noexcept;

}  // namespace zarn
