/*
 * Maintains a held telemetry snapshot: it sums totals over the torrents, trims rate histories and
 * merges new readings in. A whole reading replaces the held snapshot when they differ. A partial
 * one is first checked against the held list, then its rows are shared in, and last the
 * engine-wide fields are compared and moved.
 */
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
  // Erases from the front, so 61 samples lose the oldest one and 65 lose the oldest five.
  if (history.size() > maxHistorySamples)
    history.erase(history.begin(), history.end() - static_cast<std::ptrdiff_t>(maxHistorySamples));
}

TelemetryReading::Applied TelemetryReading::applyTo(EngineTelemetrySnapshot& held) && {
  if (!snapshot) return Applied::unchanged;
  auto& read = *snapshot;
  if (!partial) {
    if (read == held) return Applied::unchanged;
    held = std::move(read);
    return Applied::changed;
  }
  auto& torrents = held.torrents;
  if (torrents.size() != torrentCount || read.torrents.size() != changedSlots.size()) return Applied::misfit;
  // This pass only checks, so a misfit in the last slot still leaves the held rows untouched.
  for (std::size_t i = 0; i < changedSlots.size(); ++i) {
    const auto slot = changedSlots[i];
    if (slot >= torrents.size() || torrents[slot].id != read.torrents[i].id) return Applied::misfit;
  }
  bool changed = false;
  for (std::size_t i = 0; i < changedSlots.size(); ++i) {
    const auto slot = changedSlots[i];
    if (torrents.sameRow(slot, read.torrents, i) || torrents[slot] == read.torrents[i]) continue;
    // The engine's own row, shared rather than copied.
    torrents.share(slot, read.torrents, i);
    changed = true;
  }
  // The engine-wide fields compared and taken with the torrents set aside.
  TorrentRows list;
  list.swap(torrents);
  // With both lists empty, the comparison sees only the engine-wide fields, and moving the reading
  // over cannot lose the rows waiting in list.
  read.torrents.clear();
  if (!(read == held)) {
    held = std::move(read);
    changed = true;
  }
  held.torrents.swap(list);
  return changed ? Applied::changed : Applied::unchanged;
}

}  // namespace zarn
