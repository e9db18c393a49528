#pragma once

#include <string>
#include <string_view>

namespace zarn {

// Appends `text` as a JSON string spelled as the state-file writer (writeJSON) spells
// it: quotes, "\\", "/" as "\/", C0 controls escaped, every other byte as it is. For
// output written directly rather than through a JSON tree, byte for byte the same.
void appendJSONString(std::string& out, std::string_view text);

}  // namespace zarn
