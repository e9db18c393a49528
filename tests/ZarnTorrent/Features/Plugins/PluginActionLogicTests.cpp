// The plug-in actions' feedback, toasts and labels, in both languages.

#include <gtest/gtest.h>

#include "ZarnTorrent/Features/Plugins/PluginActionLogic.h"
#include "tests/ZarnTorrent/Common/ActionLogicTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace action_logic_test;

TEST(PluginFeedback, RescanInstallsLabelsAndVPN) {
  const auto running = PluginActionLogic::rescanRunning(tr);
  EXPECT_EQ(running.headline, "Eklenti klasörü taranıyor ve SHA-256 manifestleri doğrulanıyor…");
  // The step ids are fixed keys, the same in each language; only the labels are translated.
  EXPECT_EQ(stepIDs(running), (std::vector<std::string>{"scan", "sync"}));
  // The numbers are the external count, the total and the milliseconds: 0 gives "0 external", 9
  // gives "9 total", and 4 becomes the duration of the first step. With no external plug-in the
  // tone is unchanged, not success.
  const auto zero = PluginActionLogic::rescanFinished(0, 9, 4, now, en);
  EXPECT_EQ(zero.tone, Tone::unchanged);
  EXPECT_EQ(zero.headline, "Plugins folder scanned — 0 external plugins installed");
  EXPECT_EQ(zero.steps[0].label, "0 external");
  EXPECT_EQ(zero.steps[0].durationMs, 4);
  EXPECT_EQ(zero.steps[1].label, "9 total");
  const auto two = PluginActionLogic::rescanFinished(2, 11, 4, now, tr);
  EXPECT_EQ(two.tone, Tone::success);
  EXPECT_EQ(two.headline, "2 harici eklenti yenilendi — tüm manifestler güncel");
  EXPECT_EQ(two.steps[0].label, "2 harici");
  EXPECT_EQ(two.steps[1].label, "11 toplam");
  EXPECT_EQ(PluginActionLogic::rescanToast(0, en), "Loaded 0 external plugin(s)");

  using O = PluginActionLogic::InstallOutcome;
  // The first flag says that the script still needs approval, the second that an older copy was
  // replaced. The update flag picks between "Updated" and "installed".
  EXPECT_EQ(PluginActionLogic::localInstallToast(O{false, true, "Hook", "1.2"}, en), "Updated plugin: Hook v1.2");
  EXPECT_EQ(PluginActionLogic::localInstallToast(O{false, false, "Hook", "1.2"}, tr), "Eklenti kuruldu: Hook v1.2");
  // Approval goes before the update flag: both are set here, and the toast asks for trust without
  // mentioning the update or the version.
  EXPECT_EQ(PluginActionLogic::localInstallToast(O{true, true, "Hook", "1.2"}, en),
            "Installed 'Hook' — click 'Approve & Trust' to run its script");
  // The remote text ignores the update flag and says "Installed" where the local toast for the
  // same outcome says "Updated".
  EXPECT_EQ(PluginActionLogic::remoteInstallMessage(O{false, true, "Hook", "1.2"}, en), "Installed 'Hook' v1.2");
  EXPECT_EQ(PluginActionLogic::remoteInstallMessage(O{false, true, "Hook", "1.2"}, tr), "'Hook' v1.2 kuruldu");
  EXPECT_EQ(PluginActionLogic::remoteInstallMessage(O{true, false, "Hook", "1.2"}, tr),
            "'Hook' kuruldu — etkinleştirmeden önce betiği onaylayın.");
  EXPECT_EQ(PluginActionLogic::exportFileName("my-hook", "2.0"), "my-hook-v2.0.zarnplugin");
  // The version is the manifest's own text: a "/" in it names no subfolder.
  EXPECT_EQ(PluginActionLogic::exportFileName("my-hook", "1/2"), "my-hook-v1_2.zarnplugin");

  EXPECT_EQ(PluginActionLogic::permissionLabel(PluginPermission::execute, tr), "Betik Çalıştır");
  EXPECT_EQ(PluginActionLogic::permissionLabel(PluginPermission::proxy, tr), "Proxy");
  EXPECT_EQ(PluginActionLogic::permissionLabel(PluginPermission::trackers, tr), "İzleyici");
  EXPECT_EQ(PluginActionLogic::templateLabel(PluginTemplateKind::jsonAPISearch, tr),
            "Kodsuz JSON API Arama Eklentisi");
  EXPECT_EQ(PluginActionLogic::templateLabel(PluginTemplateKind::proxyPreset, en), "Custom SOCKS5 Proxy Preset");
  EXPECT_EQ(PluginActionLogic::categoryLabel(TorrentPluginCategory::tracker, en), "Trackers");
  EXPECT_EQ(PluginActionLogic::categoryLabel(TorrentPluginCategory::vpn, tr), "VPN");

  // The first flag is the wanted state, the second whether the toggle worked. Turning on is only
  // reported as connecting, turning off as done.
  EXPECT_EQ(PluginActionLogic::vpnToggleToast("Work", true, true, en), "Connecting VPN 'Work'…");
  EXPECT_EQ(PluginActionLogic::vpnToggleToast("Work", false, true, tr), "'Work' VPN kesildi");
  // A failed toggle gives one text, and the name is shown as it is, even when it is a blank.
  EXPECT_EQ(PluginActionLogic::vpnToggleToast(" ", true, false, en), "Unable to toggle VPN ' '");
}

