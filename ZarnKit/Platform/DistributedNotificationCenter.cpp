/*
 * Posts and receives named notices between processes as signals on the session bus. post() and
 * observe() both go through connectionLocked(), which replaces a connection that is outdated,
 * closed or inherited through fork and subscribes the stored observations again. An incoming
 * signal reaches onPosted() on the connection's thread, is deferred until the bus lock is free and
 * then goes to the observer's dispatcher. The center's mutex is taken before the connection's
 * lock, and a retired connection is destroyed only after that mutex is released.
 */
#include "ZarnKit/Platform/DistributedNotificationCenter.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>

#include "ZarnKit/Platform/SessionBusConnection.h"

namespace zarn {

// The bus slot holds only a raw pointer to this, so onPosted() uses shared_from_this() to keep it
// alive for work that is still queued.
struct DistributedNotificationCenter::Observation : std::enable_shared_from_this<Observation> {
  std::string name;
  Handler handler;
  Dispatcher dispatcher;
  // Atomic because it is cleared under the center's mutex but read without it, on whichever thread
  // the dispatcher uses.
  std::atomic<bool> active{true};
  sd_bus_slot* slot = nullptr;  // touched only under the connection's lock
};

namespace {

using Observation = DistributedNotificationCenter::Observation;

// For example, it's becomes 'it'\''s'.
std::string quotedMatchValue(std::string_view value) {
  // Inside a match rule a quote cannot be escaped, only closed and reopened.
  std::string quoted = "'";
  for (char c : value) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string matchRule(const std::string& name) {
  return "type='signal',path=" + quotedMatchValue(DistributedNotificationCenter::kObjectPath) +
         ",interface=" + quotedMatchValue(DistributedNotificationCenter::kInterface) +
         ",member=" + quotedMatchValue(DistributedNotificationCenter::kMember) + ",arg0=" + quotedMatchValue(name);
}

// Runs while the serving thread holds the connection's lock, so it must not call the handler
// itself. Returning 0 lets other observers of the same name see the message too.
int onPosted(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* observation = static_cast<Observation*>(userdata);
  const char* name = nullptr;
  const char* object = nullptr;
  if (sd_bus_message_read(message, "ss", &name, &object) < 0 || observation->name != name) return 0;
  auto self = observation->shared_from_this();
  // The object text belongs to the message, which may be gone once this callback returns, so the
  // deferred work takes a copy.
  SessionBusConnection::deferFromCallback([self, object = std::string(object)] {
    self->dispatcher([self, object] {
      // Checked at the last moment, so a notice still queued when remove() ran is dropped.
      if (self->active) self->handler(object);
    });
  });
  return 0;
}

}  // namespace

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  // Never destroyed: a handler or a late post may still reach it while statics go away.
  static auto* center = new DistributedNotificationCenter;
  return *center;
}

DistributedNotificationCenter::DistributedNotificationCenter() = default;

DistributedNotificationCenter::~DistributedNotificationCenter() {
  // Joined outside our lock: its thread may be running a handler that posts.
  std::unique_ptr<SessionBusConnection> retired;
  // Declared after `retired` and therefore released before it is destroyed.
  std::lock_guard lock(mutex_);
  for (auto& [token, observation] : observations_) observation->active = false;
  retireConnectionLocked(retired);
}

void DistributedNotificationCenter::retireConnectionLocked(std::unique_ptr<SessionBusConnection>& retired) {
  if (!connection_) return;
  if (connection_->ownerPID() != ::getpid()) {
    // Inherited through fork: its thread and lock belong to the parent.
    (void)connection_.release();
    for (auto& [token, observation] : observations_) observation->slot = nullptr;
    return;
  }
  connection_->with([&](sd_bus*) {
    // Dropping the slots under the connection's lock means no later signal can reach an
    // observation through them. The unref returns null, which also clears the field.
    for (auto& [token, observation] : observations_) observation->slot = sd_bus_slot_unref(observation->slot);
    return 0;
  });
  retired = std::move(connection_);
}

SessionBusConnection* DistributedNotificationCenter::connectionLocked(std::unique_ptr<SessionBusConnection>& retired) {
  std::string address = SessionBusConnection::currentAddress();
  if (connection_ &&
      (connection_->ownerPID() != ::getpid() || connection_->address() != address || !connection_->isOpen()))
    retireConnectionLocked(retired);
  if (!connection_) {
    connection_ = SessionBusConnection::open();
    if (connection_)
      for (auto& [token, observation] : observations_) subscribeLocked(*observation);
  }
  return connection_.get();
}

void DistributedNotificationCenter::subscribeLocked(Observation& observation) {
  std::string rule = matchRule(observation.name);
  connection_->with([&](sd_bus* bus) {
    // Synchronous: once the daemon has answered, later posts reach us.
    return sd_bus_add_match(bus, &observation.slot, rule.c_str(), onPosted, &observation);
  });
}

void DistributedNotificationCenter::post(std::string_view name, std::string_view object) {
  std::unique_ptr<SessionBusConnection> retired;  // destroyed after the lock is let go
  std::lock_guard lock(mutex_);
  auto* connection = connectionLocked(retired);
  // Without a bus the notice is dropped, not kept for later.
  if (!connection) return;
  std::string nameText(name), objectText(object);
  connection->with([&](sd_bus* bus) {
    int r = sd_bus_emit_signal(bus, std::string(kObjectPath).c_str(), std::string(kInterface).c_str(),
                               std::string(kMember).c_str(), "ss", nameText.c_str(), objectText.c_str());
    // Written out before we return: a command-line poster exits right after.
    if (r >= 0) sd_bus_flush(bus);
    return r;
  });
}

DistributedNotificationCenter::Token DistributedNotificationCenter::observe(std::string name, Handler handler,
                                                                             Dispatcher dispatcher) {
  auto observation = std::make_shared<Observation>();
  observation->name = std::move(name);
  observation->handler = std::move(handler);
  observation->dispatcher = std::move(dispatcher);
  std::unique_ptr<SessionBusConnection> retired;
  std::lock_guard lock(mutex_);
  // This has to come before the new observation enters the map. A fresh connection subscribes
  // everything in the map, so the call below would otherwise subscribe it a second time and
  // deliver each notice twice.
  bool connected = connectionLocked(retired) != nullptr;
  Token token = nextToken_++;
  observations_.emplace(token, observation);
  if (connected) subscribeLocked(*observation);
  return token;
}

void DistributedNotificationCenter::remove(Token token) {
  std::lock_guard lock(mutex_);
  auto it = observations_.find(token);
  if (it == observations_.end()) return;
  // Holds the observation past erase(), since its slot still points at it until the unref below.
  auto observation = it->second;
  observation->active = false;
  observations_.erase(it);
  // In a forked child the connection's lock may be held by a thread that does not exist there, so
  // the slot is left alone.
  if (connection_ && connection_->ownerPID() == ::getpid() && observation->slot) {
    connection_->with([&](sd_bus*) {
      observation->slot = sd_bus_slot_unref(observation->slot);
      return 0;
    });
  }
}

}  // namespace zarn
