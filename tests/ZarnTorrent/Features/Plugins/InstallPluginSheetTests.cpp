// The install-plug-in sheet's state object against real things: the engine in a
// temporary home, nginx serving packages and a registry document, zips written by
// python3, and packages opened by another program.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QUrl>

#include <fstream>

#include "ZarnKit/Formatting/ZarnChecksum.h"
#include "ZarnTorrent/Features/Plugins/InstallPluginSheetModel.h"
#include "ZarnKitUI/Models/KeyedListModel.h"
#include "ZarnTorrent/Common/TorrentIntake.h"
#include "ZarnTorrent/Features/Plugins/TorrentPluginsModel.h"
#include "ZarnTorrent/Common/TorrentTransferList.h"
#include "ZarnTorrentCore/Engine/EngineAPI.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"
#include "ZarnTorrentCore/Plugins/PluginPackageManager.h"
#include "tests/ZarnTorrent/Common/SheetTestSupport.h"
#include "tests/support/NetworkServers.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A package folder "<id>/plugin.json" of a tracker-list plug-in, zipped by python3.
void writePackage(const fs::path& archive, const std::string& id, const std::string& version) {
  // The JSON is joined from plain strings with nothing escaped, so id and version must hold no
  // quote or backslash. The name is made from the id: "sheet-good" becomes "Sheet sheet-good", the
  // text that the success messages in the tests quote.
  const std::string manifest = R"({"id": ")" + id + R"(", "name": "Sheet )" + id + R"(", "version": ")" + version +
                               R"(", "author": "tests", "category": "tracker", "descriptionEN": "d",)"
                               R"( "kind": "trackerList", "trackers": ["udp://127.0.0.1:6969/announce"]})";
  fs::create_directories(archive.parent_path());
  // The arguments go to python3 as a list, with no shell between, so the quotes inside the
  // manifest need no escaping. Under "-c" the archive path, the id and the manifest arrive as
  // sys.argv[1] to sys.argv[3].
  const auto result = test::runProgram(
      {"/usr/bin/python3", "-c",
       "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
       "z.writestr(sys.argv[2] + '/plugin.json', sys.argv[3])\nz.close()\n",
       archive.string(), id, manifest});
  // A fatal assertion leaves only this helper. The caller runs on with the failure recorded, so a
  // later missing file may be a consequence of this one.
  ASSERT_EQ(result.exitCode, 0) << result.errors;
}

// Reads one role of the row with this id, as text. A missing row yields a marker with the id
// instead of a read at index -1, so the failed comparison says which row was absent. Booleans come
// out as "true" and "false".
std::string rowValue(const KeyedListModel& rows, const std::string& id, const QByteArray& role) {
  const int index = rows.indexOf(QString::fromStdString(id));
  if (index < 0) return "<no row " + id + ">";
  return rows.valueAt(index, role).toString().toStdString();
}

// Fixture that gives each test its own engine, web folder and nginx. The sheets are locals of the
// tests and borrow the view model that real_ owns, so they are gone before the fixture's members
// are destroyed.
class InstallPluginSheetLive : public ::testing::Test {
 protected:
  // The packages have to be on disk before the digest is taken. A fatal failure here skips the
  // test body, so the tests may use model_ without checking it.
  void SetUp() override {
    // This package and the next share an id and differ only in version text, "1.0.0" against
    // "1.0". Installing the old one first therefore turns the good one into an update of the same
    // plug-in.
    writePackage(site_.path() / "good.zarnplugin", "sheet-good", "1.0.0");
    writePackage(site_.path() / "old.zarnplugin", "sheet-good", "1.0");
    writePackage(site_.path() / "other.zarnplugin", "sheet-other", "2.1");
    // One byte over the download cap: refused before anything is unpacked.
    std::ofstream(site_.path() / "huge.zarnplugin", std::ios::binary)
        << std::string(PluginPackageManager::kMaxDownloadBytes + 1, 'x');
    // Taken from the finished archive and not written down as a constant, because a zip stores the
    // time of its entries and its bytes change from run to run.
    goodDigest_ = ZarnChecksum::sha256(site_.path() / "good.zarnplugin");
    nginx_ = std::make_unique<test::NginxServer>(site_.path());
    ASSERT_TRUE(real_.started());
    model_ = real_.model.get();
    pluginsFolder_ = ProgramEngineServices::pluginsDirectory(*real_.runtime);
  }

