/*
 * Exercises saving, loading, probing and deleting keyring secrets, both with a working secret
 * service and without one. The KeychainSession tests hold the actual checks but skip unless the
 * process was started for their named scenario. The ZarnKeychainStoreTest cases start this test
 * program again, with a filter that selects one such body and a session bus prepared for it, and
 * then judge the result of that run. A scenario name passed to the launcher therefore has to match
 * the one its body asks for.
 */
#include "ZarnKit/System/ZarnKeychainStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include "ZarnKit/Platform/Subprocess.h"
#include "ZarnKit/Platform/ZarnBinaryLocator.h"
#include "tests/support/KeyringScenario.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

using test::expectScenarioPassed;
using test::OutsideTool;
using test::runKeyringScenario;
using test::secretTool;
using test::toolPath;

bool inScenario(const char* name) { return test::inKeyringScenario(name); }
std::string thisProgram() { return test::thisTestProgram(); }

TEST(KeychainSession, RoundTrip) {
  if (!inScenario("roundtrip")) GTEST_SKIP() << "runs inside its own session bus";
  const std::string service = "com.halvorn.tests";

  // An absent item is an ordinary answer, not an error: load gives nullopt, exists gives false and
  // deleting does nothing.
  EXPECT_EQ(ZarnKeychainStore::load(service, "alice"), std::nullopt);
  EXPECT_FALSE(ZarnKeychainStore::exists(service, "alice"));
  EXPECT_NO_THROW(ZarnKeychainStore::deleteItem(service, "alice"));

  // The second save under the same service and account has to replace the first, not add a second
  // item beside it.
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
  // An item starts with a bracket at the beginning of a line. The loop finds those that follow a
  // newline, and the check after it adds one that opens the output, so a lone item at offset 0
  // gives 0 + 1 = 1.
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

  // Deletion matches on the account as well as the service, so bob's secret must survive the
  // removal of alice's.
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
      // Reached only when the operation returned normally. It records the failure without leaving
      // the loop, so the remaining operations are still tried.
      ADD_FAILURE() << "no error without a secret service";
    } catch (const ZarnKeychainError& e) {
      EXPECT_EQ(e.kind(), ZarnKeychainError::Kind::serviceUnavailable) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("The system keyring is not available: ", 0), 0u) << e.what();
      // The saved value must not leak into the message. The closing quote in the search text keeps
      // a plain mention of a secret service from matching.
      EXPECT_EQ(std::string(e.what()).find("secret\""), std::string::npos);
    }
  }
}

class ZarnKeychainStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveKeyringTools()) GTEST_SKIP() << "the keyring tools are not installed";
  }
  test::TempHome home;
};

TEST_F(ZarnKeychainStoreTest, RoundTripThroughARealKeyring) {
  auto result = runKeyringScenario(home, "roundtrip", test::underFreshKeyring("KeychainSession.RoundTrip"));
  expectScenarioPassed(result);
}

TEST_F(ZarnKeychainStoreTest, SaysSoWhenNoSessionBusAnswers) {
  // The address names a socket in the new temporary home that nothing here creates, so connecting
  // to the bus itself fails.
  auto result = runKeyringScenario(home, "unavailable", {thisProgram(), "--gtest_filter=KeychainSession.NoSecretService"},
                            {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()}});
  expectScenarioPassed(result);
}

TEST_F(ZarnKeychainStoreTest, SaysSoWhenTheBusHasNoSecretService) {
  // A session bus that can start nothing, so no keyring is activated on demand.
  auto config = home.path() / "bus.conf";
  // The configuration names no service directory, which leaves the bus with nothing to activate.
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the bus reads it.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << home.path().string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  auto result = runKeyringScenario(home, "unavailable",
                            {toolPath("dbus-run-session"), "--config-file=" + config.string(), "--", thisProgram(),
                             "--gtest_filter=KeychainSession.NoSecretService"});
  expectScenarioPassed(result);
}

}  // namespace
}  // namespace zarn
