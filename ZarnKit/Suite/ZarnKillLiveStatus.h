#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// The process-tool sibling's snapshot, "zarnkill-live.json". Stored as given.
struct ZarnKillLiveStatus {
  Date timestamp{};
  std::int32_t senderPID = 0;
  std::int64_t totalProcessCount = 0;
  std::int64_t unresponsiveCount = 0;
  std::int64_t problematicCount = 0;
  std::vector<std::string> unresponsiveAppNames{};
  std::int64_t memoryLeakCount = 0;
  std::vector<std::int32_t> autoFrozenPIDs{};
  std::optional<std::string> activeFocusProfileName{};
  std::int64_t reclaimedFocusBytes = 0;
  std::int64_t listeningPortCount = 0;

  [[nodiscard]] bool isFresh(Date now, double maxAgeSeconds) const;

  [[nodiscard]] Json encode() const;
  // Strict form; the two lists must be present, empty or not. Throws JSONDecodeError.
  static ZarnKillLiveStatus decode(const Json& json);

  friend bool operator==(const ZarnKillLiveStatus&, const ZarnKillLiveStatus&) = default;
};

}  // namespace zarn
