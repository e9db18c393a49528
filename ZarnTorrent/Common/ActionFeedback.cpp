/*
 * Formats a duration as short text for display.
 */
#include "ZarnTorrent/Common/ActionFeedback.h"

#include <cstdio>

namespace zarn {

std::string ActionFeedbackSnapshot::formattedDuration(std::int64_t milliseconds) {
  if (milliseconds <= 999) return std::to_string(milliseconds) + " ms";
  char text[48];
  // There is no minutes form: 3600000 gives "3600.0 s".
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(milliseconds) / 1000.0);
  return text;
}

}  // namespace zarn
