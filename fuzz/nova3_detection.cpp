// Reads arbitrary bytes as a nova3 plug-in's source: an attribute value is 1 to
// 160 characters without quotes, and an id is never empty, at most 60 characters
// of lower-case letters, digits, ".", "_" and "-".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ZarnTorrentCore/Plugins/QBittorrentPluginBridge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zarn;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto value = QBittorrentPluginBridge::extractPythonStringAttr("name", text)) {
    if (value->size() > 160 || value->find_first_of("\"'") != std::string::npos) std::abort();
  }
  auto id = QBittorrentPluginBridge::sanitizeID(text);
  if (id.empty() || id.size() > 60) std::abort();
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) std::abort();
  }
  return 0;
}
