/*
 * Offers stateless functions that turn the results of plug-in, VPN and exit-IP actions into
 * toasts, messages and labels or into ActionFeedbackSnapshot values. Language, current time and
 * elapsed time arrive as arguments instead of being read inside, so the caller does the measuring.
 * One InstallOutcome serves both the local and the remote install text.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZarnKit/Localization/ZarnLanguage.h"
#include "ZarnKit/Runtime/Time.h"
#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnTorrentCore/Model/EngineTelemetrySnapshot.h"
#include "ZarnTorrentCore/Model/PluginTestResult.h"
#include "ZarnTorrentCore/Plugins/ExternalPluginManifest.h"
#include "ZarnTorrentCore/Plugins/PluginTemplateKind.h"

// The plug-in, VPN and exit-IP actions' feedback and texts, without Qt.
namespace zarn::PluginActionLogic {

ActionFeedbackSnapshot rescanRunning(ZarnLanguage language);
ActionFeedbackSnapshot rescanFinished(std::int64_t loaded, std::size_t total, std::int64_t elapsedMs, WallTime now,
                                      ZarnLanguage language);
std::string rescanToast(std::int64_t loaded, ZarnLanguage language);

// What the two install texts need to know; a default one describes a fresh install that needs no
// approval.
struct InstallOutcome {
  // Takes precedence over wasUpgrade in localInstallToast.
  bool requiresTrustApproval = false;
  bool wasUpgrade = false;
  std::string name;
  std::string version;
};
std::string localInstallToast(const InstallOutcome& outcome, ZarnLanguage language);
std::string remoteInstallMessage(const InstallOutcome& outcome, ZarnLanguage language);
std::string exportFileName(const std::string& id, const std::string& version);

std::string permissionLabel(PluginPermission permission, ZarnLanguage language);
std::string templateLabel(PluginTemplateKind kind, ZarnLanguage language);
std::string categoryLabel(TorrentPluginCategory category, ZarnLanguage language);

// The system VPN switch's toast.
std::string vpnToggleToast(const std::string& name, bool connect, bool succeeded, ZarnLanguage language);

// Reads just the proxy label from the telemetry; the finished variant also reads the VPN binding
// and the detected address.
ActionFeedbackSnapshot exitIPRunning(const EngineTelemetrySnapshot& telemetry, ZarnLanguage language);
ActionFeedbackSnapshot exitIPFinished(const PluginTestResult& result, const EngineTelemetrySnapshot& telemetry,
                                      std::int64_t elapsedMs, WallTime now, ZarnLanguage language);

}  // namespace zarn::PluginActionLogic
