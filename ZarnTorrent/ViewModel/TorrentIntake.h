#pragma once

#include <QObject>

namespace zarn {

class TorrentViewModel;

// Every road by which a torrent enters the program.
class TorrentIntake : public QObject {
  Q_OBJECT

 public:
  explicit TorrentIntake(TorrentViewModel& root);

  // Once per telemetry pass: offers a magnet link the user copied.
  void checkClipboardForMagnet();

 private:
  TorrentViewModel& root_;
};

}  // namespace zarn
