#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/Dates.h"
#include "ZarnKit/Foundation/JSONFwd.h"

namespace zarn {

// The focus-timer sibling's working state, "zarnfocus-live.json". Read in the
// tolerant form: beyond the two leading fields a missing or null key takes its
// default (mode "pomodoro25", 1500 of 1500 s, everything else off or 0).
struct ZarnFocusLiveStatus {
  // Counts are raised to 0, the interval to at least 1 s, the score kept within
  // 0…100, productive seconds that are not 0 or more (NaN included) become 0.
  ZarnFocusLiveStatus(Date timestamp, std::int32_t senderPID, bool isRunning, bool isBreak, std::string sessionModeRaw,
                      std::int64_t remainingSeconds, std::int64_t totalSeconds, std::string currentIntention,
                      std::optional<std::string> activeTaskID, std::optional<std::string> activeTaskTitle,
                      std::optional<std::string> activeProjectName, bool isShieldActive, std::int64_t lockedAppsCount,
                      std::int64_t blockedDomainsCount, bool isStrictMode, bool isAmbientPlaying,
                      std::int64_t focusScorePercent, std::int64_t completedSessionsToday,
                      std::int64_t currentStreakDays, double todayProductiveSeconds, bool isDockedInsideZarnTask);

  Date timestamp;
  std::int32_t senderPID;
  bool isRunning;
  bool isBreak;
  std::string sessionModeRaw;
  std::int64_t remainingSeconds;
  std::int64_t totalSeconds;
  std::string currentIntention;
  std::optional<std::string> activeTaskID;
  std::optional<std::string> activeTaskTitle;
  std::optional<std::string> activeProjectName;
  bool isShieldActive;
  std::int64_t lockedAppsCount;
  std::int64_t blockedDomainsCount;
  bool isStrictMode;
  bool isAmbientPlaying;
  std::int64_t focusScorePercent;
  std::int64_t completedSessionsToday;
  std::int64_t currentStreakDays;
  double todayProductiveSeconds;
  bool isDockedInsideZarnTask;

  // The share of the current interval already spent, within 0…1.
  [[nodiscard]] double progress() const;
  [[nodiscard]] bool isFresh(Date now, double maxAgeSeconds) const;

  [[nodiscard]] Json encode() const;
  // Tolerant form, present values clamped. Throws JSONDecodeError.
  static ZarnFocusLiveStatus decode(const Json& json);

  friend bool operator==(const ZarnFocusLiveStatus&, const ZarnFocusLiveStatus&) = default;
};

}  // namespace zarn
