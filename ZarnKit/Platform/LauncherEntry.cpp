/*
 * Broadcasts progress, count and urgency for a launcher icon as a D-Bus signal. open() derives the
 * application URI and object path once, and update() sends one signal per call over the entry's
 * own connection. No reply is awaited, so true means the signal was sent, not that a launcher
 * showed it.
 */
#include "ZarnKit/Platform/LauncherEntry.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cctype>

#include "ZarnKit/Platform/SessionBusConnection.h"

namespace zarn {

std::unique_ptr<LauncherEntry> LauncherEntry::open(const std::string& desktopId) {
  auto connection = SessionBusConnection::open();
  if (!connection) return nullptr;
  std::unique_ptr<LauncherEntry> entry(new LauncherEntry);
  entry->appURI_ = "application://" + desktopId + ".desktop";
  // Listeners match on the interface; the path only has to be valid.
  entry->path_ = "/";
  // For example, org.example.My-App gives /org/example/My_App/LauncherEntry.
  for (char c : desktopId) entry->path_ += (c == '.' ? '/' : (std::isalnum(static_cast<unsigned char>(c)) ? c : '_'));
  entry->path_ += "/LauncherEntry";
  entry->connection_ = std::move(connection);
  return entry;
}

LauncherEntry::~LauncherEntry() = default;

bool LauncherEntry::update(const LauncherEntryState& state) {
  const int r = connection_->with([&](sd_bus* bus) {
    sd_bus_message* signal = nullptr;
    int result = sd_bus_message_new_signal(bus, &signal, path_.c_str(), "com.canonical.Unity.LauncherEntry", "Update");
    if (result < 0) return result;
    const double progress = std::clamp(state.progress, 0.0, 1.0);
    // The 5 must equal the number of key, type and value triples that follow. The casts matter
    // because variadic arguments are not converted: "b" is read as an int and "x" as 64 bits.
    result = sd_bus_message_append(signal, "sa{sv}", appURI_.c_str(), 5,                     //
                                   "progress", "d", progress,                                 //
                                   "progress-visible", "b", static_cast<int>(state.progressVisible),  //
                                   "count", "x", static_cast<int64_t>(state.count),          //
                                   "count-visible", "b", static_cast<int>(state.countVisible),  //
                                   "urgent", "b", static_cast<int>(state.urgent));
    if (result >= 0) result = sd_bus_send(bus, signal, nullptr);
    sd_bus_message_unref(signal);
    if (result >= 0) sd_bus_flush(bus);
    return result;
  });
  return r >= 0;
}

}  // namespace zarn
