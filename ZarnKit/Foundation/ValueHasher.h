#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZarnKit/Foundation/Dates.h"

namespace zarn {

// Hashes a sequence of fed values, the way a record's hashInto describes it. Texts are
// framed by their length, so ("ab", "c") and ("a", "bc") feed different bytes.
class ValueHasher {
 public:
  void combine(std::string_view text) {
    combine(static_cast<std::uint64_t>(text.size()));
    for (char c : text) mixByte(static_cast<std::uint8_t>(c));
  }
  void combine(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) mixByte(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void combine(std::int64_t value) { combine(static_cast<std::uint64_t>(value)); }
  void combine(std::uint8_t value) { mixByte(value); }
  void combine(bool value) { mixByte(value ? 1 : 0); }
  void combine(Date date) { combine(static_cast<std::int64_t>(date.time_since_epoch().count())); }

  // FNV-1a state finished with a splitmix64 avalanche.
  std::size_t finalize() const {
    std::uint64_t z = state_ + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(z ^ (z >> 31));
  }

 private:
  void mixByte(std::uint8_t byte) {
    state_ ^= byte;
    state_ *= 0x100000001b3ULL;
  }
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

}  // namespace zarn
