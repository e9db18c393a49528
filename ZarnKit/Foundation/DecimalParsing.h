#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <type_traits>

namespace zarn {

// A whole text that is an optionally signed ("+" or "-") decimal integer fitting T:
// no spaces, no fraction, no second sign; anything else, overflow included, is nothing.
template <typename T>
std::optional<T> parseDecimalInteger(std::string_view text) {
  static_assert(std::is_integral_v<T>);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  if constexpr (std::is_unsigned_v<T>) {
    if (text.front() == '-') return std::nullopt;
  }
  T value{};
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace zarn
