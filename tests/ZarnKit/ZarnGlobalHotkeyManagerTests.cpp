#include "ZarnKit/Hotkeys/ZarnGlobalHotkeyManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Runtime/Asio.h"
#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSpace = 49, kKeyA = 0;

using test::ScopedEnv;

// A virtual X server on a display number nobody else holds, made current for
// the test's lifetime. It must not reset when its last client leaves, or the
// next connection is refused while it does.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    for (int n = 100 + ::getpid() % 700, tries = 0; tries < 20 && !server_; ++n, ++tries) {
      if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      const std::string name = ":" + std::to_string(n);
      auto server = std::make_unique<test::ServerProcess>(
          std::vector<std::string>{"Xvfb", name, "-screen", "0", "320x240x24", "-nolisten", "tcp", "-noreset"});
      const std::filesystem::path socket = "/tmp/.X11-unix/X" + std::to_string(n);
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!std::filesystem::exists(socket) && server->running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
      if (server->running() && std::filesystem::exists(socket)) {
        server_ = std::move(server);
        env_.set("DISPLAY", name.c_str());
      }
    }
    env_.set("WAYLAND_DISPLAY", nullptr);
    env_.set("XDG_SESSION_TYPE", nullptr);
  }
  [[nodiscard]] bool ready() const { return server_ != nullptr; }

 private:
  ScopedEnv env_;
  std::unique_ptr<test::ServerProcess> server_;
};

void press(const std::string& keys) {
  ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0) << keys;
}

// Runs posted work until the condition holds (real-time bound: the X server
// delivers on its own schedule).
template <typename Condition>
bool pumpUntil(asio::io_context& context, Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    context.restart();
    context.run_for(20ms);
  }
  return done();
}

class GlobalHotkeysOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::haveProgram("Xvfb") || !test::haveProgram("xdotool")) GTEST_SKIP() << "Xvfb or xdotool missing";
    ASSERT_TRUE(display_.ready());
  }
  VirtualDisplay display_;
  asio::io_context context_;
};

TEST_F(GlobalHotkeysOnX, RegisteredKeyFiresOnTheMainExecutorAndUnregisteringStopsIt) {
  ZarnGlobalHotkeyManager manager(context_.get_executor());
  ASSERT_TRUE(manager.isAvailable());
  int spaceCount = 0, letterCount = 0;
  const auto space = manager.registerHotkey({kSpace, ZarnHotkeyDescriptor::cmdShiftFlag}, [&] { ++spaceCount; });
  ASSERT_EQ(space, 1u);
  press("ctrl+shift+space");
  EXPECT_TRUE(pumpUntil(context_, [&] { return spaceCount == 1; }));

  // Other modifiers, or none, are not the hot key.
  const auto letter = manager.registerHotkey({kKeyA, ZarnHotkeyDescriptor::cmdOptionFlag}, [&] { ++letterCount; });
  ASSERT_EQ(letter, 2u);
  press("shift+space space ctrl+alt+a");
  EXPECT_TRUE(pumpUntil(context_, [&] { return letterCount == 1; }));
  EXPECT_EQ(spaceCount, 1);

  // X delivers presses in order, so once the later key has fired the earlier
  // one would have too.
  manager.unregister(*space);
  manager.unregister(*space);  // a second time does nothing
  press("ctrl+shift+space ctrl+alt+a");
  EXPECT_TRUE(pumpUntil(context_, [&] { return letterCount == 2; }));
  EXPECT_EQ(spaceCount, 1);

  // Caps Lock on does not hide the hot key.
  press("Caps_Lock ctrl+alt+a Caps_Lock");
  EXPECT_TRUE(pumpUntil(context_, [&] { return letterCount == 3; }));
}

TEST_F(GlobalHotkeysOnX, ARefusedRegistrationStillUsesUpItsIdentifier) {
  ZarnGlobalHotkeyManager holder(context_.get_executor());
  ZarnGlobalHotkeyManager other(context_.get_executor());
  ASSERT_EQ(holder.registerHotkey({kSpace, ZarnHotkeyDescriptor::cmdShiftFlag}, [] {}), 1u);
  // Taken by another client, taken by this one, and a key code with no key.
  EXPECT_EQ(other.registerHotkey({kSpace, ZarnHotkeyDescriptor::cmdShiftFlag}, [] {}), std::nullopt);
  EXPECT_EQ(holder.registerHotkey({kSpace, ZarnHotkeyDescriptor::cmdShiftFlag}, [] {}), std::nullopt);
  EXPECT_EQ(other.registerHotkey({0x7f, 0}, [] {}), std::nullopt);
  int fired = 0;
  EXPECT_EQ(other.registerHotkey({kKeyA, ZarnHotkeyDescriptor::cmdShiftFlag}, [&] { ++fired; }), 3u);

  // Once released, the combination can be had by the other manager.
  holder.unregisterAll();
  EXPECT_EQ(holder.registerHotkey({kKeyA, ZarnHotkeyDescriptor::cmdOptionFlag}, [] {}), 3u);
  const auto taken = other.registerHotkey({kSpace, ZarnHotkeyDescriptor::cmdShiftFlag}, [&] { fired += 10; });
  EXPECT_EQ(taken, 4u);
  press("ctrl+shift+space");
  EXPECT_TRUE(pumpUntil(context_, [&] { return fired == 10; }));
}

