#include "ZarnTorrentCore/Model/EngineTelemetrySnapshot.h"

namespace zarn {

const EngineTelemetrySnapshot EngineTelemetrySnapshot::empty{};

void EngineTelemetrySnapshot::sumTorrentTotals() {
  totalDownloadSpeedBytesPerSec = 0;
  totalUploadSpeedBytesPerSec = 0;
  totalConnectedPeers = 0;
  for (const auto& torrent : torrents) {
    totalDownloadSpeedBytesPerSec += torrent.downloadSpeedBytesPerSec;
    totalUploadSpeedBytesPerSec += torrent.uploadSpeedBytesPerSec;
    totalConnectedPeers += torrent.connectedPeers;
  }
}

void EngineTelemetrySnapshot::appendHistorySample(std::vector<double>& history, double sample) {
  history.push_back(sample);
  if (history.size() > maxHistorySamples)
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(maxHistorySamples));
}

}  // namespace zarn
