// Settings and network actions: saves that send the edit and keep the engine's own
// changes, the turtle switch, the port-mapping probe's outcomes, the blocklist import,
// clearing bans, interface rescans and folder picks.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <algorithm>
#include <fstream>
#include <functional>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrent/Common/ActionFeedback.h"
#include "ZarnTorrent/Features/Settings/TorrentSettingsModel.h"
#include "tests/ZarnTorrent/Common/ViewModelTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using Tone = ActionFeedbackTone;
using St = ActionStepState;

// Runs the settings actions of the view model and TorrentSettingsModel against a fake engine and a
// clock moved by hand. An edit is published at once and sent to the engine, whose answer may later
// replace it; longer actions leave a feedback record that a banner shows, often with a toast. Most
// tests therefore act, check the immediate state, let the answers arrive with settle or advance,
// and check again. The helper here reduces a feedback's steps to id and state, so they can be
// compared without labels or durations.
std::vector<std::pair<std::string, St>> steps(const ActionFeedbackSnapshot& s) {
  std::vector<std::pair<std::string, St>> out;
  for (const auto& step : s.steps) out.emplace_back(step.id, step.state);
  return out;
}

// Starts a fresh view model for each test. The temporary home is declared first, so it exists
// before the view model is built and is removed only after it is gone.
class SettingsActionsTest : public ::testing::Test {
 protected:
  void SetUp() override { vm_.start(); }
  TorrentSettingsModel& model() { return *vm_.model->feature<TorrentSettingsModel>(); }
  test::TempHome home_;
  test::FedViewModel vm_;
};

TEST_F(SettingsActionsTest, SaveSendsTheEditAndPublishesTheEnginesCopyUnlessANewerSaveBegan) {
  std::vector<bool> published;
  // Records the switch at each publication, not just the final value, so a brief flip back to "on"
  // would show up.
  QObject::connect(vm_.model.get(), &TorrentViewModel::settingsChanged,
                   [&] { published.push_back(vm_.model->settings().altSpeedEnabled); });
  const auto shown = vm_.model->settings();
  auto first = shown;
  first.altSpeedEnabled = true;
  auto second = first;
  second.altSpeedEnabled = false;
  // Both saves are made before any event runs, so the first answer is still on its way when the
  // second save begins.
  vm_.model->saveSettings(first);
  vm_.model->saveSettings(second);
  EXPECT_FALSE(vm_.model->settings().altSpeedEnabled);  // at once, before the engine
  test::settle();
  // The first answer arrived after the second save began: it never brought "on" back.
  EXPECT_EQ(published, (std::vector<bool>{true, false}));
  ASSERT_EQ(vm_.engine->settingsEdits.size(), 2u);
  // Each edit is a pair of the settings before and after. The second starts from the first edit
  // and not from the original settings, because the model had already published it. From such a
  // pair the engine can tell what the user changed.
  EXPECT_EQ(vm_.engine->settingsEdits[0].first, shown);
  EXPECT_EQ(vm_.engine->settingsEdits[1].first, first);

  // The engine's copy (an interface it bound meanwhile) is what stays published.
  auto engineCopy = second;
  engineCopy.maxActiveDownloads = 9;
  engineCopy.boundNetworkInterface = "wg0";
  // From here the fake answers with its own copy, which differs from the next save only in the
  // bound interface.
  vm_.engine->settingsReply = engineCopy;
  // This save knows nothing of "wg0". Had the model kept its own version after the answer, the
  // engine's interface would be lost.
  auto third = second;
  third.maxActiveDownloads = 9;
  vm_.model->saveSettings(third);
  test::settle();
  EXPECT_EQ(vm_.model->settings().boundNetworkInterface, std::optional<std::string>("wg0"));
}

