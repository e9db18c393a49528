#pragma once

#include <string>
#include <vector>

#include "ZarnTorrentCore/Model/RemainingTransfersOverview.h"
#include "ZarnTorrentCore/Model/TorrentSnapshot.h"

namespace zarn {

// The launcher tile and the suite's live tile, drawn by the shell; the view model feeds
// it after every refresh and every settings change.
class DockProgressSink {
 public:
  virtual ~DockProgressSink() = default;
  virtual void feed(const TorrentRows& torrents, bool dockEnabled) = 0;
  virtual void renderCurrentSlide(bool force) = 0;
  virtual void syncLiveTile(const RemainingTransfersOverview& overview, bool enabled) = 0;
  virtual void flashCompletion(TorrentCategory category, bool enabled) = 0;
  virtual void tearDown() = 0;
};

// Posts a desktop notification; never blocks the caller and never fails towards it.
class CompletionNotifier {
 public:
  virtual ~CompletionNotifier() = default;
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace zarn