TEST_F(GlobalHotkeysOnX, ReleasingTheManagerDropsItsGrabsAndPendingPresses) {
  int fired = 0;
  {
    ZarnGlobalHotkeyManager manager(context_.get_executor());
    ASSERT_TRUE(manager.registerHotkey({kSpace, ZarnHotkeyDescriptor::cmdShiftFlag}, [&] { ++fired; }));
    // A press posted but not yet run when the manager goes away finds nothing.
    manager.handleHotkeyPressed(ZarnHotkeyID{ZarnGlobalHotkeyManager::kSignature, 1});
  }
  context_.run_for(50ms);
  EXPECT_EQ(fired, 0);
  ZarnGlobalHotkeyManager next(context_.get_executor());
  EXPECT_TRUE(next.isAvailable());
  EXPECT_EQ(next.registerHotkey({kSpace, ZarnHotkeyDescriptor::cmdShiftFlag}, [] {}), 1u);
}

TEST(GlobalHotkeys, PressHandlerDeclinesForeignSignaturesAndLooksUpLate) {
  ScopedEnv env;
  env.set("DISPLAY", nullptr);
  asio::io_context context;
  ZarnGlobalHotkeyManager manager(context.get_executor());
  EXPECT_EQ(manager.handleHotkeyPressed(std::nullopt), ZarnGlobalHotkeyManager::kNotHandled);
  EXPECT_EQ(manager.handleHotkeyPressed(ZarnHotkeyID{0x4f544852 /* "OTHR" */, 1}),
            ZarnGlobalHotkeyManager::kNotHandled);
  // Handled, though nothing is registered under the number by the time it runs.
  EXPECT_EQ(manager.handleHotkeyPressed(ZarnHotkeyID{ZarnGlobalHotkeyManager::kSignature, 7}),
            ZarnGlobalHotkeyManager::kHandled);
  EXPECT_EQ(context.run(), 1u);
}

TEST(GlobalHotkeys, WithoutADisplayOrOnWaylandNothingRegisters) {
  asio::io_context context;
  for (auto [display, wayland] : {std::pair<const char*, const char*>{nullptr, nullptr}, {":0", "wayland-0"}}) {
    ScopedEnv env;
    env.set("DISPLAY", display);
    env.set("WAYLAND_DISPLAY", wayland);
    ZarnGlobalHotkeyManager manager(context.get_executor());
    EXPECT_FALSE(manager.isAvailable());
    EXPECT_EQ(manager.registerHotkey({kSpace, ZarnHotkeyDescriptor::cmdShiftFlag}, [] {}), std::nullopt);
    EXPECT_EQ(manager.nextID(), 2u);
    manager.unregister(1);
    manager.unregisterAll();
    EXPECT_EQ(manager.registerHotkey({kSpace, 0}, [] {}), std::nullopt);
    EXPECT_EQ(manager.nextID(), 3u);
  }
}

TEST(GlobalHotkeys, DescriptorJSON) {
  const auto d = hotkeyDescriptorFromJSON(parseJSON(R"({"keyCode": 49, "carbonModifiers": 768})"));
  EXPECT_EQ(d, (ZarnHotkeyDescriptor{49, ZarnHotkeyDescriptor::cmdShiftFlag}));
  EXPECT_EQ(writeJSON(toJSON(d), false), R"({"carbonModifiers":768,"keyCode":49})");
  EXPECT_EQ(hotkeyDescriptorFromJSON(toJSON({4294967295u, 2304})), (ZarnHotkeyDescriptor{4294967295u, 2304}));
  for (const char* bad : {R"({"keyCode": 49})", R"({"carbonModifiers": 768})", R"({"keyCode": 4294967296, "carbonModifiers": 0})",
                          R"({"keyCode": -1, "carbonModifiers": 0})", R"({"keyCode": "49", "carbonModifiers": 0})",
                          R"([49, 768])"}) {
    EXPECT_THROW(hotkeyDescriptorFromJSON(parseJSON(bad)), JSONDecodeError) << bad;
  }
  EXPECT_NE(std::hash<ZarnHotkeyDescriptor>{}({49, 768}), std::hash<ZarnHotkeyDescriptor>{}({768, 49}));
}

}  // namespace
}  // namespace zarn
