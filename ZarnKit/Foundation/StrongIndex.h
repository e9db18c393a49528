#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <functional>
#include <ostream>

namespace zarn {

// An index into one kind of table, distinct from indexes into any other kind even
// over the same integer, so a piece index cannot be passed where a file index is
// meant. Built only explicitly; `raw()` hands the integer out where it leaves the
// program's types (a message on the wire, a file, a log line), `slot()` where it
// picks an element of a container indexed by it.
template <typename Tag, std::integral T>
class StrongIndex {
 public:
  using RawType = T;

  constexpr StrongIndex() noexcept = default;
  constexpr explicit StrongIndex(T raw) noexcept : raw_(raw) {}

  [[nodiscard]] constexpr T raw() const noexcept { return raw_; }
  // The index must not be negative.
  [[nodiscard]] constexpr std::size_t slot() const noexcept { return static_cast<std::size_t>(raw_); }

  constexpr StrongIndex& operator++() noexcept {
    ++raw_;
    return *this;
  }
  constexpr StrongIndex operator++(int) noexcept { return StrongIndex(raw_++); }
  constexpr StrongIndex& operator--() noexcept {
    --raw_;
    return *this;
  }
  // Moving by a count stays an index; the distance of two indexes is a count.
  friend constexpr StrongIndex operator+(StrongIndex index, T count) noexcept {
    return StrongIndex(index.raw_ + count);
  }
  friend constexpr StrongIndex operator-(StrongIndex index, T count) noexcept {
    return StrongIndex(index.raw_ - count);
  }
  friend constexpr T operator-(StrongIndex a, StrongIndex b) noexcept { return a.raw_ - b.raw_; }

  friend constexpr bool operator==(StrongIndex, StrongIndex) noexcept = default;
  friend constexpr auto operator<=>(StrongIndex, StrongIndex) noexcept = default;

  friend std::ostream& operator<<(std::ostream& out, StrongIndex index) { return out << index.raw_; }

 private:
  T raw_{};
};

}  // namespace zarn

template <typename Tag, std::integral T>
struct std::hash<zarn::StrongIndex<Tag, T>> {
  std::size_t operator()(zarn::StrongIndex<Tag, T> index) const noexcept { return std::hash<T>{}(index.raw()); }
};
