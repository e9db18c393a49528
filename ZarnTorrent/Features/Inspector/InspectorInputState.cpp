/*
 * Holds the inspector's typed texts and its file filter, and signals each change to whatever is
 * bound to them. A setter given the current value returns before emitting, which keeps a two-way
 * binding from echoing.
 */
#include "ZarnTorrent/Features/Inspector/InspectorInputState.h"

namespace zarn {

void InspectorInputState::setNewTrackerURL(const QString& text) {
  if (newTrackerURL_ == text) return;
  newTrackerURL_ = text;
  emit newTrackerURLChanged();
}

void InspectorInputState::setManualPeerEndpoint(const QString& text) {
  if (manualPeerEndpoint_ == text) return;
  manualPeerEndpoint_ = text;
  emit manualPeerEndpointChanged();
}

void InspectorInputState::setFileSearchQuery(const QString& text) {
  if (fileSearchQuery_ == text) return;
  fileSearchQuery_ = text;
  emit fileSearchQueryChanged();
}

void InspectorInputState::setShowOnlyRemainingFiles(bool remainingOnly) {
  if (showOnlyRemainingFiles_ == remainingOnly) return;
  showOnlyRemainingFiles_ = remainingOnly;
  emit showOnlyRemainingFilesChanged();
}

QString InspectorInputState::takeManualPeerEndpoint() {
  // Copied before the setter empties the member; clearing through the setter also notifies the
  // bound field.
  QString text = manualPeerEndpoint_;
  setManualPeerEndpoint({});
  return text;
}

QString InspectorInputState::takeNewTrackerURL() {
  QString text = newTrackerURL_;
  setNewTrackerURL({});
  return text;
}

}  // namespace zarn
