#pragma once

#include <chrono>
#include <string>

#include "ZarnKit/Foundation/FileDescriptor.h"

namespace zarn {

// Asks logind on the system bus for an inhibitor lock; the lock lasts as long as
// the returned descriptor stays open. No system bus or no logind: an empty
// descriptor at once (nothing is held, nothing fails).
struct SleepInhibitor {
  struct Request {
    std::string what = "sleep:idle";
    std::string who = "ZarnTorrent";
    std::string why = "ZarnTorrent active BitTorrent transfer";
    std::string mode = "block";
  };

  // A stuck logind must not hold the caller long.
  static FileDescriptor acquire(const Request& request,
                                std::chrono::microseconds callTimeout = std::chrono::seconds(2));
};

}  // namespace zarn