  // Makes a sheet with blank inputs on the shared view model. Plug-ins installed through an
  // earlier sheet stay visible to a later one, which the registry test relies on.
  std::unique_ptr<InstallPluginSheetModel> openSheet() {
    auto sheet = std::make_unique<InstallPluginSheetModel>();
    sheet->setViewModel(model_);
    return sheet;
  }

  std::string url(const std::string& file) const { return nginx_->baseURL() + "/" + file; }

  // Asks the view model's list, not the disk, so it also shows that the list was refreshed after
  // an install. Because an unknown id gives nullopt and no failure, it can serve as a condition to
  // poll.
  std::optional<std::string> installedVersion(const std::string& id) const {
    for (const auto& p : model_->feature<TorrentPluginsModel>()->pluginList())
      if (p.id == id) return p.version;
    return std::nullopt;
  }

  // The stream is a temporary that closes at the end of the statement, so the whole document is on
  // disk before the next line requests it. A second call replaces the earlier document.
  void writeRegistry(const std::string& body) { std::ofstream(site_.path() / "registry.json") << body; }

  // Builds one registry entry, again without escaping. With an empty sha the "sha256" key is left
  // out altogether, which is how a row without a digest badge is made. The markup in the English
  // description must reach the row unchanged.
  std::string entryJSON(const std::string& id, const std::string& version, const std::string& file,
                        const std::string& sha = "") const {
    return R"({"id": ")" + id + R"(", "name": "Entry )" + id + R"(", "version": ")" + version +
           R"(", "author": "Ayşe", "category": "tracker", "kind": "trackerList", "descriptionEN": "English <b>d</b>",)"
           R"( "descriptionTR": "Türkçe", "downloadURL": ")" +
           url(file) + "\"" + (sha.empty() ? "" : R"(, "sha256": ")" + sha + "\"") + "}";
  }

  test::RealEngineViewModel real_;
  test::TempDir site_;
  // A pointer, since the server is started in SetUp once the packages exist. Declared after site_,
  // it is destroyed first, so the folder outlives the server that reads from it.
  std::unique_ptr<test::NginxServer> nginx_;
  std::string goodDigest_;
  // Borrowed from real_, which owns it.
  TorrentViewModel* model_ = nullptr;
  fs::path pluginsFolder_;
};

TEST_F(InstallPluginSheetLive, ADirectURLInstallsAndClosesTheSheet) {
  auto sheet = openSheet();
  QSignalSpy dismissed(sheet.get(), &InstallPluginSheetModel::dismissRequested);
  // With no address typed there is nothing to install.
  EXPECT_FALSE(sheet->canInstallDirect());
  // Surrounding spaces and an upper-case digest still install.
  sheet->setRemoteURL(QString::fromStdString("  " + url("good.zarnplugin") + " \n"));
  sheet->setExpectedSHA256(QString::fromStdString(" " + QString::fromStdString(goodDigest_).toUpper().toStdString()));
  ASSERT_TRUE(sheet->canInstallDirect());
  sheet->installFromURL();
  // The call returns before the download is done, but the busy flag is already set. No events have
  // run between the call and these two checks.
  EXPECT_TRUE(sheet->isInstalling());
  EXPECT_FALSE(sheet->canInstallDirect()) << "a second press waits for the first";
  ASSERT_TRUE(test::processEventsUntil([&] { return dismissed.count() == 1; }));
  EXPECT_FALSE(sheet->isInstalling());
  EXPECT_FALSE(sheet->isError());
  EXPECT_EQ(sheet->statusMessage().toStdString(), "Installed 'Sheet sheet-good' v1.0.0");
  EXPECT_TRUE(fs::is_regular_file(pluginsFolder_ / "sheet-good" / "plugin.json"));
  EXPECT_EQ(installedVersion("sheet-good"), "1.0.0");
  // A successful install also switches the sidebar to the plug-ins filter.
  EXPECT_EQ(model_->transfers()->selectedFilter(), TorrentSidebarFilter::plugins);
}

