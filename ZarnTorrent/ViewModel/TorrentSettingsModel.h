#pragma once

#include <QObject>

namespace zarn {

class TorrentViewModel;

// The engine settings as the settings page edits them, and the network actions beside them.
class TorrentSettingsModel : public QObject {
  Q_OBJECT

 public:
  explicit TorrentSettingsModel(TorrentViewModel& root);

  void refreshNetworkInterfaces(bool showFeedback);

 private:
  TorrentViewModel& root_;
};

}  // namespace zarn
