#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Suite/ZarnSuiteApp.h"
#include "ZarnKit/Suite/ZarnSuiteCommandKind.h"

namespace zarn {

// One queued command, as the command bus writes it into the target's command
// file: compact JSON, the optional values left out when absent.
struct ZarnSuiteCommandEnvelope {
  // 36-character UUID text, upper case.
  std::string id{};
  Date timestamp{};
  ZarnSuiteApp sourceApp;
  ZarnSuiteApp targetApp;
  ZarnSuiteCommandKind kind;
  // A process the command is about; the bus refuses ids below 2.
  std::optional<std::int32_t> targetPID{};
  std::optional<std::string> targetName{};
  std::optional<std::string> payload{};

  [[nodiscard]] Json encode() const;
  // Extra keys are ignored; anything else amiss (a missing key, a wrong type,
  // an unknown app or kind, a malformed id or date) throws JSONDecodeError.
  static ZarnSuiteCommandEnvelope decode(const Json& json);

  friend bool operator==(const ZarnSuiteCommandEnvelope&, const ZarnSuiteCommandEnvelope&) = default;
};

}  // namespace zarn
