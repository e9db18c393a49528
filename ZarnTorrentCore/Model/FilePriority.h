#pragma once

#include <cstdint>

namespace zarn {

// Stored as its raw value: 0 skip, 1 low, 2 normal, 3 high.
enum class FilePriority : std::int64_t { skip = 0, low = 1, normal = 2, high = 3 };

}  // namespace zarn
