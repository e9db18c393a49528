#pragma once

#include <string>

namespace zarn {

// A number with a fixed count of decimals and "." as the separator, whatever the locale.
std::string inspectorFixed(double value, int decimals);
// The last component of a file path, trailing slashes ignored ("/a/Downloads/" → "Downloads").
std::string inspectorLastPathComponent(const std::string& path);

}  // namespace zarn
