#include "ZarnKit/Platform/FileManager.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "tests/support/TestSupport.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file manager on a private session bus that records what it is asked to show.
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
        sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
      throw std::runtime_error("cannot reach the test bus");
    if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                 kVTable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0) < 0)
      throw std::runtime_error("cannot own the file manager name");
    thread_ = std::thread([this] {
      while (!stop_) {
        int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus_, 50'000);
      }
    });
  }
  ~FakeFileManager() {
    stop_ = true;
    thread_.join();
    sd_bus_flush_close_unref(bus_);
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static int handle(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* fm = static_cast<FakeFileManager*>(self);
    char** uris = nullptr;
    const char* startup = nullptr;
    if (sd_bus_message_read_strv(m, &uris) < 0 || sd_bus_message_read(m, "s", &startup) < 0) return -EINVAL;
    {
      std::lock_guard lock(fm->mutex_);
      for (char** u = uris; u && *u; ++u) fm->calls_.push_back(std::string(sd_bus_message_get_member(m)) + " " + *u);
    }
    for (char** u = uris; u && *u; ++u) free(*u);
    free(uris);
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable kVTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ShowItems", "as" "s", "", handle, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("ShowFolders", "as" "s", "", handle, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(FileManager, AsksTheSessionFileManagerToShowItemsAndFolders) {
  if (!test::haveProgram("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  test::TempHome home;
  test::TempDir dir;
  const std::string address = "unix:path=" + (dir / "bus").string();
  test::ServerProcess daemon({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address});
  for (int i = 0; i < 200 && !fs::exists(dir / "bus"); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(dir / "bus"));
  EnvVar bus("DBUS_SESSION_BUS_ADDRESS", address);

  FakeFileManager fileManager(address);
  fs::create_directories(dir / "my logs");
  showItemInFileManager(dir / "my logs" / "app.log");
  openFolderInFileManager(dir / "my logs");
  EXPECT_EQ(fileManager.calls(), (std::vector<std::string>{
                                     "ShowItems file://" + dir.path().string() + "/my%20logs/app.log",
                                     "ShowFolders file://" + dir.path().string() + "/my%20logs",
                                 }));
}

TEST(FileManager, WithoutABusOrOpenerNothingHappens) {
  test::TempHome home;
  test::TempDir empty;
  EnvVar bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (empty / "no-bus").string());
  EnvVar path("PATH", empty.path().string());  // and no desktop opener to fall back on
  // Nothing to talk to and nothing to run: both calls simply come back.
  openFolderInFileManager(empty.path());
  showItemInFileManager(empty / "x.log");
}

}  // namespace
}  // namespace zarn
