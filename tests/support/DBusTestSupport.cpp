/*
 * Claims the desktop's file manager name on a given bus and logs the calls made to it. The
 * constructor connects, registers the object and takes the name before it starts the thread, so
 * callers can reach the service once construction returns. From then on the thread processes the
 * bus and runs the handler, which shares the log with calls() under a mutex.
 */
#include "tests/support/DBusTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zarn::test {

using namespace std::chrono_literals;

namespace {
const sd_bus_vtable* fileManagerVTable(sd_bus_message_handler_t handler) {
  // Static because sd-bus keeps a pointer to the table for as long as the object is registered.
  static const sd_bus_vtable table[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ShowItems", "as" "s", "", handler, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("ShowFolders", "as" "s", "", handler, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  return table;
}
}  // namespace

FakeFileManager::FakeFileManager(const std::string& address) {
  if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
      sd_bus_start(bus_) < 0)
    throw std::runtime_error("cannot reach the test bus");
  if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                               fileManagerVTable(&FakeFileManager::handle), this) < 0 ||
      sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0) < 0)
    throw std::runtime_error("cannot own the file manager name");
  thread_ = std::thread([this] {
    while (!stop_) {
      int r = sd_bus_process(bus_, nullptr);
      if (r < 0) break;
      // Zero means nothing was left to process. The wait is capped at 50 ms so that the loop soon
      // sees stop_.
      if (r == 0) sd_bus_wait(bus_, 50'000);
    }
  });
}

FakeFileManager::~FakeFileManager() {
  stop_ = true;
  // The thread uses the connection, so it must have ended before the bus is closed.
  thread_.join();
  sd_bus_flush_close_unref(bus_);
}

std::vector<std::string> FakeFileManager::calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

int FakeFileManager::handle(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* fm = static_cast<FakeFileManager*>(self);
  char** uris = nullptr;
  const char* startup = nullptr;
  if (sd_bus_message_read_strv(m, &uris) < 0 || sd_bus_message_read(m, "s", &startup) < 0) return -EINVAL;
  {
    std::lock_guard lock(fm->mutex_);
    // One entry per URI: a call with two URIs adds two lines.
    for (char** u = uris; u && *u; ++u) fm->calls_.push_back(std::string(sd_bus_message_get_member(m)) + " " + *u);
  }
  // The array and its strings belong to the caller, unlike startup, which points into the message.
  for (char** u = uris; u && *u; ++u) free(*u);
  free(uris);
  return sd_bus_reply_method_return(m, "");
}

}  // namespace zarn::test
