// The add-search-provider sheet's form object against real things: the engine in a
// temporary home, nginx answering a custom JSON API, and gnome-keyring on a session bus
// of the test's own, read back with secret-tool.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fstream>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnTorrent/Features/Discover/AddSearchProviderSheetModel.h"
#include "ZarnTorrent/Common/TorrentSearchModel.h"
#include "ZarnTorrentCore/Engine/ProgramEngineServices.h"
#include "tests/ZarnTorrent/Common/SheetTestSupport.h"
#include "tests/support/KeyringScenario.h"
#include "tests/support/NetworkServers.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

// Hands out a sheet already bound to the model. Owning it through a pointer lets a test destroy it
// early, as if the window had closed.
std::unique_ptr<AddSearchProviderSheetModel> providerSheet(TorrentViewModel* model) {
  auto sheet = std::make_unique<AddSearchProviderSheetModel>();
  sheet->setViewModel(model);
  return sheet;
}

// The file lies beside the plugins directory, so its place is derived from that directory's
// parent.
fs::path providersFile(EngineRuntime& runtime) {
  return ProgramEngineServices::pluginsDirectory(runtime).parent_path() / "search-providers.json";
}

// The saved provider named `name`, as the file holds it.
std::optional<Json> savedProvider(EngineRuntime& runtime, const std::string& name) {
  const auto text = test::readFile(providersFile(runtime));
  // Empty text means nothing has been saved yet; parsing it would be an error.
  if (text.empty()) return std::nullopt;
  const Json document = parseJSON(text);
  // Takes either an object with a "providers" list or a bare list. The key is checked before it is
  // read because the document is const and cannot gain a missing entry.
  const Json& list = document.is_object() && document.contains("providers") ? document["providers"] : document;
  for (const auto& p : list)
    if (p.is_object() && p.value("name", "") == name) return p;
  return std::nullopt;
}

class AddSearchProviderSheetLive : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string hash = "0123456789abcdef0123456789abcdef01234567";
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before nginx starts. One entry has a full magnet link and the other only an info
    // hash; both are expected to count as results.
    std::ofstream(site_.path() / "api.json")
        << R"({"data": {"results": [{"name": "Ubuntu 24.04", "magnet": "magnet:?xt=urn:btih:)" + hash +
               R"(", "size": 10, "seeders": 3, "leechers": 1}, {"name": "Ubuntu Server", "info_hash": ")" +
               std::string(40, 'a') + R"("}]}})";
    std::ofstream(site_.path() / "empty.json") << R"({"data": {"results": []}})";
    nginx_ = std::make_unique<test::NginxServer>(site_.path());
    // A fatal failure in SetUp keeps the test body from running against an engine that did not
    // start.
    ASSERT_TRUE(real_.started());
  }

  std::string url(const std::string& file) const { return nginx_->baseURL() + "/" + file; }

  test::RealEngineViewModel real_;
  test::TempDir site_;
  // Declared last and so destroyed first: the server stops before the folder it serves is removed.
  std::unique_ptr<test::NginxServer> nginx_;
};

TEST_F(AddSearchProviderSheetLive, LiveTestsSummariseWhatTheEngineFound) {
  // The summary uses the trimmed name, so "  Local\n" becomes "Local:" and an empty name leaves
  // just the colon. An empty result list is still a success, while a file that does not exist is a
  // failure.
  const struct {
    std::string name;
    std::string file;
    bool success;
    std::string summaryStart;
  } cases[] = {
      {"  Local\n", "api.json", true, "Local: 2 result(s) for 'ubuntu' ("},
      {"", "api.json", true, ": 2 result(s) for 'ubuntu' ("},
      {"Empty", "empty.json", true, "Empty: 0 result(s) for 'ubuntu' ("},
      {"Gone", "missing.json", false, ""},
  };
  // One sheet serves all cases, so from the second round on there is an old result for the new
  // test to hide.
  auto sheet = providerSheet(real_.model.get());
  sheet->setKind(AddSearchProviderSheetModel::Kind::JsonAPI);
  // The path leads through "data" to the "results" array in the files written by SetUp.
  sheet->setItemsPath("data.results");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.name);
    sheet->setName(QString::fromStdString(c.name));
    sheet->setEndpointTemplate(QString::fromStdString(url(c.file) + "?q={query}"));
    ASSERT_TRUE(sheet->canTest());
    sheet->runLiveTest();
    EXPECT_TRUE(sheet->isTesting());
    EXPECT_FALSE(sheet->hasTestResult()) << "a new test hides the last result";
    EXPECT_FALSE(sheet->canTest());
    ASSERT_TRUE(test::processEventsUntil([&] { return !sheet->isTesting(); }));
    ASSERT_TRUE(sheet->hasTestResult());
    EXPECT_EQ(sheet->testSucceeded(), c.success) << sheet->testSummary().toStdString();
    if (c.success) {
      EXPECT_TRUE(sheet->testSummary().startsWith(QString::fromStdString(c.summaryStart)))
          << sheet->testSummary().toStdString();
    } else {
      EXPECT_FALSE(sheet->testSummary().isEmpty());
      // A failed test shows the error itself, without the provider's name in front.
      EXPECT_FALSE(sheet->testSummary().startsWith("Gone:")) << sheet->testSummary().toStdString();
    }
  }
  // Testing adds nothing.
  EXPECT_FALSE(savedProvider(*real_.runtime, "Local"));
}

