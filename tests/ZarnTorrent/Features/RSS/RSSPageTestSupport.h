#pragma once

#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "tests/ZarnTorrent/support/FakeEngine.h"

namespace zarn::test {

// Answers the RSS check with the items set here and the settings read back with the engine's.
struct RSSPageEngine {
  RSSCheckReport report;
  TorrentSettings engineSettings = TorrentSettings::defaults();
  void answerOn(FakeEngine& f) {
    f.on(&TorrentEngineAPI::checkRSSFeedsDetailed, [this] { return report; });
  }
  // The settings read back after an action, once the engine has started.
  void answerReadBacksOn(FakeEngine& f) {
    f.on(&TorrentEngineAPI::currentSettings, [this] { return engineSettings; });
  }
};

}  // namespace zarn::test
