/*
 * Checks the table of suite apps, the search for an app's desktop entry and command-line program,
 * and launching. The install tests build a small file tree in a temporary home and point
 * XDG_DATA_DIRS and PATH into it, so lookups see what each test wrote. The running tests use a
 * private session bus with a stub process that owns the app's name: launch then sends an
 * activation to that process, while with no owner it starts the program from the desktop entry.
 * Effects in other processes arrive later, so the tests poll for them with waitUntil.
 */
#include "ZarnKit/Suite/ZarnSuiteApp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Foundation/Paths.h"
#include "ZarnKit/Platform/ApplicationBusName.h"
#include "ZarnKit/Platform/DesktopEntry.h"
#include "tests/support/SessionBus.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stream is a temporary, closed at the end of its statement, so the text is complete before
// the mode is set or the file is run. Setting the mode explicitly makes it independent of the
// umask.
void writeFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

void writeExecutable(const fs::path& path, const std::string& script = "#!/bin/sh\nexit 0\n") {
  writeFile(path, script, fs::perms(0755));
}

// A file that does not exist reads as empty text, which lets callers poll a file before another
// process has created it.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ZarnSuiteAppTest, TheTorrentRowAndTheNamesFormedFromIt) {
  ZarnSuiteApp app = ZarnSuiteApp::zarnTorrent;
  EXPECT_EQ(app.rawValue(), "ZarnTorrent");
  EXPECT_EQ(app.id(), "ZarnTorrent");
  EXPECT_EQ(app.bundleIdentifier(), "com.halvorn.zarntorrent");
  EXPECT_EQ(app.symbolName(), "arrow.down.circle.fill");
  EXPECT_EQ(app.cliBinaryNames(), (std::vector<std::string>{"zarntorrent-cli", "zarntorrent"}));
}

TEST(ZarnSuiteAppTest, RawValuesMatchExactlyAndRoundTripThroughJSON) {
  ASSERT_EQ(ZarnSuiteApp::allCases().front(), ZarnSuiteApp::zarnTorrent);
  // The bundle identifier is derived from the raw value: "ZarnTorrent" gives
  // "com.halvorn.zarntorrent". A new app has to keep to this, and needs a symbol and at least one
  // command-line name.
  for (auto app : ZarnSuiteApp::allCases()) {
    auto parsed = ZarnSuiteApp::fromRawValue(app.rawValue());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, app);
    EXPECT_EQ(app.bundleIdentifier(), "com.halvorn." + app.lowercasedRawValue());
    EXPECT_FALSE(app.symbolName().empty());
    EXPECT_FALSE(app.cliBinaryNames().empty());
    Json json = app;
    EXPECT_EQ(json, std::string(app.rawValue()));
    EXPECT_EQ(json.get<ZarnSuiteApp>(), app);
  }
  // Matching takes the whole text and respects letter case, so even a trailing space fails.
  // Parsing gives an empty optional where JSON decoding throws.
  for (const char* text : {"zarntorrent", "ZARNTORRENT", "ZarnTorrent ", "", "ZarnNothing"}) {
    EXPECT_FALSE(ZarnSuiteApp::fromRawValue(text)) << text;
    EXPECT_THROW(Json(text).get<ZarnSuiteApp>(), JSONDecodeError) << text;
  }
  EXPECT_EQ(ZarnSuiteApp::fromRawValue("ZarnRAM"), ZarnSuiteApp::zarnRAM);
}

TEST(ZarnSuiteAppTest, TwoSiblingsCarryTheirOwnCommandLineNames) {
  // The order inside each list counts, not just its content: zarnkill lists the bare name first,
  // while zarntorrent and zarnpulse list the "-cli" name first.
  EXPECT_EQ(ZarnSuiteApp(ZarnSuiteApp::zarnKill).cliBinaryNames(),
            (std::vector<std::string>{"zarnkill", "zarnkill-cli"}));
  EXPECT_EQ(ZarnSuiteApp(ZarnSuiteApp::zarnRAM).cliBinaryNames(),
            (std::vector<std::string>{"zram", "zarnram-cli", "zarnram"}));
  EXPECT_EQ(ZarnSuiteApp(ZarnSuiteApp::zarnPulse).cliBinaryNames(),
            (std::vector<std::string>{"zarnpulse-cli", "zarnpulse"}));
}

class ZarnSuiteAppInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The search path becomes <home>/other/share, then a relative entry, then <home>/system/share.
    // The first folder is never created, so finding systemEntry() shows that the search gets past
    // both entries before it. PATH keeps /usr/bin and /bin because the launch script calls mv.
    systemData_ = home_.path() / "system" / "share";
    otherData_ = home_.path() / "other" / "share";
    ::setenv("XDG_DATA_DIRS", (otherData_.string() + ":relative/share:" + systemData_.string()).c_str(), 1);
    ::setenv("PATH", ((home_.path() / "path-bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset before has to be unset again, since an empty value is not the same
    // as an absent one.
    if (savedDataDirs_) ::setenv("XDG_DATA_DIRS", savedDataDirs_->c_str(), 1);
    else ::unsetenv("XDG_DATA_DIRS");
    ::setenv("PATH", savedPath_.c_str(), 1);
  }
  fs::path userEntry() const { return paths::dataHome() / "applications" / "com.halvorn.zarntorrent.desktop"; }
  fs::path systemEntry() const { return systemData_ / "applications" / "com.halvorn.zarntorrent.desktop"; }

  // These initializers run when the fixture is constructed, before SetUp changes the environment,
  // so they hold the values to put back.
  std::optional<std::string> savedDataDirs_ =
      std::getenv("XDG_DATA_DIRS") ? std::optional<std::string>(std::getenv("XDG_DATA_DIRS")) : std::nullopt;
  std::string savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  test::TempHome home_;
  fs::path systemData_, otherData_;
  ZarnSuiteApp app_ = ZarnSuiteApp::zarnTorrent;
};

TEST_F(ZarnSuiteAppInstallTest, TheDataHomeEntryWinsOverTheDataFolders) {
  EXPECT_FALSE(app_.installedURL());
  EXPECT_FALSE(app_.isInstalled());
  writeFile(systemEntry(), "[Desktop Entry]\nExec=/bin/true\n");
  // The system entry is written first and found, then loses to the user entry, so the result
  // follows the order of places and not the time of writing.
  EXPECT_EQ(app_.installedURL(), systemEntry());
  writeFile(userEntry(), "[Desktop Entry]\nExec=/bin/true\n");
  EXPECT_EQ(app_.installedURL(), userEntry());
  EXPECT_TRUE(app_.isInstalled());
  EXPECT_FALSE(ZarnSuiteApp(ZarnSuiteApp::zarnRAM).isInstalled());
}

TEST_F(ZarnSuiteAppInstallTest, CommandLineLookupOrder) {
  auto extra1 = home_.path() / "extra1";
  auto extra2 = home_.path() / "extra2";
  auto programDir = home_.path() / "opt" / "zarn" / "bin";
  // The program itself is no match for the lookup: "ZarnTorrent" differs in letter case from
  // "zarntorrent", so the first lookup below still finds nothing.
  writeExecutable(programDir / "ZarnTorrent");
  writeFile(systemEntry(), "[Desktop Entry]\nExec=\"" + (programDir / "ZarnTorrent").string() + "\" %U\n");
  // This folder is derived from the data folder that holds the entry: <home>/system/share gives
  // <home>/system/libexec/zarntorrent.
  auto libexec = systemData_.parent_path() / "libexec" / "zarntorrent";
  auto localBin = paths::home() / ".local" / "bin";
  auto pathBin = home_.path() / "path-bin";

  // Each place is reached only when the places before it hold nothing.
  EXPECT_FALSE(app_.cliExecutableURL({extra1}));
  // The places are filled from the last to the first, so each new file has to win over those
  // already there. The full order is extra folders, the folder of the Exec program, libexec,
  // ~/.local/bin, then PATH.
  writeExecutable(pathBin / "zarntorrent");
  EXPECT_EQ(app_.cliExecutableURL({extra1}), pathBin / "zarntorrent");
  writeExecutable(localBin / "zarntorrent");
  EXPECT_EQ(app_.cliExecutableURL({extra1}), localBin / "zarntorrent");
  writeExecutable(libexec / "zarntorrent");
  EXPECT_EQ(app_.cliExecutableURL({extra1}), libexec / "zarntorrent");
  writeExecutable(programDir / "zarntorrent");
  EXPECT_EQ(app_.cliExecutableURL({extra1}), programDir / "zarntorrent");
  // Within a place the "-cli" name comes first.
  writeExecutable(programDir / "zarntorrent-cli");
  EXPECT_EQ(app_.cliExecutableURL({extra1}), programDir / "zarntorrent-cli");
  // An extra folder with the bare name beats the program's folder with the "-cli" one.
  writeExecutable(extra2 / "zarntorrent");
  EXPECT_EQ(app_.cliExecutableURL({extra1, extra2}), extra2 / "zarntorrent");
  writeExecutable(extra1 / "zarntorrent");
  // Among the extra folders the order of the argument decides, so extra1 takes over from extra2
  // once it holds a match.
  EXPECT_EQ(app_.cliExecutableURL({extra1, extra2}), extra1 / "zarntorrent");
  EXPECT_TRUE(app_.isCLIAvailable());
}

TEST_F(ZarnSuiteAppInstallTest, CandidatesThatAreNotExecutableFilesAreSkipped) {
  auto extra = home_.path() / "extra";
  writeFile(extra / "zarntorrent-cli", "#!/bin/sh\n", fs::perms(0644));
  // A directory usually has its execute bits set, so checking the mode alone would accept this
  // one.
  fs::create_directories(extra / "zarntorrent" / "inner");
  EXPECT_FALSE(app_.cliExecutableURL({extra}));
  EXPECT_FALSE(app_.isCLIAvailable());
  writeExecutable(paths::home() / ".local" / "bin" / "zarntorrent-cli");
  EXPECT_EQ(app_.cliExecutableURL({extra}), paths::home() / ".local" / "bin" / "zarntorrent-cli");
}

TEST_F(ZarnSuiteAppInstallTest, LaunchStartsTheInstalledEntryDetachedWithoutAShell) {
  if (!test::PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  // A fresh bus has no owner for the app's name, so launch has to go through the desktop entry
  // whatever runs on the real desktop.
  test::PrivateSessionBus bus;
  auto record = home_.path() / "started.txt";
  auto script = home_.path() / "bin dir" / "start-zarn";
  // The script fills a ".tmp" file and renames it at the end. The record therefore appears
  // complete, and the wait below can go by its existence alone.
  writeExecutable(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > \"" + record.string() +
                              ".tmp\"\necho \" ppid=$PPID\" >> \"" + record.string() + ".tmp\"\nmv \"" +
                              record.string() + ".tmp\" \"" + record.string() + "\"\n");
  // The path has a space in "bin dir", so it has to be quoted by the entry rules before it goes
  // into the Exec line.
  std::string exec = DesktopEntry::execArgument(script.string()).value();
  // Double quotes keep "two words" as one argument, single quotes are ordinary characters here,
  // "%%" becomes "%", and "%U" vanishes because no files are passed.
  writeFile(userEntry(), "[Desktop Entry]\nType=Application\nName=ZarnTorrent\nExec=" + exec +
                             " --flag \"two words\" '$HOME;x' 100%% %U\n");
  EXPECT_FALSE(app_.isRunning());
  EXPECT_TRUE(app_.launch());
  ASSERT_TRUE(test::waitUntil([&] { return fs::exists(record); }));
  auto text = readText(record);
  // Arguments arrive unexpanded and split by the entry rules; the field code is gone.
  EXPECT_EQ(text.substr(0, text.find(" ppid=")), "--flag|two words|'$HOME;x'|100%|");
  // Not our child: the program was handed to init (or the nearest subreaper).
  EXPECT_EQ(text.find(" ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos);
}

TEST_F(ZarnSuiteAppInstallTest, LaunchFailsForNoEntryOrAnEntryThatCannotStart) {
  test::NoSessionBus noBus;
  EXPECT_FALSE(app_.launch());
  // The cases are a program that does not exist, an unclosed quote, a relative path, an unknown
  // field code and an entry without Exec.
  for (const char* exec : {"Exec=/no/such/program\n", "Exec=\"/bin/true\n", "Exec=relative/program\n",
                           "Exec=/bin/true %z\n", "Name=no exec line\n"}) {
    writeFile(userEntry(), std::string("[Desktop Entry]\n") + exec);
    EXPECT_FALSE(app_.launch()) << exec;
  }
}

class ZarnSuiteAppRunningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so no test runs with bus_ still null.
    if (!test::PrivateSessionBus::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_ = std::make_unique<test::PrivateSessionBus>();
  }
  // A stand-in for the running app: owns `name` and records each Activate call.
  std::unique_ptr<test::ServerProcess> serve(const std::string& name) {
    auto process = std::make_unique<test::ServerProcess>(
        std::vector<std::string>{ZARN_SUITE_PROBE, "serve-app", name, record_.string()},
        std::map<std::string, std::string>{}, home_.path() / "stub.log");
    // Waiting for "serving" in the log keeps a test from asking about the name before the stub is
    // ready. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a
    // value.
    EXPECT_TRUE(test::waitUntil([&] { return readText(home_.path() / "stub.log").find("serving") != std::string::npos; }))
        << readText(home_.path() / "stub.log");
    return process;
  }
  // The stub writes one line for each Activate call, so the newlines are the count; before the
  // first call it is 0.
  int activations() {
    auto text = readText(record_);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  test::TempHome home_;
  std::unique_ptr<test::PrivateSessionBus> bus_;
  // Initialized from home_, so home_ has to stay declared above it.
  fs::path record_ = home_.path() / "activations.txt";
  ZarnSuiteApp app_ = ZarnSuiteApp::zarnTorrent;
};

TEST_F(ZarnSuiteAppRunningTest, LaunchActivatesTheRunningAppInsteadOfStartingAnother) {
  auto started = home_.path() / "started.txt";
  // If launch started the entry's program, this script would create the started file; its absence
  // later shows that both launches went to the running stub.
  writeExecutable(home_.path() / "start", "#!/bin/sh\ntouch '" + started.string() + "'\n");
  writeFile(paths::dataHome() / "applications" / "com.halvorn.zarntorrent.desktop",
            "[Desktop Entry]\nExec=" + (home_.path() / "start").string() + "\n");
  EXPECT_FALSE(app_.isRunning());
  auto stub = serve("com.halvorn.zarntorrent");
  EXPECT_TRUE(app_.isRunning());
  EXPECT_FALSE(ZarnSuiteApp(ZarnSuiteApp::zarnRAM).isRunning());
  EXPECT_TRUE(app_.launch());
  EXPECT_TRUE(app_.launch());
  EXPECT_TRUE(test::waitUntil([&] { return activations() == 2; }));
  EXPECT_FALSE(fs::exists(started));
  stub->stop();
  EXPECT_TRUE(test::waitUntil([&] { return !app_.isRunning(); }));
}

TEST_F(ZarnSuiteAppRunningTest, ABusNameInOtherLetterCaseCountsAsTheApp) {
  // Bus names respect letter case, so the activation counted below arrives only if launch
  // addresses the owner by the spelling it really holds.
  auto stub = serve("com.Halvorn.ZarnTorrent");
  EXPECT_TRUE(app_.isRunning());
  EXPECT_TRUE(app_.launch());
  EXPECT_TRUE(test::waitUntil([&] { return activations() == 1; }));
}

TEST_F(ZarnSuiteAppRunningTest, ANameAlreadyOwnedCannotBeClaimedTwice) {
  auto stub = serve("com.halvorn.zarntorrent");
  // Runs the given work at once on the calling thread, so no dispatcher is needed for these
  // claims.
  auto inline_ = [](std::function<void()> work) { work(); };
  EXPECT_EQ(ApplicationBusName::claim("com.halvorn.zarntorrent", [] {}, inline_), nullptr);
  auto other = ApplicationBusName::claim("com.halvorn.zarnram", [] {}, inline_);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(ZarnSuiteApp(ZarnSuiteApp::zarnRAM).isRunning());
  // Destroying the claim gives the name back. The bus may report that a little later, hence the
  // wait.
  other.reset();
  EXPECT_TRUE(test::waitUntil([&] { return !ZarnSuiteApp(ZarnSuiteApp::zarnRAM).isRunning(); }));
}

}  // namespace
}  // namespace zarn
