/*
 * Parses, prints, steps and checks three-part version numbers, and builds the errors for text or
 * transitions that are refused. Parsing goes through a strict integer reader, one part at a time.
 * The transition check asks bumped() for the one permitted target, so the rule for what a step
 * does is written once, and it then chooses the error that best describes any other target.
 */
#include "ZarnKit/Versioning/ZarnSemVer.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Unicode.h"

namespace zarn {
namespace {

// Reads one version part. A sign is tolerated as long as the value is not below zero: "+3" gives
// 3, "-0" gives 0 and "-3" gives nothing. Leading zeros are accepted, so "007" gives 7.
std::optional<std::int64_t> nonNegativeInteger(std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  std::string_view digits = piece;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars takes a minus sign of its own, so without this check "+-3" would come out as -3
  // once the plus is removed.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number beyond the 64-bit range, such as 9223372036854775808, ends here with an error code
  // rather than a wrapped value.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative && value != 0) return std::nullopt;
  return value;
}

// Whether b − a ≥ 2, without overflow for values read from JSON.
bool twoOrMoreAbove(std::int64_t a, std::int64_t b) {
  // The subtraction is done in 128 bits because the difference of two 64-bit values may not fit in
  // 64.
  return static_cast<__int128>(b) - static_cast<__int128>(a) >= 2;
}

// The largest value stays as it is, since adding one would be signed overflow, which is undefined.
std::int64_t saturatingIncrement(std::int64_t v) {
  return v == std::numeric_limits<std::int64_t>::max() ? v : v + 1;
}

}  // namespace

std::string_view rawValue(ZarnVersionBumpKind kind) {
  switch (kind) {
    case ZarnVersionBumpKind::build: return "build";
    case ZarnVersionBumpKind::patch: return "patch";
    case ZarnVersionBumpKind::minor: return "minor";
    case ZarnVersionBumpKind::major: return "major";
  }
  // Reached only for a value outside the enumerators.
  return "patch";
}

// Searches through rawValue, so the two directions cannot disagree; the match is case-sensitive. A
// new kind has to be added to this list as well as to the switch.
std::optional<ZarnVersionBumpKind> versionBumpKindFromRawValue(std::string_view raw) {
  for (auto kind : {ZarnVersionBumpKind::build, ZarnVersionBumpKind::patch, ZarnVersionBumpKind::minor,
                    ZarnVersionBumpKind::major})
    if (rawValue(kind) == raw) return kind;
  return std::nullopt;
}

ZarnSemVerError ZarnSemVerError::invalidFormat(std::string text) {
  // The message is put together before the text is moved into the error; the other way round it
  // would quote a moved-from string. The factories below keep the same order.
  ZarnSemVerError e(Kind::invalidFormat, "Invalid SemVer 2.0.0 string: '" + text + "' (expected MAJOR.MINOR.PATCH).");
  e.text_ = std::move(text);
  return e;
}

ZarnSemVerError ZarnSemVerError::downgradeNotAllowed(std::string from, std::string to) {
  ZarnSemVerError e(Kind::downgradeNotAllowed, "Version downgrade blocked: " + from + " -> " + to + ".");
  e.from_ = std::move(from);
  e.to_ = std::move(to);
  return e;
}

ZarnSemVerError ZarnSemVerError::multiStepJumpBlocked(std::string from, std::string to) {
  ZarnSemVerError e(Kind::multiStepJumpBlocked, "Multi-step version jump blocked by Halvorn policy: " + from + " -> " +
                                                    to + ". Only +1 increments are permitted.");
  e.from_ = std::move(from);
  e.to_ = std::move(to);
  return e;
}

ZarnSemVerError ZarnSemVerError::unexpectedBumpKind(ZarnVersionBumpKind expected, std::string from, std::string to) {
  ZarnSemVerError e(Kind::unexpectedBumpKind, "Transition " + from + " -> " + to + " does not match requested '" +
                                                  std::string(rawValue(expected)) + "' bump.");
  e.from_ = std::move(from);
  e.to_ = std::move(to);
  e.expected_ = expected;
  return e;
}

ZarnSemVer::ZarnSemVer(std::int64_t major, std::int64_t minor, std::int64_t patch)
    : major{std::max<std::int64_t>(major, 0)},  // braces: glibc's major()/minor() macros may be in scope
      minor{std::max<std::int64_t>(minor, 0)},
      patch{std::max<std::int64_t>(patch, 0)} {}

std::optional<ZarnSemVer> ZarnSemVer::parsing(std::string_view raw) {
  std::string text = trimWhitespaceAndNewlines(raw);
  // The prefix is removed before any view of the text is taken, since erasing shifts the
  // characters. Only one is dropped, so "vv1.2.3" fails at its first part.
  if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.erase(0, 1);
  std::vector<std::int64_t> parts;
  std::string_view rest = text;
  for (;;) {
    auto dot = rest.find('.');
    // With no dot left, the position is npos and the piece is the whole remainder. Empty pieces
    // are refused, which rules out "1..3" and "1.2.3.".
    auto value = nonNegativeInteger(rest.substr(0, dot));
    if (!value) return std::nullopt;
    parts.push_back(*value);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() != 3) return std::nullopt;
  return ZarnSemVer(parts[0], parts[1], parts[2]);
}

ZarnSemVer ZarnSemVer::parse(std::string_view text) {
  if (auto version = parsing(text)) return *version;
  // The error quotes the text as it was passed in, before trimming.
  throw ZarnSemVerError::invalidFormat(std::string(text));
}

// The parts below the raised one restart at 0: 1.4.9 becomes 1.5.0 for minor and 2.0.0 for major.
// A build step leaves the version alone.
ZarnSemVer ZarnSemVer::bumped(ZarnVersionBumpKind kind) const {
  switch (kind) {
    case ZarnVersionBumpKind::build: return *this;
    case ZarnVersionBumpKind::patch: return {major, minor, saturatingIncrement(patch)};
    case ZarnVersionBumpKind::minor: return {major, saturatingIncrement(minor), 0};
    case ZarnVersionBumpKind::major: return {saturatingIncrement(major), 0, 0};
  }
  return *this;
}

// The order of the tests decides the error. From 1.2.3 with patch requested, 1.2.2 is a downgrade,
// 1.2.4 passes, 1.2.5 is a multi-step jump and 1.3.0 is an unexpected kind. With build requested,
// only an unchanged version passes.
void ZarnSemVer::validateTransition(const ZarnSemVer& from, const ZarnSemVer& to, ZarnVersionBumpKind kind) {
  if (to < from) throw ZarnSemVerError::downgradeNotAllowed(from.description(), to.description());
  if (to == from.bumped(kind)) return;
  // A lower part is compared only when the parts above it are equal; from 1.2.3 to 2.7.0 the minor
  // numbers say nothing about the size of the step.
  if (twoOrMoreAbove(from.major, to.major) || (to.major == from.major && twoOrMoreAbove(from.minor, to.minor)) ||
      (to.major == from.major && to.minor == from.minor && twoOrMoreAbove(from.patch, to.patch)))
    throw ZarnSemVerError::multiStepJumpBlocked(from.description(), to.description());
  throw ZarnSemVerError::unexpectedBumpKind(kind, from.description(), to.description());
}

std::string ZarnSemVer::description() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

Json ZarnSemVer::toJSON() const { return Json{{"major", major}, {"minor", minor}, {"patch", patch}}; }

ZarnSemVer ZarnSemVer::fromJSON(const Json& json) {
  ZarnSemVer v;
  v.major = json::required<std::int64_t>(json, "major");
  v.minor = json::required<std::int64_t>(json, "minor");
  v.patch = json::required<std::int64_t>(json, "patch");
  return v;
}

}  // namespace zarn
