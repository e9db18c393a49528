#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zarn {

// The outcome of one plug-in or search provider test, or of a probe.
struct PluginTestResult {
  bool success = false;
  std::string summary;
  // Whole milliseconds, when measured.
  std::optional<std::int64_t> latencyMs;

  friend bool operator==(const PluginTestResult&, const PluginTestResult&) = default;
};

}  // namespace zarn
