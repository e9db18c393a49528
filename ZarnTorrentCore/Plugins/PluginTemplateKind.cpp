/*
 * Turns a template kind into its id or label by using the enum's number as an index into parallel
 * tables, and finds a kind from its id by searching the id table. The enum in the header and all
 * three tables must keep the same order, so trackerPack, number 3, reads entry 3 of each.
 */
#include "ZarnTorrentCore/Plugins/PluginTemplateKind.h"

namespace zarn {

namespace {
constexpr std::array<std::string_view, 5> kRaw = {"pythonSearch", "jsonAPISearch", "shellAutomation", "trackerPack",
                                                  "proxyPreset"};
constexpr std::array<std::string_view, 5> kLabelEN = {
    "Python 3 Search Engine (SDK v2)", "Declarative JSON API Search", "Bash Event Automation Hook",
    "Open Tracker Booster Pack", "Custom SOCKS5 Proxy Preset"};
constexpr std::array<std::string_view, 5> kLabelTR = {
    "Python 3 Arama Motoru (SDK v2)", "Kodsuz JSON API Arama Eklentisi",
    "Bash \u0130ndirme Sonras\u0131 Otomasyon", "A\u00e7\u0131k \u0130zleyici (Tracker) Paketi",
    "\u00d6zel SOCKS5 Proxy Profili"};
}  // namespace

std::string_view rawValue(PluginTemplateKind kind) noexcept { return kRaw[static_cast<std::size_t>(kind)]; }
std::string_view labelEN(PluginTemplateKind kind) noexcept { return kLabelEN[static_cast<std::size_t>(kind)]; }
std::string_view labelTR(PluginTemplateKind kind) noexcept { return kLabelTR[static_cast<std::size_t>(kind)]; }

std::optional<PluginTemplateKind> pluginTemplateKindFromRaw(std::string_view raw) noexcept {
  for (std::size_t i = 0; i < kRaw.size(); ++i) {
    // The cast holds because the enumerators count up from zero without gaps.
    if (kRaw[i] == raw) return static_cast<PluginTemplateKind>(i);
  }
  return std::nullopt;
}

}  // namespace zarn
