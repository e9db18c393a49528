/*
 * Reads typed values out of JSON objects and puts optional ones in. Each reader looks its key up
 * through one function that treats null as missing, converts through tryGet, and differs from the
 * others only in what it does when either step fails. tryGet picks its rules at compile time from
 * the target type and calls itself for vector elements.
 */
#pragma once

// The helpers' template bodies, the tail of JSON.h; their declarations come from there
// when this is included on its own.
#include "ZarnKit/Foundation/JSON.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace zarn::json {

// Picks out vectors, so that tryGet can check their elements one by one.
template <typename T>
struct IsVector : std::false_type {};
template <typename U>
struct IsVector<std::vector<U>> : std::true_type {};

// `out` is assigned only on success. bool is tested before the integers because it is an integral
// type too, and would otherwise accept numbers.
template <typename T>
bool tryGet(const Json& value, T& out) {
  if constexpr (std::is_same_v<T, Json>) {
    out = value;
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
  } else if constexpr (std::is_integral_v<T>) {
    // Must come before the signed test, since is_number_integer() is true for unsigned values as
    // well.
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      // Checked before the cast, which would wrap: 300 does not fit a uint8_t and is refused, not
      // read as 44.
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      out = static_cast<T>(v);
      return true;
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) return false;
        if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return false;
      }
      out = static_cast<T>(v);
      return true;
    }
    if (value.is_number_float()) {
      // A whole number written as a double (e.g. 3.0) still decodes as an integer.
      double d = value.get<double>();
      if (!std::isfinite(d) || std::trunc(d) != d) return false;
      // For a 64-bit T the maximum rounds up to a power of two as a double, 2^63 for int64_t. That
      // value no longer fits T, so the upper bound is exclusive.
      if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
          d >= static_cast<double>(std::numeric_limits<T>::max()))
        return false;
      out = static_cast<T>(d);
      return true;
    }
    return false;
  } else if constexpr (std::is_floating_point_v<T>) {
    // Whole numbers are accepted too: 3 reads as 3.0.
    if (!value.is_number()) return false;
    out = value.get<T>();
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) return false;
    // Filled apart from `out`, so one bad element fails the whole array and leaves the caller's
    // value as it was.
    T result;
    result.reserve(value.size());
    for (const auto& element : value) {
      typename T::value_type item{};
      if (!tryGet(element, item)) return false;
      result.push_back(std::move(item));
    }
    out = std::move(result);
    return true;
  } else {
    // Records provide from_json; a failure there is a type mismatch.
    try {
      out = value.get<T>();
      return true;
    } catch (const nlohmann::json::exception&) {
      return false;
    }
  }
}

// The pointer refers into `object` and holds only while that value lives and the entry stays. A
// value that is no object has no keys, so it gives nullptr as well.
inline const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

[[noreturn]] inline void throwMissing(std::string_view key) {
  throw JSONDecodeError("Missing key \"" + std::string(key) + "\"");
}
[[noreturn]] inline void throwMistyped(std::string_view key) {
  throw JSONDecodeError("Wrong type for key \"" + std::string(key) + "\"");
}

template <typename T>
T required(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v) throwMissing(key);
  // T must be default constructible, here and in the other readers.
  T out{};
  if (!tryGet(*v, out)) throwMistyped(key);
  return out;
}

// For an int, {"n": null} gives nullopt, while {"n": "5"} throws.
template <typename T>
std::optional<T> optional(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (!v) return std::nullopt;
  T out{};
  if (!tryGet(*v, out)) throwMistyped(key);
  return out;
}

template <typename T>
T defaulted(const Json& object, std::string_view key, T fallback) {
  const Json* v = find(object, key);
  if (!v) return fallback;
  T out{};
  if (!tryGet(*v, out)) throwMistyped(key);
  return out;
}

// The only reader here that does not throw on a failed tryGet: {"n": "5"} read as an int gives the
// fallback.
template <typename T>
T lenient(const Json& object, std::string_view key, T fallback) {
  const Json* v = find(object, key);
  if (!v) return fallback;
  T out{};
  if (!tryGet(*v, out)) return fallback;
  return out;
}

template <typename T>
void putOptional(Json& object, std::string_view key, const std::optional<T>& value) {
  // An empty optional leaves an entry already under `key` untouched; it does not erase it.
  if (value) object[std::string(key)] = *value;
}

}  // namespace zarn::json