TEST_F(SettingsActionsTest, TurtleToastsInBothLanguages) {
  vm_.model->toggleAltSpeedMode();
  EXPECT_EQ(vm_.model->toastMessage(), "Turtle Mode (Alt Speed Limits) ON");
  // The toggle takes effect without waiting for the engine, which is why the second one below can
  // turn the mode off straight away.
  EXPECT_TRUE(vm_.model->settings().altSpeedEnabled);
  vm_.model->setLanguage(ZarnLanguage::tr);
  vm_.model->toggleAltSpeedMode();
  EXPECT_EQ(vm_.model->toastMessage(), "Kaplumbağa Modu KAPALI — Tam Hız");
  test::settle();
  // The last edit sent must be the "off" one, so the engine ends in the state the toast announced.
  EXPECT_FALSE(vm_.engine->settingsEdits.back().second.altSpeedEnabled);
}

TEST_F(SettingsActionsTest, UpdateSettingTakesStoredKeysAndRefusesBadValues) {
  EXPECT_TRUE(model().updateSetting("maxActiveDownloads", 7));
  EXPECT_EQ(vm_.model->settings().maxActiveDownloads, 7);
  EXPECT_TRUE(model().updateSetting("boundNetworkInterface", "tun0"));
  EXPECT_EQ(vm_.model->settings().boundNetworkInterface, std::optional<std::string>("tun0"));
  // An invalid QVariant stands for null and clears an optional setting, rather than storing an
  // empty name.
  EXPECT_TRUE(model().updateSetting("boundNetworkInterface", QVariant()));
  EXPECT_FALSE(vm_.model->settings().boundNetworkInterface.has_value());
  // A text that is no number is refused with false, and the 7 stored before stays in place.
  EXPECT_FALSE(model().updateSetting("maxActiveDownloads", "many"));
  EXPECT_EQ(vm_.model->settings().maxActiveDownloads, 7);
  // Shows that the name given to updateSetting is also the key under which the setting is stored
  // as JSON.
  EXPECT_EQ(Json(vm_.model->settings()).at("maxActiveDownloads"), 7);
}

// One probe result the fake returns, with the banner and toast expected from it. natpmpOn is the
// setting before the probe and shapes the running steps; the final steps are judged from the
// result.
struct ProbeCase {
  std::string name;
  bool natpmpOn;
  PortMappingProbeResult result;
  Tone tone;
  std::string headline;
  bool hasDetail;
  std::vector<std::pair<std::string, St>> steps;
  bool toast;
};

