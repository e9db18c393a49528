// Reads arbitrary bytes as a plug-in's search and test replies: a search reply
// either fails with one of its two errors or yields well-formed rows.
#include <cstdint>
#include <cstdlib>

#include "ZarnTorrentCore/Plugins/PluginSDKError.h"
#include "ZarnTorrentCore/Plugins/PluginScriptRunner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  ByteView bytes(data, size);
  try {
    auto rows = PluginScriptRunner::parseSearchOutput(bytes, "plugin-fuzz", "Fuzz", TorrentCategory::general);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      if (row.title().empty() || row.downloadURL().empty() || !row.sizeBytes()) std::abort();
      if (!row.id().starts_with("plugin-fuzz-") || !row.id().ends_with("-" + std::to_string(i))) std::abort();
      if (row.qualityBadges().size() > 5) std::abort();
    }
  } catch (const PluginSDKError& e) {
    if (e.kind() != PluginSDKError::Kind::invalidOutput && e.kind() != PluginSDKError::Kind::executionFailed) {
      std::abort();
    }
  }
  auto test = PluginScriptRunner::parseTestOutput(bytes, 7, "Fuzz");
  if (test.latencyMs != 7 || test.summary.empty()) std::abort();
  return 0;
}
