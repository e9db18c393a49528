#pragma once

#include <memory>

#include "ZarnTorrent/Common/FedEngineClient.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrent/Common/ViewClock.h"

namespace zarn::bench {

// A view model's services over a fed engine: a visible window, a manual clock, no watchers.
inline TorrentViewModelServices fedServices(std::shared_ptr<FedEngineClient> engine) {
  TorrentViewModelServices services;
  services.engine = std::move(engine);
  services.clock = std::make_shared<ManualViewClock>();
  services.windowVisible = [] { return true; };
  services.observeDataChanges = false;
  services.observeWake = false;
  return services;
}

}  // namespace zarn::bench
