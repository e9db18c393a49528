/*
 * Turns the settings page's actions into background work and its answers into state and signals
 * the page can bind to. Questions to the desktop go through offQt, while engine calls are followed
 * by a telemetry refresh before their outcome is reported. Outcomes become feedback snapshots
 * stored by publishFeedback, usually with a toast of the same headline. Interface scans may
 * overlap and are ordered by number, whereas the autostart entry and the port probe admit one run
 * at a time through a flag. The settings themselves are not kept here: they are copied from root_,
 * changed and saved back through it.
 */
#include "ZarnTorrent/Features/Settings/TorrentSettingsModel.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/System/ZarnLaunchAtLogin.h"
#include "ZarnTorrent/Common/ActionFeedbackValue.h"
#include "ZarnTorrent/Common/QtThreadCheck.h"
#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnTorrent/Common/EngineGateway.h"
#include "ZarnTorrent/Common/TorrentViewModel.h"
#include "ZarnTorrentCore/Engine/ProgramServices.h"

namespace zarn {

// The root is both QObject parent and stored reference, so the model must not outlive it. Its
// engine is already used in this constructor.
TorrentSettingsModel::TorrentSettingsModel(TorrentViewModel& root)
    : QObject(&root), root_(root) {
  // Nothing is wanted yet, so this first pass only reads the autostart entry and writes nothing.
  syncLaunchAtLogin();
  connect(&root_, &TorrentViewModel::settingsChanged, this, &TorrentSettingsModel::settingsChanged);
  // A network change rescans silently; only a scan asked for with showFeedback sets the banner.
  connect(&root_, &TorrentViewModel::networkChanged, this, [this] { refreshNetworkInterfaces(false); });
}

TorrentSettingsModel::~TorrentSettingsModel() = default;

// MARK: - Settings

bool TorrentSettingsModel::updateSetting(const QString& key, const QVariant& value) {
  // Works on a JSON copy of all the settings, so one field can be replaced by its key while the
  // others keep their values.
  Json json = root_.settings();
  // The value crosses from Qt's JSON to the settings' own JSON type as text, wrapped in an object
  // with this single key.
  const auto encoded = QJsonDocument(QJsonObject{{key, QJsonValue::fromVariant(value)}}).toJson(QJsonDocument::Compact);
  try {
    const auto field = parseJSON(encoded.toStdString());
    for (const auto& [name, v] : field.items()) {
      // A null, which an invalid QVariant also becomes, removes the key instead of storing null.
      if (v.is_null()) json.erase(name);
      else json[name] = v;
    }
    // The conversion back to TorrentSettings comes before the save, so a value of the wrong type
    // throws while the stored settings are still untouched.
    root_.saveSettings(json.get<TorrentSettings>());
    return true;
  } catch (const std::exception&) {
    return false;  // a value the settings cannot hold changes nothing
  }
}

// Only records and announces the state; the autostart entry itself is written through
// requestLaunchAtLogin.
void TorrentSettingsModel::setLaunchAtLogin(bool enabled) {
  requireOwnThread(this, "launchAtLogin");
  if (enabled == launchAtLogin_) return;
  launchAtLogin_ = enabled;
  emit launchAtLoginChanged();
}

// Just the latest wish is kept. With a look already out, on, off, on leaves a single pending "on",
// and the "off" between is never written.
void TorrentSettingsModel::requestLaunchAtLogin(bool enabled) {
  wantedLaunchAtLogin_ = enabled;
  syncLaunchAtLogin();
}

// One look at the autostart entry at a time, so a quick on and off lands in the order
// clicked; a switch flipped meanwhile is written once the look before it is done.
void TorrentSettingsModel::syncLaunchAtLogin() {
  if (syncingLaunchAtLogin_) return;
  syncingLaunchAtLogin_ = true;
  // Taking the wish out here lets the callback tell a new click, made while this look is out, from
  // the one being written now.
  const auto wanted = std::exchange(wantedLaunchAtLogin_, std::nullopt);
  const auto done = [this, wrote = wanted.has_value()](std::optional<bool> enabled) {
    // Cleared before the follow-up call below, which would otherwise return at the guard. Example:
    // "on" is being written when the user clicks "off"; the answer true is shown first, then the
    // second pass writes false.
    syncingLaunchAtLogin_ = false;
    // A refused write shows the switch as the desktop has it, even when nothing changed.
    if (enabled && *enabled != launchAtLogin_) setLaunchAtLogin(*enabled);
    else if (wrote) emit launchAtLoginChanged();
    // Reached after a failed look too, so a waiting click is not lost.
    if (wantedLaunchAtLogin_) syncLaunchAtLogin();
  };
  root_.engine()
      .offQt(this,
             [wanted] {
               // The worker captures only the wish, not the model, so it touches no members off
               // the Qt thread. A successful write is taken as the answer; a refused one, or no
               // wish at all, falls through to reading the entry.
               if (wanted && ZarnLaunchAtLogin::setEnabled(*wanted)) return *wanted;
               return ZarnLaunchAtLogin::isEnabled();
             })
      .then([done](bool enabled) { done(enabled); }, [done](const std::string&) { done(std::nullopt); });
}

// MARK: - Feedback

void TorrentSettingsModel::publishFeedback(std::optional<ActionFeedbackSnapshot>& field,
                                           std::optional<ActionFeedbackSnapshot> value) {
  // The three feedback fields share one change signal, so a change to one makes bindings on all
  // three read again. Passing nullopt clears the field.
  requireOwnThread(this, "feedback");
  field = std::move(value);
  emit feedbackChanged();
}

ActionFeedbackValue TorrentSettingsModel::networkInterfacesFeedback() const {
  return ActionFeedbackKinds::toValue(interfacesFeedback_);
}
ActionFeedbackValue TorrentSettingsModel::portMappingFeedback() const {
  return ActionFeedbackKinds::toValue(portMappingFeedback_);
}
ActionFeedbackValue TorrentSettingsModel::blocklistFeedback() const {
  return ActionFeedbackKinds::toValue(blocklistFeedback_);
}

void TorrentSettingsModel::dismissFeedback(Feedback which) {
  switch (which) {
    case Feedback::NetworkInterfaces: publishFeedback(interfacesFeedback_, std::nullopt); return;
    case Feedback::PortMapping: publishFeedback(portMappingFeedback_, std::nullopt); return;
    case Feedback::Blocklist: publishFeedback(blocklistFeedback_, std::nullopt); return;
  }
}

// MARK: - Network interfaces

void TorrentSettingsModel::refreshNetworkInterfaces(bool showFeedback) {
  const auto started = root_.clock().now();
  // The number records the order of starting, which may differ from the order of answering.
  const auto scan = ++interfaceScans_;
  // Counts scans without an answer for isLookingAtTheSystem. Success and failure must each take
  // one off, or the model would look busy for good. A failed scan leaves the list and the banner
  // as they were.
  ++interfaceScansOut_;
  root_.engine()
      .offQt(this,
             [] {
               InterfaceScan found;
               for (const auto& info : ProgramServices::activeNetworkInterfaces()) {
                 found.entries.push_back({info.id, info.name, info.displayLabel()});
                 if (info.isVPN) ++found.vpnTunnels;
               }
               return found;
             })
      .then(
          [this, started, scan, showFeedback](InterfaceScan found) {
            --interfaceScansOut_;
            finishInterfaceScan(scan, std::move(found), started, showFeedback);
          },
          [this](const std::string&) { --interfaceScansOut_; });
}

void TorrentSettingsModel::finishInterfaceScan(std::uint64_t scan, InterfaceScan found, MonoTime started,
                                               bool showFeedback) {
  // Both counts are read before the entries may be moved into interfaces_ below.
  const auto n = std::to_string(found.entries.size());
  const auto k = std::to_string(found.vpnTunnels);
  // A scan that answers after a later one has nothing newer to say.
  if (scan > appliedInterfaceScan_) {
    // Example: scans 1 and 2 are out and 2 answers first, so 2 is applied; when 1 arrives, 1 > 2
    // is false and the list stays. Scan 1 still reports its own counts if feedback was asked for.
    appliedInterfaceScan_ = scan;
    // The comparison covers id, name, label and order, so an identical scan emits no signal.
    if (found.entries != interfaces_) {
      interfaces_ = std::move(found.entries);
      emit networkInterfacesChanged();
    }
  }
  if (!showFeedback) return;
  ActionFeedbackSnapshot feedback;
  feedback.tone = ActionFeedbackTone::unchanged;
  feedback.headline = root_.text("Found " + n + " active interface(s) (" + k + " VPN tunnel)",
                                 n + " aktif ağ arayüzü bulundu (" + k + " VPN tüneli)");
  feedback.durationMs = elapsedMsAtLeastOne(root_.clock().now() - started);
  feedback.completedAt = root_.clock().wallNow();
  // Copied first, because the snapshot is moved away on the next line and the toast still needs
  // its text.
  const auto headline = feedback.headline;
  publishFeedback(interfacesFeedback_, std::move(feedback));
  root_.showToast(headline, false);
}

// MARK: - Port mapping

void TorrentSettingsModel::remapIncomingPortNow() {
  // A second click during a probe is dropped, not queued. The flag stays set until the telemetry
  // refresh after the probe has finished.
  if (isProbingPortMapping_) return;
  isProbingPortMapping_ = true;
  emit isProbingPortMappingChanged();
  const auto& settings = root_.settings();
  // Prefers the port actually listened on. With telemetry at 0 and listenPort at 50000, the
  // headline names :50000.
  const auto port = std::to_string(root_.telemetry().listeningPort != 0 ? root_.telemetry().listeningPort
                                                                         : settings.listenPort);
  ActionFeedbackSnapshot running;
  running.tone = ActionFeedbackTone::running;
  running.headline = root_.text("Probing router port mapping for TCP :" + port + " (NAT-PMP → UPnP IGD)…",
                                "TCP :" + port + " için yönlendirici port eşleme deneniyor (NAT-PMP → UPnP IGD)…");
  // A method switched off in the settings starts as a warning instead of running.
  running.steps = {
      {"natpmp", "1/2 NAT-PMP (RFC 6886)", settings.enableNATPMP ? ActionStepState::running : ActionStepState::warning, {}},
      {"upnp", "2/2 UPnP IGD", settings.enableUPnP ? ActionStepState::running : ActionStepState::warning, {}},
  };
  publishFeedback(portMappingFeedback_, std::move(running));
  // The result is copied into the inner callback, since it is used only after a second
  // asynchronous step.
  root_.engine().call(&TorrentEngineAPI::remapIncomingPortNow).then([this](PortMappingProbeResult result) {
    root_.refreshTelemetryNow([this, result] {
      isProbingPortMapping_ = false;
      emit isProbingPortMappingChanged();
      finishPortMapping(result);
    });
  });
}

// The blocked cases are tested first, with the VPN ahead of the shield, and show a banner without
// a toast.
void TorrentSettingsModel::finishPortMapping(const PortMappingProbeResult& result) {
  ActionFeedbackSnapshot outcome;
  // This duration comes with the probe's result, unlike the other actions, which time themselves
  // with root_'s clock.
  outcome.durationMs = result.durationMs;
  outcome.completedAt = root_.clock().wallNow();
  bool toast = true;
  if (result.blockedByVPN) {
    outcome.tone = ActionFeedbackTone::warning;
    outcome.headline = root_.text("Port mapping skipped — bound VPN interface is offline",
                                  "Port eşleme atlandı — kilitli VPN arayüzü çevrimdışı");
    toast = false;
  } else if (result.blockedByShield) {
    outcome.tone = ActionFeedbackTone::warning;
    outcome.headline = root_.text("Port mapping blocked by Strict Proxy Leak Shield",
                                  "Katı Proxy Sızıntı Kalkanı nedeniyle doğrudan port eşleme kapalı");
    outcome.detail = root_.text(
        "Direct router discovery is disabled while Strict Proxy Shield is active to prevent IP leaks.",
        "IP sızıntısını önlemek için Katı Proxy Kalkanı açıkken doğrudan yönlendirici keşfi devre dışıdır.");
    toast = false;
  } else if (result.success && result.method && result.externalPort) {
    const auto external = std::to_string(*result.externalPort);
    const auto ip = result.externalIP ? " (" + *result.externalIP + ")" : std::string();
    outcome.tone = ActionFeedbackTone::success;
    outcome.headline = root_.text("Mapped external port :" + external + " via " + *result.method + ip,
                                  *result.method + " ile dış port :" + external + " başarıyla eşlendi" + ip);
    // NAT-PMP shows a warning only when another method mapped the port although NAT-PMP was
    // attempted as well.
    const auto natpmp = *result.method == "NAT-PMP" ? ActionStepState::done
                        : result.natPMPAttempted     ? ActionStepState::warning
                                                     : ActionStepState::done;
    outcome.steps = {{"natpmp", "NAT-PMP", natpmp, {}}, {"upnp", "UPnP IGD", ActionStepState::done, {}}};
  } else {
    const auto listening = std::to_string(result.listeningPort);
    outcome.tone = ActionFeedbackTone::warning;
    outcome.headline =
        root_.text("No NAT-PMP / UPnP router response — local TCP listener :" + listening + " remains active",
                   "Yönlendirici NAT-PMP / UPnP yanıtı vermedi — yerel TCP :" + listening + " dinlemesi aktif");
    outcome.detail = root_.text(
        "Outbound downloads still work normally; enable UPnP on your router or forward TCP :" + listening +
            " manually for more incoming peers.",
        "İndirmeler normal çalışmaya devam eder; daha fazla gelen eş bağlantısı için modemde UPnP açabilir veya TCP :" +
            listening + " portunu manuel yönlendirebilirsiniz.");
    // A method that was attempted shows a warning, one that was not attempted shows failed.
    outcome.steps = {
        {"natpmp", "NAT-PMP", result.natPMPAttempted ? ActionStepState::warning : ActionStepState::failed, {}},
        {"upnp", "UPnP IGD", result.upnpAttempted ? ActionStepState::warning : ActionStepState::failed, {}},
    };
  }
  const auto headline = outcome.headline;
  publishFeedback(portMappingFeedback_, std::move(outcome));
  if (toast) root_.showToast(headline, false);
}

// MARK: - Blocklist and bans

void TorrentSettingsModel::importBlocklistFile() {
  emit blocklistPickerRequested(QString::fromStdString(
      root_.text("Select IP Blocklist (.p2p / .txt / CIDR)", "IP Engelleme Listesi Seç (.p2p / .txt / CIDR)")));
}

void TorrentSettingsModel::blocklistFilePicked(const QUrl& url) {
  // An empty or remote URL ends here, before any setting changes.
  if (!url.isLocalFile()) return;
  const auto started = root_.clock().now();
  const std::filesystem::path file(url.toLocalFile().toStdString());
  root_.rememberChosenPath(file);
  auto settings = root_.settings();
  settings.blocklistFilePath = file.string();
  root_.saveSettings(std::move(settings));
  // The rule count is read from telemetry, not returned by the save, so the code waits
  // blocklistSettleDelay (150 ms) and then refreshes. The reported duration runs from the pick and
  // includes this wait.
  root_.clock().after(this, blocklistSettleDelay, [this, started, name = file.filename().string()] {
    root_.refreshTelemetryNow([this, started, name] {
      const auto count = root_.telemetry().blockedIPRulesCount;
      const auto n = std::to_string(count);
      ActionFeedbackSnapshot feedback;
      // Zero rules after the import is a warning, even though the path has been saved.
      feedback.tone = count < 1 ? ActionFeedbackTone::warning : ActionFeedbackTone::success;
      feedback.headline = root_.text("Loaded " + n + " IP range rule(s) from " + name,
                                     name + " dosyasından " + n + " IP engelleme kuralı yüklendi");
      feedback.durationMs = elapsedMsAtLeastOne(root_.clock().now() - started);
      feedback.completedAt = root_.clock().wallNow();
      const auto headline = feedback.headline;
      publishFeedback(blocklistFeedback_, std::move(feedback));
      root_.showToast(headline, false);
    });
  });
}

void TorrentSettingsModel::clearAutoBannedPeers() {
  // Remembered before the call, because the telemetry refreshed afterwards no longer tells how
  // many bans there were. It is the last known count, and the engine is called even when it is 0.
  const auto banned = root_.telemetry().autoBannedPeersCount;
  root_.engine().call(&TorrentEngineAPI::clearAutoBannedPeers).then([this, banned] {
    root_.refreshTelemetryNow([this, banned] {
      const auto c = std::to_string(banned);
      ActionFeedbackSnapshot feedback;
      feedback.tone = banned > 0 ? ActionFeedbackTone::success : ActionFeedbackTone::unchanged;
      feedback.headline = banned > 0 ? root_.text("Cleared " + c + " banned peer IP(s)", c + " yasaklı eş IP adresi temizlendi")
                                     : root_.text("No banned peers to clear", "Temizlenecek yasaklı eş yok");
      feedback.completedAt = root_.clock().wallNow();
      const auto headline = feedback.headline;
      // Shares its field with the blocklist import, so each action's banner replaces the other's.
      publishFeedback(blocklistFeedback_, std::move(feedback));
      root_.showToast(headline, false);
    });
  });
}

}  // namespace zarn