TEST_F(InstallPluginSheetLive, DirectURLFailuresStayInTheSheet) {
  // A well-formed digest that does not match the package, so the refusal comes from the comparison
  // and not from the digest's form. The message shows the first 12 characters of both values.
  const std::string zeros(64, '0');
  const struct {
    std::string address;
    std::string digest;
    std::string message;
  } cases[] = {
      {"ftp://127.0.0.1/x.zarnplugin", "",
       "Plugin install failed: Enter a valid https:// or http:// URL pointing to a .zarnplugin or .zip file."},
      {url("missing.zarnplugin"), "", "Plugin install failed: Download failed with HTTP 404."},
      {url("huge.zarnplugin"), "", "Plugin install failed: Downloaded archive is empty or exceeds the 15 MiB safety limit."},
      {url("good.zarnplugin"), zeros,
       "Blocked unsafe plugin archive: SHA-256 mismatch for downloaded package (expected 000000000000…, got " +
           goodDigest_.substr(0, 12) + "…)."},
  };
  auto sheet = openSheet();
  QSignalSpy dismissed(sheet.get(), &InstallPluginSheetModel::dismissRequested);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    sheet->setRemoteURL(QString::fromStdString(c.address));
    sheet->setExpectedSHA256(QString::fromStdString(c.digest));
    sheet->installFromURL();
    // Checked before any events run. It holds for the ftp address too, so even a refusal that
    // needs no download is reported later, through the event loop.
    EXPECT_FALSE(sheet->hasStatus()) << "a new install clears the last result";
    // Waits on the busy flag, because a failed install never asks for the sheet to be dismissed.
    ASSERT_TRUE(test::processEventsUntil([&] { return !sheet->isInstalling(); }));
    EXPECT_TRUE(sheet->isError());
    EXPECT_EQ(sheet->statusMessage().toStdString(), c.message);
    EXPECT_TRUE(model_->toastIsError());
    // What was typed stays for another try.
    EXPECT_EQ(sheet->remoteURL().toStdString(), c.address);
  }
  EXPECT_EQ(dismissed.count(), 0);
  // The last case did fetch a valid package, and the digest mismatch alone kept it from being
  // unpacked here.
  EXPECT_FALSE(fs::exists(pluginsFolder_ / "sheet-good"));
}

