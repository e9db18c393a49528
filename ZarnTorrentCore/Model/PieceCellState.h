#pragma once

#include <cstdint>

namespace zarn {

// One cell of the piece map, stored as its raw value.
enum class PieceCellState : std::uint8_t { missing = 0, active = 1, verified = 2, skipped = 3 };

}  // namespace zarn
