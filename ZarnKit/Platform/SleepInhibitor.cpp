/*
 * Takes an inhibitor lock from logind over a system-bus connection that lives only for this one
 * call, and hands it back as a descriptor of the caller's own. A failed connection, a refused or
 * timed-out call and an unreadable reply all give the same empty descriptor.
 */
#include "ZarnKit/Platform/SleepInhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <memory>

namespace zarn {
namespace {

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

}  // namespace

FileDescriptor SleepInhibitor::acquire(const Request& request, std::chrono::microseconds callTimeout) {
  sd_bus* raw = nullptr;
  // sd-bus honours DBUS_SYSTEM_BUS_ADDRESS and never starts a bus itself.
  if (sd_bus_open_system(&raw) < 0) return {};
  // Declared before the reply, so on every return the reply is released first and the connection
  // closed last.
  std::unique_ptr<sd_bus, BusCloser> bus(raw);
  sd_bus_set_method_call_timeout(bus.get(), static_cast<std::uint64_t>(callTimeout.count()));

  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* rawReply = nullptr;
  int r = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &error, &rawReply, "ssss",
                             request.what.c_str(), request.who.c_str(), request.why.c_str(), request.mode.c_str());
  // Freed before the result is checked, so both the failing and the succeeding path release it.
  sd_bus_error_free(&error);
  if (r < 0) return {};
  std::unique_ptr<sd_bus_message, MessageUnref> reply(rawReply);
  int fd = -1;
  if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) return {};
  // The message owns its descriptor; the lock is ours only through a copy.
  return FileDescriptor(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

}  // namespace zarn