TEST_F(AddSearchProviderSheetLive, AddClosesAtOnceAndTheProviderIsSaved) {
  auto sheet = providerSheet(real_.model.get());
  QSignalSpy dismissed(sheet.get(), &AddSearchProviderSheetModel::dismissRequested);
  sheet->setName(" Local ");
  EXPECT_FALSE(sheet->canAdd());
  sheet->setEndpointTemplate(QString::fromStdString(url("api.json") + "?q={query}"));
  sheet->setDefaultCategory(3);
  sheet->add();
  EXPECT_EQ(dismissed.count(), 1);
  // Destroyed before any event is processed, so the saving and its toast have to finish without
  // the sheet.
  sheet.reset();
  ASSERT_TRUE(real_.waitForToast("Added search engine: Local"));
  const auto saved = savedProvider(*real_.runtime, "Local");
  ASSERT_TRUE(saved);
  // The kind was not touched, so this is the form's default. Category index 3 is stored by name,
  // as "software".
  EXPECT_EQ(saved->value("kind", ""), "torznab");
  EXPECT_EQ(saved->value("defaultCategory", ""), "software");
  EXPECT_TRUE(saved->value("id", "").starts_with("custom-"));
}

// Runs inside a fresh gnome-keyring (see the Keyring test below).
TEST(AddSearchProviderKeyringSession, TheKeyLivesInTheKeyringNotInTheFile) {
  // In an ordinary run this is skipped. The test at the end of the file starts this program again
  // with the scenario set, so that the real keyring of the user is left alone.
  if (!test::inKeyringScenario("provider-key")) GTEST_SKIP() << "runs inside its own session bus";
  test::RealEngineViewModel real(true);
  ASSERT_TRUE(real.started());
  auto sheet = providerSheet(real.model.get());
  sheet->setKind(AddSearchProviderSheetModel::Kind::JsonAPI);
  sheet->setName("Keyed");
  sheet->setEndpointTemplate("http://127.0.0.1:9/x?q={query}&k={apikey}");
  sheet->setAPIKey(" sk-live-1 ");
  sheet->add();
  ASSERT_TRUE(real.waitForToast("Added search engine: Keyed"));
  const auto saved = savedProvider(*real.runtime, "Keyed");
  ASSERT_TRUE(saved);
  // The provider's id is the account name in the keyring, so the saved record is needed to find
  // the key. The key comes back trimmed.
  EXPECT_EQ(test::secretTool({"lookup", "service", "com.halvorn.zarntorrent.searchproviders", "account",
                              saved->value("id", "")})
                .out,
            "sk-live-1");
  // Searches for part of the key, so a copy with its spaces still around it would be found too.
  EXPECT_EQ(test::readFile(providersFile(*real.runtime)).find("sk-live"), std::string::npos);
}

TEST(AddSearchProviderKeyringSession, NoKeyringSaysTheKeyWasNotSaved) {
  if (!test::inKeyringScenario("provider-no-keyring")) GTEST_SKIP() << "runs without a session bus";
  test::RealEngineViewModel real(true);
  ASSERT_TRUE(real.started());
  auto sheet = providerSheet(real.model.get());
  sheet->setName("Keyed");
  sheet->setEndpointTemplate("http://127.0.0.1:9/api");
  sheet->setAPIKey("sk-2");
  sheet->add();
  ASSERT_TRUE(real.waitForToast("Added search engine: Keyed (API key not saved: no system keyring)"));
  // The provider was added, so the lost key is told as a notice and not as an error.
  EXPECT_FALSE(real.model->toastIsError());
  EXPECT_EQ(test::readFile(providersFile(*real.runtime)).find("sk-2"), std::string::npos);
}

TEST(AddSearchProviderSheetOutside, KeysGoToTheKeyringOrTheToastSaysSo) {
  if (!test::haveKeyringTools()) GTEST_SKIP() << "the keyring tools are not installed";
  test::TempHome home;
  // Each scenario runs one named test in a child process, since the session bus is chosen through
  // the environment. The first gets a keyring of its own.
  test::expectScenarioPassed(test::runKeyringScenario(
      home, "provider-key",
      test::underFreshKeyring("AddSearchProviderKeyringSession.TheKeyLivesInTheKeyringNotInTheFile")));
  // The bus address points into the temporary home, at a socket this test does not create, so the
  // child finds no keyring to talk to.
  test::expectScenarioPassed(test::runKeyringScenario(
      home, "provider-no-keyring",
      {test::thisTestProgram(), "--gtest_filter=AddSearchProviderKeyringSession.NoKeyringSaysTheKeyWasNotSaved"},
      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}}));
}

}  // namespace
}  // namespace zarn
