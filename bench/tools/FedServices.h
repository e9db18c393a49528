#pragma once

#include <memory>

#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/ViewClock.h"
#include "tests/ZarnTorrent/support/FedEngine.h"

namespace zarn::bench {

// A view model's services over a fed engine: a visible window, a manual clock, no watchers.
inline TorrentViewModelServices fedServices(const test::FedEngine& engine) {
  TorrentViewModelServices services;
  services.engine = engine.gateway();
  services.clock = std::make_shared<ManualViewClock>();
  services.windowVisible = [] { return true; };
  services.observeDataChanges = false;
  services.observeWake = false;
  return services;
}

}  // namespace zarn::bench
