#pragma once

namespace zarn {

class TorrentViewModel;

// Makes each feature's model as a child of the root, where the feature's views and
// presenters find it (TorrentViewModel::feature). Once, right after the root is made.
void makeFeatureModels(TorrentViewModel& root);

}  // namespace zarn
