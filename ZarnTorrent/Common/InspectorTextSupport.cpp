/*
 * Number and path text for display plus two fixed colours, none of it keeping state.
 */
#include "ZarnTorrent/Common/InspectorTextSupport.h"

#include <charconv>

#include "ZarnKit/Design/ZarnProductPalette.h"

namespace zarn {

ZarnColor InspectorColors::accent() { return ZarnProductPalette(ZarnProductPalette::deepEmerald).accentColor(); }
ZarnColor InspectorColors::uploadBlue() { return ZarnColor::rgb(92, 196, 255); }

std::string inspectorFixed(double value, int decimals) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::string inspectorLastPathComponent(const std::string& path) {
  auto end = path.find_last_not_of('/');
  // Empty, or nothing but slashes: "" stays "", "///" gives "/".
  if (end == std::string::npos) return path.empty() ? std::string() : std::string("/");
  auto start = path.rfind('/', end);
  // For "/a/b/", `end` is 3 and `start` is 2, so substr(3, 1) gives "b".
  return path.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

}  // namespace zarn