TEST_F(InstallPluginSheetLive, RegistryRowsByExactVersionInstallAndUpdate) {
  // Installed at "1.0"; the feed offers "1.0.0" of the same id: an update, then a reinstall.
  auto sheet = openSheet();
  sheet->setRemoteURL(QString::fromStdString(url("old.zarnplugin")));
  sheet->installFromURL();
  // Waits for the installed list to change, since the rows loaded below compare their versions
  // with it.
  ASSERT_TRUE(test::processEventsUntil([&] { return installedVersion("sheet-good") == "1.0"; }));

  // Four entries for four outcomes: an update with the right digest, a new plug-in without one, a
  // good package under a wrong digest, and a package that nginx does not have.
  writeRegistry(R"({"name": "Sheet <i>Feed</i>", "plugins": [)" + entryJSON("sheet-good", "1.0.0", "good.zarnplugin", goodDigest_) +
                ", " + entryJSON("sheet-other", "2.1", "other.zarnplugin") + ", " +
                entryJSON("sheet-bad", "1", "good.zarnplugin", std::string(64, 'f')) + ", " +
                entryJSON("sheet-gone", "1", "gone.zarnplugin") + "]}");
  sheet = openSheet();
  EXPECT_FALSE(sheet->hasFeed());
  EXPECT_FALSE(sheet->canLoadFeed());
  sheet->setSelectedTab(InstallPluginSheetModel::Tab::Registry);
  sheet->setRegistryURL(QString::fromStdString(" " + url("registry.json")));
  sheet->loadFeed();
  EXPECT_TRUE(sheet->isFetchingRegistry());
  ASSERT_TRUE(test::processEventsUntil([&] { return !sheet->isFetchingRegistry(); }));
  ASSERT_TRUE(sheet->hasFeed()) << sheet->statusMessage().toStdString();
  EXPECT_FALSE(sheet->isError());
  EXPECT_EQ(sheet->statusMessage().toStdString(), "Loaded 'Sheet <i>Feed</i>' (4 plugin(s))");

  // A reference into the current sheet, so that sheet must stay alive until the end of the test.
  // Later loads change this same list, and the counts below are read through it.
  const auto& rows = *sheet->entries();
  ASSERT_EQ(rows.count(), 4);
  // The label compares version texts exactly: "1.0" is installed and "1.0.0" offered, so the row
  // says Update although the numbers mean the same. The badge only tells that a digest was given,
  // hence sheet-bad has one too.
  const struct {
    std::string id;
    std::string label;
    bool badge;
  } expected[] = {{"sheet-good", "Update", true}, {"sheet-other", "Install", false},
                  {"sheet-bad", "Install", true}, {"sheet-gone", "Install", false}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    EXPECT_EQ(rowValue(rows, e.id, "actionLabel"), e.label);
    EXPECT_EQ(rowValue(rows, e.id, "hasSHA256"), e.badge ? "true" : "false");
    EXPECT_EQ(rowValue(rows, e.id, "description"), "English <b>d</b>");
    EXPECT_EQ(rowValue(rows, e.id, "author"), "Ayşe");
    EXPECT_EQ(rowValue(rows, e.id, "kindBadge"), std::string(displayBadge(ExternalPluginKind::trackerList)));
  }
  // The loaded rows change their texts in place, with no second fetch. English is set again
  // afterwards because the messages below are compared in English.
  model_->setLanguage(ZarnLanguage::tr);
  EXPECT_EQ(rowValue(rows, "sheet-good", "actionLabel"), "Güncelle");
  EXPECT_EQ(rowValue(rows, "sheet-good", "description"), "Türkçe");
  model_->setLanguage(ZarnLanguage::en);

  // The update: the row spins, then reads Reinstall at the feed's version.
  sheet->installEntry("sheet-good");
  // Only one entry is marked as installing, and its id is set before the call returns. An empty id
  // means the install has ended, whether it worked or not.
  EXPECT_EQ(sheet->installingEntryID().toStdString(), "sheet-good");
  EXPECT_EQ(rowValue(rows, "sheet-good", "isBusy"), "true");
  EXPECT_EQ(rowValue(rows, "sheet-other", "isBusy"), "false");
  ASSERT_TRUE(test::processEventsUntil([&] { return sheet->installingEntryID().isEmpty(); }));
  EXPECT_FALSE(sheet->isError()) << sheet->statusMessage().toStdString();
  EXPECT_EQ(sheet->statusMessage().toStdString(), "Installed 'Sheet sheet-good' v1.0.0");
  EXPECT_EQ(rowValue(rows, "sheet-good", "actionLabel"), "Reinstall");
  EXPECT_EQ(installedVersion("sheet-good"), "1.0.0");

  // A wrong digest and a missing package: their texts, nothing installed, the sheet open.
  sheet->installEntry("sheet-bad");
  ASSERT_TRUE(test::processEventsUntil([&] { return sheet->installingEntryID().isEmpty(); }));
  EXPECT_TRUE(sheet->isError());
  EXPECT_TRUE(sheet->statusMessage().startsWith("Blocked unsafe plugin archive: SHA-256 mismatch"));
  EXPECT_EQ(installedVersion("sheet-bad"), std::nullopt);
  sheet->installEntry("sheet-gone");
  ASSERT_TRUE(test::processEventsUntil([&] { return sheet->installingEntryID().isEmpty(); }));
  EXPECT_EQ(sheet->statusMessage().toStdString(), "Plugin install failed: Download failed with HTTP 404.");

  // A failed load keeps the feed; a reload replaces it.
  sheet->setRegistryURL(QString::fromStdString(url("nothing.json")));
  sheet->loadFeed();
  ASSERT_TRUE(test::processEventsUntil([&] { return !sheet->isFetchingRegistry(); }));
  EXPECT_TRUE(sheet->isError());
  EXPECT_EQ(sheet->statusMessage().toStdString(), "Plugin install failed: Registry returned HTTP 404.");
  // The same four rows as before the failed load.
  EXPECT_EQ(rows.count(), 4);
  writeRegistry("[" + entryJSON("sheet-other", "2.1", "other.zarnplugin") + "]");
  sheet->setRegistryURL(QString::fromStdString(url("registry.json")));
  sheet->loadFeed();
  ASSERT_TRUE(test::processEventsUntil([&] { return !sheet->isFetchingRegistry(); }));
  // This document is a bare array with no name of its own, so the message falls back to "Community
  // Registry".
  EXPECT_EQ(sheet->statusMessage().toStdString(), "Loaded 'Community Registry' (1 plugin(s))");
  EXPECT_EQ(rows.count(), 1);
}

