#pragma once

#include <memory>

namespace zarn {

// A value most holders leave at its default, kept apart and made only when first changed:
// a holder that never changes it pays for one pointer. Copies copy the value, and two
// holders are equal when their values are, made or not.
template <class T>
class SeldomValue {
 public:
  SeldomValue() = default;
  SeldomValue(const SeldomValue& other) : value_(copied(other)) {}
  SeldomValue(SeldomValue&&) noexcept = default;
  SeldomValue& operator=(const SeldomValue& other) {
    if (this != &other) value_ = copied(other);
    return *this;
  }
  SeldomValue& operator=(SeldomValue&&) noexcept = default;
  ~SeldomValue() = default;

  // The value, the default one while none is made.
  const T& get() const { return value_ ? *value_ : fallback(); }
  // The value to change, made at the first call.
  T& edit() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }
  bool isMade() const { return value_ != nullptr; }

  friend bool operator==(const SeldomValue& a, const SeldomValue& b) {
    return a.value_ == b.value_ || a.get() == b.get();
  }

 private:
  static std::unique_ptr<T> copied(const SeldomValue& other) {
    return other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
  }
  static const T& fallback() {
    static const T value{};
    return value;
  }

  std::unique_ptr<T> value_;
};

}  // namespace zarn
