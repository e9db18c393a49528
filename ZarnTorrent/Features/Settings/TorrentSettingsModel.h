#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrent/Common/ActionFeedbackValue.h"
#include "ZarnTorrentCore/Model/TorrentOperationReports.h"
#include "ZarnTorrentCore/Model/TorrentSettings.h"

namespace zarn {

class TorrentViewModel;

// An active network interface the settings offer to bind to.
struct NetworkInterfaceEntry {
  std::string id;
  std::string name;
  std::string displayLabel;
  friend bool operator==(const NetworkInterfaceEntry&, const NetworkInterfaceEntry&) = default;
};

// The settings page's actions beside the settings it edits: one setting by its stored key,
// interface rescan, port-mapping probe, blocklist import, clearing bans and the start at login.
class TorrentSettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Part of the view model")
  Q_PROPERTY(zarn::ActionFeedbackValue networkInterfacesFeedback READ networkInterfacesFeedback NOTIFY feedbackChanged)
  Q_PROPERTY(zarn::ActionFeedbackValue portMappingFeedback READ portMappingFeedback NOTIFY feedbackChanged)
  Q_PROPERTY(zarn::ActionFeedbackValue blocklistFeedback READ blocklistFeedback NOTIFY feedbackChanged)
  Q_PROPERTY(bool isProbingPortMapping READ isProbingPortMapping NOTIFY isProbingPortMappingChanged)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)

 public:
  static constexpr std::chrono::milliseconds blocklistSettleDelay{150};
  // The actions whose feedback a banner shows.
  enum class Feedback { NetworkInterfaces, PortMapping, Blocklist };
  Q_ENUM(Feedback)

  explicit TorrentSettingsModel(TorrentViewModel& root);
  ~TorrentSettingsModel() override;

  Q_INVOKABLE void refreshNetworkInterfaces(bool showFeedback);
  Q_INVOKABLE void remapIncomingPortNow();
  // Asks the view for the open panel (blocklistPickerRequested); the answer comes back through blocklistFilePicked.
  Q_INVOKABLE void importBlocklistFile();
  Q_INVOKABLE void blocklistFilePicked(const QUrl& url);
  Q_INVOKABLE void clearAutoBannedPeers();
  // One setting from the page, by its stored key.
  Q_INVOKABLE bool updateSetting(const QString& key, const QVariant& value);
  Q_INVOKABLE void dismissFeedback(zarn::TorrentSettingsModel::Feedback which);

  [[nodiscard]] const std::optional<ActionFeedbackSnapshot>& networkInterfacesFeedbackRecord() const {
    return interfacesFeedback_;
  }
  [[nodiscard]] const std::optional<ActionFeedbackSnapshot>& portMappingFeedbackRecord() const {
    return portMappingFeedback_;
  }
  [[nodiscard]] const std::optional<ActionFeedbackSnapshot>& blocklistFeedbackRecord() const {
    return blocklistFeedback_;
  }

  // A look at the interfaces or the autostart entry has not answered yet.
  [[nodiscard]] bool isLookingAtTheSystem() const { return interfaceScansOut_ > 0 || syncingLaunchAtLogin_; }
  // The active interfaces as the last rescan found them.
  [[nodiscard]] const std::vector<NetworkInterfaceEntry>& networkInterfaceList() const { return interfaces_; }
  ActionFeedbackValue networkInterfacesFeedback() const;
  ActionFeedbackValue portMappingFeedback() const;
  ActionFeedbackValue blocklistFeedback() const;
  bool isProbingPortMapping() const { return isProbingPortMapping_; }
  bool launchAtLogin() const { return launchAtLogin_; }
  void setLaunchAtLogin(bool enabled);
  // Writes the autostart entry off the Qt thread; the switch then shows what the desktop
  // reports (launchAtLoginChanged follows every write, a refused one too).
  void requestLaunchAtLogin(bool enabled);

 signals:
  void settingsChanged();
  void networkInterfacesChanged();
  void feedbackChanged();
  void isProbingPortMappingChanged();
  void launchAtLoginChanged();
  void blocklistPickerRequested(const QString& title);

 private:
  // What one look at the interfaces found.
  struct InterfaceScan {
    std::vector<NetworkInterfaceEntry> entries;
    std::size_t vpnTunnels = 0;
  };
  void finishInterfaceScan(std::uint64_t scan, InterfaceScan found, MonoTime started, bool showFeedback);
  void syncLaunchAtLogin();
  void publishFeedback(std::optional<ActionFeedbackSnapshot>& field, std::optional<ActionFeedbackSnapshot> value);
  void finishPortMapping(const PortMappingProbeResult& result);

  TorrentViewModel& root_;
  std::vector<NetworkInterfaceEntry> interfaces_;
  std::optional<ActionFeedbackSnapshot> interfacesFeedback_;
  std::optional<ActionFeedbackSnapshot> portMappingFeedback_;
  std::optional<ActionFeedbackSnapshot> blocklistFeedback_;
  bool isProbingPortMapping_ = false;
  bool launchAtLogin_ = false;
  // The switch as the user last set it, not yet written; and whether a look at the
  // autostart entry is out.
  std::optional<bool> wantedLaunchAtLogin_;
  bool syncingLaunchAtLogin_ = false;
  std::uint64_t interfaceScans_ = 0;
  int interfaceScansOut_ = 0;
  std::uint64_t appliedInterfaceScan_ = 0;
};

}  // namespace zarn