TEST_F(InstallPluginSheetLive, ClosingMidInstallDropsTheAnswerAndTheInstallFinishes) {
  auto sheet = openSheet();
  sheet->setRemoteURL(QString::fromStdString(url("other.zarnplugin")));
  sheet->installFromURL();
  writeRegistry("[" + entryJSON("sheet-good", "1.0.0", "good.zarnplugin") + "]");
  auto second = openSheet();
  second->setRegistryURL(QString::fromStdString(url("registry.json")));
  second->loadFeed();
  // Both sheets go while their requests are still open, as no events have been processed since
  // they started. The answers then arrive for objects that no longer exist.
  sheet.reset();
  second.reset();
  // The view model carries on: its toast and the installed plug-in still come.
  ASSERT_TRUE(real_.waitForToast("Installed 'Sheet sheet-other' v2.1"));
  EXPECT_TRUE(fs::is_regular_file(pluginsFolder_ / "sheet-other" / "plugin.json"));
  // The toast above only marks the end of the install. The second sheet's feed load leaves nothing
  // to wait for, so it is given time here, while the engine and the server still live.
  test::settle();
}

TEST_F(InstallPluginSheetLive, APackageOpenedByAnotherProgramInstallsOnlyOnYes) {
  const auto package = real_.dir.path() / "shared" / "mine.zarnplugin";
  writePackage(package, "sheet-opened", "3");
  auto sheet = openSheet();
  QSignalSpy pending(sheet.get(), &InstallPluginSheetModel::pendingPackageChanged);
  auto* intake = model_->intake();

  // Used for both openings. It returns the result of the wait, so the assertion stands in the test
  // and can stop it.
  const auto opened = [&] {
    intake->handleIncomingExternalURL(QUrl::fromLocalFile(QString::fromStdString(package.string())));
    // The file is looked at off the Qt thread.
    return test::processEventsUntil([&] { return !intake->pendingPluginPackage().isEmpty(); });
  };
  ASSERT_TRUE(opened());
  sheet->setPendingPackage(intake->pendingPluginPackage());
  EXPECT_EQ(sheet->pendingPackageName().toStdString(), "mine.zarnplugin");
  intake->cancelPendingPluginPackage();
  // The condition is never true, so events run for the full 300 ms. That gives an unwanted install
  // the time to show itself before the folder is checked.
  test::processEventsUntil([] { return false; }, 300ms);
  EXPECT_FALSE(fs::exists(pluginsFolder_ / "sheet-opened"));

  ASSERT_TRUE(opened());
  intake->confirmPendingPluginPackage();
  ASSERT_TRUE(test::processEventsUntil([&] { return installedVersion("sheet-opened") == "3"; }));
  EXPECT_TRUE(fs::is_regular_file(pluginsFolder_ / "sheet-opened" / "plugin.json"));
  EXPECT_TRUE(intake->pendingPluginPackage().isEmpty());

  // A plugin.json is named with its folder.
  sheet->setPendingPackage(QString::fromStdString((real_.dir.path() / "src" / "mine" / "plugin.json").string()));
  // Every plug-in's manifest has the same file name, so the folder is what tells them apart.
  EXPECT_EQ(sheet->pendingPackageName().toStdString(), "mine/plugin.json");
  // One change for each of the two paths set above; more signals are allowed.
  EXPECT_GE(pending.count(), 2);
}

}  // namespace
}  // namespace zarn
