#pragma once

#include <string>

#include "ZarnKit/Design/ZarnColor.h"

namespace zarn {

// What the inspector and the status strip share: their two fixed colours and how they
// write numbers and paths.
namespace InspectorColors {
// The program's accent (deepEmerald) and the fixed upload blue.
ZarnColor accent();
ZarnColor uploadBlue();
}  // namespace InspectorColors

// A number with a fixed count of decimals and "." as the separator, whatever the locale.
std::string inspectorFixed(double value, int decimals);
// The last component of a file path, trailing slashes ignored ("/a/Downloads/" → "Downloads").
std::string inspectorLastPathComponent(const std::string& path);

}  // namespace zarn
