#pragma once

#include <cstdint>

#include "ZarnKit/Foundation/Dates.h"

namespace zarn {

// Whether process `pid` exists: signal 0 reaches it, or is refused with EPERM
// (it runs as another user). Ids of 0 and below name no single process.
bool isSuiteSenderAlive(std::int32_t pid);

// The rule every suite record obeys: written at most `maxAgeSeconds` away from
// `now` in either direction (a NaN limit makes nothing fresh), by a process
// that still exists.
bool isSuiteRecordFresh(Date timestamp, std::int32_t senderPID, Date now, double maxAgeSeconds);

}  // namespace zarn
