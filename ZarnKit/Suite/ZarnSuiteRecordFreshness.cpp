#include "ZarnKit/Suite/ZarnSuiteRecordFreshness.h"

#include <signal.h>

#include <cerrno>
#include <cmath>

namespace zarn {

bool isSuiteSenderAlive(std::int32_t pid) {
  // kill() with 0 or a negative id would probe whole process groups.
  if (pid <= 0) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

bool isSuiteRecordFresh(Date timestamp, std::int32_t senderPID, Date now, double maxAgeSeconds) {
  double distance = std::abs(std::chrono::duration<double>(timestamp - now).count());
  if (!(distance <= maxAgeSeconds)) return false;
  return isSuiteSenderAlive(senderPID);
}

}  // namespace zarn
