/*
 * Talks to D-Bus for two desktop services: posting completion notices and reporting the wake from
 * sleep. A notice gets a detached thread and a bus connection of its own, while the watcher keeps
 * one thread in a loop until its destructor sets the stop flag and joins it. That thread shares
 * ownership of the watcher's state, and wakes leave it through the dispatcher.
 */
#include "ZarnTorrent/Common/DesktopNotifications.h"

#include <systemd/sd-bus.h>

#include "ZarnKit/Platform/SessionBusConnection.h"

namespace zarn {
namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";

bool nameHasOwner(sd_bus* bus, const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int owned = 0;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", &error, &reply, "s", name);
  if (r >= 0) sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r >= 0 && owned;
}

}  // namespace

bool FreedesktopCompletionNotifier::send(const std::string& title, const std::string& body) {
  auto bus = openShortLivedSessionBus(std::chrono::seconds(5));
  // No server, no notice: the bus would otherwise try to start one.
  if (!bus || !nameHasOwner(bus.get(), kNotifications)) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The 0u replaces no earlier notice, the two zeros are the lengths of the empty action and hint
  // arrays, and -1 leaves the expiry to the server.
  const int r = sd_bus_call_method(bus.get(), kNotifications, "/org/freedesktop/Notifications", kNotifications,
                                   "Notify", &error, &reply, "susssasa{sv}i", "ZarnTorrent", 0u, "", title.c_str(),
                                   body.c_str(), 0, 0, -1);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r >= 0;
}

void FreedesktopCompletionNotifier::notify(const std::string& title, const std::string& body) {
  std::thread([title, body] { (void)send(title, body); }).detach();
}

LogindWakeWatcher::LogindWakeWatcher(std::function<void()> onWake, Dispatcher dispatcher)
    : state_(std::make_shared<State>()) {
  state_->onWake = std::move(onWake);
  state_->dispatcher = std::move(dispatcher);
  thread_ = std::thread([state = state_] {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return;
    // The signal carries true before sleep and false after it, so only false counts; `start`
    // begins at 1 so that a message that can't be read is no wake.
    auto handler = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
      auto* state = static_cast<State*>(userdata);
      int start = 1;
      if (sd_bus_message_read(m, "b", &start) >= 0 && !start && !state->stop.load()) {
        // The callback is copied, so a dispatched call can still run after the state is gone.
        state->dispatcher([onWake = state->onWake] { onWake(); });
      }
      return 0;
    };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal(bus, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep", handler, state.get()) >= 0) {
      state->listening = true;
      while (!state->stop.load()) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) break;  // the bus went away
        // A positive result means there may be more to process, so the wait comes only once
        // nothing is pending.
        if (r > 0) continue;
        // Short waits, so the watcher stops promptly.
        if (sd_bus_wait(bus, 200'000) < 0) break;
      }
    }
    sd_bus_slot_unref(slot);
    sd_bus_flush_close_unref(bus);
  });
}

LogindWakeWatcher::~LogindWakeWatcher() {
  state_->stop = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace zarn
