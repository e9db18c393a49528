#include "ZarnKit/System/ZarnKeychainStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "ZarnKit/Platform/Subprocess.h"
#include "ZarnKit/System/ZarnBinaryLocator.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

// The secret service client keeps one bus connection per process, so every
// keyring case runs in a fresh copy of this test program on a bus of its own:
// the cases named KeychainSession.* only run there.
constexpr const char* kScenarioVariable = "ZARN_KEYRING_SCENARIO";

bool inScenario(const char* name) {
  const char* value = std::getenv(kScenarioVariable);
  return value && std::string(value) == name;
}

std::string thisProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string toolPath(const std::string& name) {
  auto found = ZarnBinaryLocator::locate(name);
  return found ? found->string() : std::string();
}

SubprocessResult runScenario(const test::TempHome& home, const char* scenario, std::vector<std::string> argv,
                             std::map<std::string, std::string> extraEnv = {}) {
  // The secret service libraries keep caches for the life of the process.
  auto suppressions = home.path() / "lsan.supp";
  std::ofstream(suppressions) << "leak:libglib-2.0\nleak:libgio-2.0\nleak:libgobject-2.0\nleak:libsecret-1\n";
  SubprocessOptions options;
  options.executable = argv.front();
  options.arguments.assign(argv.begin() + 1, argv.end());
  options.environment = Subprocess::currentEnvironment();
  options.environment.erase("DBUS_SESSION_BUS_ADDRESS");
  options.environment[kScenarioVariable] = scenario;
  options.environment["LSAN_OPTIONS"] = "suppressions=" + suppressions.string() + ":print_suppressions=0";
  for (auto& [k, v] : extraEnv) options.environment[k] = v;
  options.timeout = 90s;
  options.stdoutLimit = OutputLimit::tail(64 * 1024);
  return Subprocess::run(options);
}

void expectChildPassed(const SubprocessResult& result) {
  std::string out(asChars(result.standardOutput));
  std::string err(asChars(result.standardError));
  EXPECT_EQ(result.exitStatus, 0) << out << err;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out << err;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
}

struct OutsideTool {
  int status;
  std::string out;
};

OutsideTool secretTool(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
  SubprocessOptions options;
  options.executable = toolPath("secret-tool");
  options.arguments = std::move(args);
  options.environment = Subprocess::currentEnvironment();
  if (input) options.standardInput = Bytes(input->begin(), input->end());
  options.timeout = 30s;
  auto result = Subprocess::run(options);
  return {result.exitCode(), std::string(asChars(result.standardOutput))};
}

TEST(KeychainSession, RoundTrip) {
  if (!inScenario("roundtrip")) GTEST_SKIP() << "runs inside its own session bus";
  const std::string service = "com.halvorn.tests";

  EXPECT_EQ(ZarnKeychainStore::load(service, "alice"), std::nullopt);
  EXPECT_FALSE(ZarnKeychainStore::exists(service, "alice"));
  EXPECT_NO_THROW(ZarnKeychainStore::deleteItem(service, "alice"));

  ZarnKeychainStore::save("first", service, "alice");
  ZarnKeychainStore::save("second", service, "alice");
  EXPECT_EQ(ZarnKeychainStore::load(service, "alice"), "second");
  EXPECT_TRUE(ZarnKeychainStore::exists(service, "alice"));

  // Seen from outside: one item holding the latest secret.
  auto lookup = secretTool({"lookup", "service", service, "account", "alice"});
  EXPECT_EQ(lookup.status, 0);
  EXPECT_EQ(lookup.out, "second");
  auto search = secretTool({"search", "--all", "service", service, "account", "alice"});
  std::size_t items = 0;
  for (std::size_t at = search.out.find("\n["); at != std::string::npos; at = search.out.find("\n[", at + 1)) ++items;
  if (search.out.rfind("[", 0) == 0) ++items;
  EXPECT_EQ(items, 1u) << search.out;

  const std::string unicode = "şifre İĞÜ 🔑 日本";
  ZarnKeychainStore::save(unicode, service, "bob");
  EXPECT_EQ(ZarnKeychainStore::load(service, "bob"), unicode);
  EXPECT_EQ(secretTool({"lookup", "service", service, "account", "bob"}).out, unicode);

  // An item another program stored under the same two attributes is the same item.
  EXPECT_EQ(secretTool({"store", "--label=outside", "service", service, "account", "carol"}, "from outside").status, 0);
  EXPECT_EQ(ZarnKeychainStore::load(service, "carol"), "from outside");

  ZarnKeychainStore::deleteItem(service, "alice");
  EXPECT_FALSE(ZarnKeychainStore::exists(service, "alice"));
  EXPECT_EQ(ZarnKeychainStore::load(service, "alice"), std::nullopt);
  EXPECT_NE(secretTool({"lookup", "service", service, "account", "alice"}).status, 0);
  EXPECT_EQ(ZarnKeychainStore::load(service, "bob"), unicode);
}

TEST(KeychainSession, NoSecretService) {
  if (!inScenario("unavailable")) GTEST_SKIP() << "runs without a secret service";
  const std::function<void()> operations[] = {
      [] { ZarnKeychainStore::save("secret", "svc", "acct"); },
      [] { (void)ZarnKeychainStore::load("svc", "acct"); },
      [] { (void)ZarnKeychainStore::exists("svc", "acct"); },
      [] { ZarnKeychainStore::deleteItem("svc", "acct"); },
  };
  for (const auto& operation : operations) {
    try {
      operation();
      ADD_FAILURE() << "no error without a secret service";
    } catch (const ZarnKeychainError& e) {
      EXPECT_EQ(e.kind(), ZarnKeychainError::Kind::serviceUnavailable) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("The system keyring is not available: ", 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find("secret\""), std::string::npos);
    }
  }
}

class ZarnKeychainStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
      if (toolPath(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    }
  }
  test::TempHome home;
};

TEST_F(ZarnKeychainStoreTest, RoundTripThroughARealKeyring) {
  auto result = runScenario(home, "roundtrip",
                            {toolPath("dbus-run-session"), "--", "/bin/sh", "-c",
                             "printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
                             " && exec \"$0\" \"$1\"",
                             thisProgram(), "--gtest_filter=KeychainSession.RoundTrip"});
  expectChildPassed(result);
}

TEST_F(ZarnKeychainStoreTest, SaysSoWhenNoSessionBusAnswers) {
  auto result = runScenario(home, "unavailable", {thisProgram(), "--gtest_filter=KeychainSession.NoSecretService"},
                            {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}});
  expectChildPassed(result);
}

TEST_F(ZarnKeychainStoreTest, SaysSoWhenTheBusHasNoSecretService) {
  // A session bus that can start nothing, so no keyring is activated on demand.
  auto config = home.path() / "bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << home.path().string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  auto result = runScenario(home, "unavailable",
                            {toolPath("dbus-run-session"), "--config-file=" + config.string(), "--", thisProgram(),
                             "--gtest_filter=KeychainSession.NoSecretService"});
  expectChildPassed(result);
}

}  // namespace
}  // namespace zarn