TEST(PluginFeedback, ExitIPCheck) {
  // The empty snapshot has no proxy label, no bound interface and no exit IP, so each text below
  // shows its fallback.
  EngineTelemetrySnapshot direct = EngineTelemetrySnapshot::empty;
  EXPECT_EQ(PluginActionLogic::exitIPRunning(direct, en).headline, "Probing public Exit IP via Direct Connection…");
  EXPECT_EQ(PluginActionLogic::exitIPRunning(direct, tr).headline,
            "Doğrudan Bağlantı üzerinden genel Çıkış IP adresi sorgulanıyor…");
  const auto failed = PluginActionLogic::exitIPFinished({false, "No active VPN", std::nullopt}, direct, 9, now, tr);
  EXPECT_EQ(failed.tone, Tone::error);
  // The result's own message becomes the headline untranslated, though the language here is
  // Turkish.
  EXPECT_EQ(failed.headline, "No active VPN");
  EXPECT_EQ(failed.detail, "Rota: Doğrudan · Kilitli VPN: Yok");
  // With no address detected, the step is called just "IP".
  EXPECT_EQ(failed.steps[0].label, "IP");
  EXPECT_EQ(failed.steps[0].state, State::failed);
  EXPECT_EQ(failed.steps[0].durationMs, 9);
  EXPECT_EQ(failed.steps[1].label, "Kilitsiz");
  // Having no bound VPN is a normal state, so this step is done even though the check itself
  // failed.
  EXPECT_EQ(failed.steps[1].state, State::done);
  auto bound = direct;
  bound.activeProxyLabel = "Socks Box";
  bound.vpnBoundInterface = "wg0";
  // Bound but offline: the check below still succeeds, and only the VPN step turns into a warning.
  bound.vpnInterfaceOnline = false;
  bound.detectedExitIP = "203.0.113.7";
  EXPECT_EQ(PluginActionLogic::exitIPRunning(bound, en).headline, "Probing public Exit IP via Socks Box…");
  const auto ok = PluginActionLogic::exitIPFinished({true, "Connected", 5}, bound, 9, now, en);
  EXPECT_EQ(ok.tone, Tone::success);
  EXPECT_EQ(ok.detail, "Route: Socks Box · Bound VPN: wg0");
  EXPECT_EQ(ok.steps[0].label, "203.0.113.7");
  EXPECT_EQ(ok.steps[1].label, "wg0");
  EXPECT_EQ(ok.steps[1].state, State::warning);
}

}  // namespace
}  // namespace zarn
