/*
 * Declares a version value of three numbers, the kinds of step between two versions, and one error
 * type for both unreadable text and refused transitions. Ordering, equality and hashing all rest
 * on the same three fields, so versions can be sorted and can key both ordered and unordered
 * containers. Text can be read with an optional result or with an exception.
 */
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

enum class ZarnVersionBumpKind { build, patch, minor, major };
std::string_view rawValue(ZarnVersionBumpKind kind);
std::optional<ZarnVersionBumpKind> versionBumpKindFromRawValue(std::string_view raw);

// Built through the four factories, as the constructor is private. Each fills only the fields its
// kind concerns and leaves the others empty, so check kind() before reading them.
class ZarnSemVerError : public std::runtime_error {
 public:
  enum class Kind { invalidFormat, downgradeNotAllowed, multiStepJumpBlocked, unexpectedBumpKind };

  static ZarnSemVerError invalidFormat(std::string text);
  static ZarnSemVerError downgradeNotAllowed(std::string from, std::string to);
  static ZarnSemVerError multiStepJumpBlocked(std::string from, std::string to);
  static ZarnSemVerError unexpectedBumpKind(ZarnVersionBumpKind expected, std::string from, std::string to);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& text() const { return text_; }  // the unparsable text
  [[nodiscard]] const std::string& from() const { return from_; }
  [[nodiscard]] const std::string& to() const { return to_; }
  [[nodiscard]] std::optional<ZarnVersionBumpKind> expected() const { return expected_; }
  // The message is not compared; it is derived from the fields that are.
  friend bool operator==(const ZarnSemVerError& a, const ZarnSemVerError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_ && a.from_ == b.from_ && a.to_ == b.to_ &&
           a.expected_ == b.expected_;
  }

 private:
  ZarnSemVerError(Kind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
  Kind kind_;
  std::string text_, from_, to_;
  // Set only for unexpectedBumpKind.
  std::optional<ZarnVersionBumpKind> expected_;
};

// MAJOR.MINOR.PATCH, ordered field by field.
struct ZarnSemVer {
  // The declaration order is the comparison order, so moving these fields would change how
  // versions sort. They compare as numbers: 1.10.0 is above 1.9.9.
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;

  ZarnSemVer() = default;
  // Negative parts become 0.
  ZarnSemVer(std::int64_t major, std::int64_t minor, std::int64_t patch);

  // Accepts one leading "v"/"V" and surrounding white space; nothing else beyond three numbers.
  static std::optional<ZarnSemVer> parsing(std::string_view text);
  static ZarnSemVer parse(std::string_view text);  // throws ZarnSemVerError::invalidFormat

  [[nodiscard]] ZarnSemVer bumped(ZarnVersionBumpKind kind) const;
  // Allows only a single step of the requested kind; throws ZarnSemVerError otherwise.
  static void validateTransition(const ZarnSemVer& from, const ZarnSemVer& to, ZarnVersionBumpKind kind);

  [[nodiscard]] std::string description() const;
  [[nodiscard]] Json toJSON() const;
  static ZarnSemVer fromJSON(const Json& json);  // throws JSONDecodeError

  // Defaulting this also provides ==, which validateTransition uses along with <.
  friend auto operator<=>(const ZarnSemVer&, const ZarnSemVer&) = default;
};

}  // namespace zarn

// Multiplying by 31 between fields makes their positions count. Where std::hash returns the
// integer itself, as in libstdc++, 1.2.3 gives (1 * 31 + 2) * 31 + 3 = 1026. A field added to the
// comparison may be left out here, but one hashed must also be compared.
template <>
struct std::hash<zarn::ZarnSemVer> {
  std::size_t operator()(const zarn::ZarnSemVer& v) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(v.major);
    h = h * 31 + std::hash<std::int64_t>{}(v.minor);
    return h * 31 + std::hash<std::int64_t>{}(v.patch);
  }
};