TEST(PortMappingProbe, RunsOnceAndReportsEachOutcome) {
  auto result = [](auto edit) {
    PortMappingProbeResult r;
    // This port differs on purpose from the 6881 in the settings. The running headline must name
    // the configured port, and the "no answer" headline the one the result reports.
    r.listeningPort = 51413;
    r.durationMs = 42;
    edit(r);
    return r;
  };
  // A block by the VPN lock or the proxy shield gives a warning with no steps and no toast, as no
  // probe took place. In "upnp after natpmp" both protocols were tried and the method is UPnP, so
  // the NAT-PMP step ends as a warning. The external address appears in the headline only when the
  // result has one.
  const ProbeCase cases[] = {
      {"vpn offline", true, result([](auto& r) { r.blockedByVPN = true; }), Tone::warning,
       "Port mapping skipped — bound VPN interface is offline", false, {}, false},
      {"shield", true, result([](auto& r) { r.blockedByShield = true; }), Tone::warning,
       "Port mapping blocked by Strict Proxy Leak Shield", true, {}, false},
      {"natpmp", true, result([](auto& r) {
         r.success = true, r.method = "NAT-PMP", r.externalPort = 40000, r.externalIP = "203.0.113.9";
         r.natPMPAttempted = true;
       }),
       Tone::success, "Mapped external port :40000 via NAT-PMP (203.0.113.9)", false,
       {{"natpmp", St::done}, {"upnp", St::done}}, true},
      {"upnp after natpmp", true, result([](auto& r) {
         r.success = true, r.method = "UPnP IGD", r.externalPort = 40001, r.natPMPAttempted = r.upnpAttempted = true;
       }),
       Tone::success, "Mapped external port :40001 via UPnP IGD", false,
       {{"natpmp", St::warning}, {"upnp", St::done}}, true},
      {"upnp, natpmp off", false, result([](auto& r) {
         r.success = true, r.method = "UPnP IGD", r.externalPort = 40002, r.upnpAttempted = true;
       }),
       Tone::success, "Mapped external port :40002 via UPnP IGD", false,
       {{"natpmp", St::done}, {"upnp", St::done}}, true},
      {"no answer", false, result([](auto& r) { r.upnpAttempted = true; }), Tone::warning,
       "No NAT-PMP / UPnP router response — local TCP listener :51413 remains active", true,
       {{"natpmp", St::failed}, {"upnp", St::warning}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    test::FedViewModel vm;
    // Settings and the prepared answer go in before start, so the model begins with them.
    vm.engine->settings.enableNATPMP = c.natpmpOn;
    vm.engine->settings.listenPort = 6881;
    vm.engine->portMapping = c.result;
    vm.start();
    auto& model = *vm.model->feature<TorrentSettingsModel>();
    model.remapIncomingPortNow();
    model.remapIncomingPortNow();  // a second click while it runs does nothing
    // The feedback record must exist as soon as the call returns, before any event is processed.
    ASSERT_TRUE(model.portMappingFeedbackRecord());
    // A copy, because the same record is replaced by the outcome once the answer arrives.
    const auto running = *model.portMappingFeedbackRecord();
    EXPECT_EQ(running.tone, Tone::running);
    EXPECT_EQ(running.headline, "Probing router port mapping for TCP :6881 (NAT-PMP → UPnP IGD)…");
    // With NAT-PMP turned off its step starts as a warning, so the banner shows from the outset
    // that only UPnP is being tried.
    EXPECT_EQ(steps(running), (std::vector<std::pair<std::string, St>>{
                                  {"natpmp", c.natpmpOn ? St::running : St::warning}, {"upnp", St::running}}));
    EXPECT_TRUE(model.isProbingPortMapping());
    test::settle();
    EXPECT_FALSE(model.isProbingPortMapping());
    // The engine saw one call for two clicks. The second was ignored, not queued for later.
    EXPECT_EQ(std::count(vm.engine->calls.begin(), vm.engine->calls.end(), "remapIncomingPortNow"), 1);
    const auto outcome = *model.portMappingFeedbackRecord();
    EXPECT_EQ(outcome.tone, c.tone);
    EXPECT_EQ(outcome.headline, c.headline);
    EXPECT_EQ(outcome.detail.has_value(), c.hasDetail);
    EXPECT_EQ(steps(outcome), c.steps);
    EXPECT_EQ(outcome.durationMs, std::optional<std::int64_t>(42));
    EXPECT_TRUE(outcome.completedAt.has_value());
    EXPECT_EQ(vm.model->toastVisible(), c.toast);
    if (c.toast) {
      // When there is a toast, it repeats the banner's headline word for word.
      EXPECT_EQ(vm.model->toastMessage().toStdString(), c.headline);
    }
  }
}

TEST_F(SettingsActionsTest, TurkishProbeTexts) {
  vm_.model->setLanguage(ZarnLanguage::tr);
  vm_.engine->portMapping.success = true;
  vm_.engine->portMapping.method = "NAT-PMP";
  vm_.engine->portMapping.externalPort = 5000;
  model().remapIncomingPortNow();
  test::settle();
  // The result carries no external address here, so the text ends without one.
  EXPECT_EQ(model().portMappingFeedbackRecord()->headline, "NAT-PMP ile dış port :5000 başarıyla eşlendi");
}

// Each banner's dismiss clears its own feedback and no other.
TEST_F(SettingsActionsTest, EachBannerIsDismissedByItsKind) {
  test::TempDir dir;
  std::ofstream(dir / "level1.p2p") << "x";
  using K = TorrentSettingsModel::Feedback;
  // Pairs each kind with a check of its own record. The lambdas read the model anew on every call,
  // so they follow its current state.
  const struct {
    K kind;
    std::function<bool()> shown;
  } banners[] = {
      {K::NetworkInterfaces, [&] { return model().networkInterfacesFeedbackRecord().has_value(); }},
      {K::PortMapping, [&] { return model().portMappingFeedbackRecord().has_value(); }},
      {K::Blocklist, [&] { return model().blocklistFeedbackRecord().has_value(); }},
  };
  // Each round raises all three banners and dismisses one, so a dismiss that cleared too much or
  // the wrong record fails in at least one round.
  for (const auto& dismissed : banners) {
    SCOPED_TRACE(static_cast<int>(dismissed.kind));
    model().refreshNetworkInterfaces(true);
    model().remapIncomingPortNow();
    model().blocklistFilePicked(QUrl::fromLocalFile(QString::fromStdString((dir / "level1.p2p").string())));
    // The blocklist feedback waits for this delay on the stepped clock, which moves only when told
    // to. The other two actions end through processed events instead.
    vm_.advance(TorrentSettingsModel::blocklistSettleDelay);
    // Each action has ended: no later answer brings a banner back.
    ASSERT_TRUE(test::processEventsUntil([&] {
      return !model().isProbingPortMapping() && !model().isLookingAtTheSystem() &&
             std::all_of(std::begin(banners), std::end(banners), [](const auto& b) { return b.shown(); });
    }));
    test::settle();
    model().dismissFeedback(dismissed.kind);
    for (const auto& banner : banners) EXPECT_EQ(banner.shown(), banner.kind != dismissed.kind);
    // Clears the remaining banners, so the next round cannot pass on records left over from this
    // one.
    for (const auto& banner : banners) model().dismissFeedback(banner.kind);
  }
}

TEST_F(SettingsActionsTest, BlocklistImportAndBanClearing) {
  test::TempDir dir;
  const auto file = dir / "level1.p2p";
  std::ofstream(file) << "x";
  model().blocklistFilePicked(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  // The path is stored at once; only the report on the loaded rules waits.
  EXPECT_EQ(vm_.model->settings().blocklistFilePath, std::optional<std::string>(file.string()));
  // Checks both sides of the delay: nothing at 149 ms, feedback at 150. The recorded duration is
  // that same 150 ms.
  vm_.advance(149ms);
  EXPECT_FALSE(model().blocklistFeedbackRecord());
  vm_.advance(1ms);
  ASSERT_TRUE(model().blocklistFeedbackRecord());
  auto feedback = *model().blocklistFeedbackRecord();
  EXPECT_EQ(feedback.tone, Tone::warning);  // no rules
  EXPECT_EQ(feedback.headline, "Loaded 0 IP range rule(s) from level1.p2p");
  EXPECT_EQ(feedback.durationMs, std::optional<std::int64_t>(150));
  EXPECT_EQ(vm_.model->toastMessage(), "Loaded 0 IP range rule(s) from level1.p2p");
  // Zero rules make the banner a warning, but the import itself did not fail, so the toast is a
  // normal one.
  EXPECT_FALSE(vm_.model->toastIsError());

  // The rule count in the feedback comes from the engine's telemetry, not from reading the file.
  // The same file now reports 12 rules and turns into a success.
  vm_.engine->telemetry.blockedIPRulesCount = 12;
  vm_.model->setLanguage(ZarnLanguage::tr);
  model().blocklistFilePicked(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  vm_.advance(150ms);
  EXPECT_EQ(model().blocklistFeedbackRecord()->tone, Tone::success);
  EXPECT_EQ(model().blocklistFeedbackRecord()->headline, "level1.p2p dosyasından 12 IP engelleme kuralı yüklendi");

  // Bans: counted before clearing; the engine is asked either way.
  model().clearAutoBannedPeers();
  test::settle();
  // Clearing bans reports through the blocklist's record and so replaces the import's feedback.
  // With no bans counted the tone is unchanged.
  EXPECT_EQ(model().blocklistFeedbackRecord()->tone, Tone::unchanged);
  EXPECT_EQ(model().blocklistFeedbackRecord()->headline, "Temizlenecek yasaklı eş yok");
  vm_.engine->telemetry.autoBannedPeersCount = 4;
  vm_.advance(6000ms);
  vm_.model->setLanguage(ZarnLanguage::en);
  model().clearAutoBannedPeers();
  test::settle();
  EXPECT_EQ(model().blocklistFeedbackRecord()->tone, Tone::success);
  EXPECT_EQ(model().blocklistFeedbackRecord()->headline, "Cleared 4 banned peer IP(s)");
  // Unlike the import, this action reports no duration.
  EXPECT_FALSE(model().blocklistFeedbackRecord()->durationMs.has_value());
  // Two calls for two clicks, including the one with nothing to clear: the count only picks the
  // wording and does not hold the call back.
  EXPECT_EQ(std::count(vm_.engine->calls.begin(), vm_.engine->calls.end(), "clearAutoBannedPeers"), 2);
}

TEST_F(SettingsActionsTest, InterfaceRescanAndFolderPicks) {
  QSignalSpy toasts(vm_.model.get(), &TorrentViewModel::toastChanged);
  // The interfaces are listed off the Qt thread.
  const auto answered = [&] { return test::processEventsUntil([&] { return !model().isLookingAtTheSystem(); }); };
  // The argument says whether the user asked for the rescan. A quiet one updates the list but
  // leaves no banner and no toast.
  model().refreshNetworkInterfaces(false);
  ASSERT_TRUE(answered());
  EXPECT_FALSE(model().networkInterfacesFeedbackRecord());
  EXPECT_EQ(toasts.count(), 0);
  model().refreshNetworkInterfaces(true);
  ASSERT_TRUE(answered());
  ASSERT_TRUE(model().networkInterfacesFeedbackRecord());
  const auto feedback = *model().networkInterfacesFeedbackRecord();
  EXPECT_EQ(feedback.tone, Tone::unchanged);
  // No time passes on the stepped clock, so the elapsed time is 0 and the feedback raises it to 1
  // ms.
  EXPECT_EQ(feedback.durationMs, std::optional<std::int64_t>(1));  // the stepped clock did not move
  // The interfaces are those of the machine running the test, so only the fixed parts of the
  // headline are compared. rfind with position 0 matches only at the start of the text.
  EXPECT_EQ(feedback.headline.rfind("Found ", 0), 0u);
  EXPECT_NE(feedback.headline.find(" active interface(s) ("), std::string::npos);
  EXPECT_EQ(vm_.model->toastMessage().toStdString(), feedback.headline);

  test::TempDir dir;
  QSignalSpy asked(vm_.model.get(), &TorrentViewModel::directoryPickerRequested);
  // Starts with a path that no pick can return, so a callback that never ran cannot be mistaken
  // for one that gave a folder or nothing.
  std::optional<std::filesystem::path> chosen = std::filesystem::path("unset");
  // The model only asks for a picker by signal and returns a request number; the answer comes back
  // through directoryPicked with that number.
  const int request = vm_.model->pickDirectory("Pick", [&](auto folder) { chosen = folder; });
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked.at(0).at(1).toString(), "Pick");
  vm_.model->directoryPicked(request, QUrl::fromLocalFile(QString::fromStdString(dir.path().string())));
  EXPECT_EQ(chosen, std::optional<std::filesystem::path>(dir.path()));
  // An answer uses up its request. Were the callback still registered, this empty URL would reset
  // the chosen folder.
  vm_.model->directoryPicked(request, QUrl());  // answered once only
  EXPECT_EQ(chosen, std::optional<std::filesystem::path>(dir.path()));
  const int cancelled = vm_.model->pickDirectory("Pick", [&](auto folder) { chosen = folder; });
  // An empty URL means the user cancelled. The callback still runs, with no folder, so its caller
  // learns that the request has ended.
  vm_.model->directoryPicked(cancelled, QUrl());
  EXPECT_FALSE(chosen.has_value());
}

TEST(ActionFeedbackSnapshot, FormatsDurationsAndComparesEveryField) {
  const struct {
    std::int64_t ms;
    std::string text;
  } cases[] = {{0, "0 ms"}, {999, "999 ms"}, {-5, "-5 ms"}, {1000, "1.0 s"}, {1500, "1.5 s"}, {61234, "61.2 s"},
               {125000, "125.0 s"}};
  for (const auto& c : cases) EXPECT_EQ(ActionFeedbackSnapshot::formattedDuration(c.ms), c.text);
  ActionFeedbackSnapshot a;
  a.steps = {{"hash", "Hash", ActionStepState::done, 5}};
  auto b = a;
  EXPECT_EQ(a, b);
  // The difference sits in one step's duration, so this fails if the comparison stops at the outer
  // fields or skips part of a step.
  b.steps[0].durationMs = 6;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zarn
