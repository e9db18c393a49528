#pragma once

#include "ZarnTorrent/Common/RuntimeEngineActions.h"

namespace zarn::test {

// Answers the RSS check with the items set here and the settings read back with the engine's.
class RSSPageEngineActions final : public SilentEngineActions {
 public:
  RSSCheckReport report;
  TorrentSettings engineSettings = TorrentSettings::defaults();
  void checkRSSFeedsDetailed(Reply<RSSCheckReport> reply) override { reply(report); }
  void currentSettings(Reply<TorrentSettings> reply) override { reply(engineSettings); }
};

}  // namespace zarn::test
