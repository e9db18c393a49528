/*
 * Owns a name on the session bus and answers the application interface under it, and makes the
 * same calls on other programs as a client. claim exports the object and requests the name on a
 * connection that is kept until the destructor. Incoming calls are answered at once, while their
 * handlers are deferred and then run through the dispatcher. The client functions each open a
 * short-lived connection of their own.
 */
#include "ZarnKit/Platform/ApplicationBusName.h"

#include <systemd/sd-bus.h>

#include <cstdlib>

#include "ZarnKit/Foundation/Unicode.h"
#include "ZarnKit/Platform/SessionBusConnection.h"

namespace zarn {

// The exported callbacks get a raw pointer to this as their userdata, so it must stay at one
// address and outlive the slot.
struct ApplicationBusName::State {
  std::function<void()> onActivate;
  Dispatcher dispatcher;
  OnOpen onOpen;
};

namespace {

constexpr const char* kApplicationInterface = "org.freedesktop.Application";

// Frees a null-terminated list as sd-bus hands it out, where the strings and the array are
// separate allocations owned by the receiver. Null is accepted.
void freeStrv(char** list) {
  if (!list) return;
  for (char** s = list; *s; ++s) std::free(*s);
  std::free(list);
}

int onActivateCall(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto* state = static_cast<ApplicationBusName::State*>(userdata);
  // The caller only waits for the answer, not for the program to come forward.
  int r = sd_bus_reply_method_return(call, "");
  SessionBusConnection::deferFromCallback([state] { state->dispatcher(state->onActivate); });
  return r;
}

int onOpenCall(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto* state = static_cast<ApplicationBusName::State*>(userdata);
  char** list = nullptr;
  int r = sd_bus_message_read_strv(call, &list);
  if (r < 0) return r;  // a malformed call gets an error answer
  std::vector<std::string> uris;
  // The URIs are copied so that the list can be freed here, before the deferred handler uses them.
  // The platform-data dictionary after them is left unread.
  for (char** s = list; s && *s; ++s) uris.emplace_back(*s);
  freeStrv(list);
  r = sd_bus_reply_method_return(call, "");
  if (state->onOpen)
    SessionBusConnection::deferFromCallback([state, uris = std::move(uris)]() mutable {
      state->dispatcher([state, uris = std::move(uris)]() mutable { state->onOpen(std::move(uris)); });
    });
  return r;
}

// Actions are not offered: answered so a caller's wait ends.
int onActivateActionCall(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

// sd-bus checks a call against the input signature before its handler runs: "asa{sv}" is a list of
// strings followed by a dictionary of variants. The table is used in place, not copied, so it has
// to exist as long as the slot.
const sd_bus_vtable kApplicationVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Activate", "a{sv}", "", onActivateCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Open", "asa{sv}", "", onOpenCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ActivateAction", "sava{sv}", "", onActivateActionCall, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

std::string ApplicationBusName::objectPath(std::string_view name) {
  std::string path = "/";
  // A hyphen is not allowed in an object path, so "org.my-app" becomes "/org/my_app". An empty
  // name gives "/".
  for (char c : name) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

std::unique_ptr<ApplicationBusName> ApplicationBusName::claim(const std::string& name,
                                                              std::function<void()> onActivate,
                                                              Dispatcher dispatcher, OnOpen onOpen) {
  auto connection = SessionBusConnection::open();
  if (!connection) return nullptr;
  std::unique_ptr<ApplicationBusName> holder(new ApplicationBusName);
  holder->name_ = name;
  holder->state_ = std::make_shared<State>(State{std::move(onActivate), std::move(dispatcher), std::move(onOpen)});
  std::string path = objectPath(name);
  int r = connection->with([&](sd_bus* bus) {
    // Exported first, so the method answers from the moment the name is visible.
    int result = sd_bus_add_object_vtable(bus, &holder->slot_, path.c_str(), kApplicationInterface,
                                          kApplicationVtable, holder->state_.get());
    if (result < 0) return result;
    // Without flags the request neither queues nor replaces: a name owned elsewhere gives a
    // negative result at once. The slot is then dropped here, because the destructor does nothing
    // while connection_ is null.
    result = sd_bus_request_name(bus, name.c_str(), 0);
    if (result < 0) holder->slot_ = sd_bus_slot_unref(holder->slot_);
    return result;
  });
  if (r < 0) return nullptr;
  holder->connection_ = std::move(connection);
  return holder;
}

ApplicationBusName::~ApplicationBusName() {
  if (!connection_) return;
  connection_->with([&](sd_bus* bus) {
    // The object is withdrawn before the name is released, and both happen while the connection
    // still exists. state_ is destroyed only after this body, so it outlives the slot.
    slot_ = sd_bus_slot_unref(slot_);
    return sd_bus_release_name(bus, name_.c_str());
  });
  connection_.reset();
}

std::optional<std::string> ApplicationBusName::findOwnedName(std::string_view name) {
  auto bus = openShortLivedSessionBus();
  if (!bus) return std::nullopt;
  char** owned = nullptr;
  // The null last argument leaves out names that could merely be started, so only names owned
  // right now are searched.
  if (sd_bus_list_names(bus.get(), &owned, nullptr) < 0) return std::nullopt;
  std::optional<std::string> found;
  for (char** s = owned; s && *s && !found; ++s)
    if (equalsIgnoringASCIICase(*s, name)) found = *s;
  freeStrv(owned);
  return found;
}

bool ApplicationBusName::activate(const std::string& ownedName) {
  auto bus = openShortLivedSessionBus();
  if (!bus) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The 0 is the number of dictionary entries, so no values follow it. The call blocks until an
  // answer, an error or the timeout, and an error answer also gives a negative result.
  int r = sd_bus_call_method(bus.get(), ownedName.c_str(), objectPath(ownedName).c_str(), kApplicationInterface,
                             "Activate", &error, &reply, "a{sv}", 0);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return r >= 0;
}

bool ApplicationBusName::open(const std::string& ownedName, const std::vector<std::string>& uris) {
  auto bus = openShortLivedSessionBus();
  if (!bus) return false;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus.get(), &call, ownedName.c_str(), objectPath(ownedName).c_str(),
                                         kApplicationInterface, "Open");
  if (r < 0) return false;
  std::vector<const char*> list;
  for (const auto& uri : uris) list.push_back(uri.c_str());
  list.push_back(nullptr);
  // The list holds pointers into `uris` and must end with null; the strings are copied into the
  // message.
  r = sd_bus_message_append_strv(call, const_cast<char**>(list.data()));
  // An empty platform-data dictionary.
  if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Each step runs only if the one before succeeded, while the cleanup below runs either way,
  // since it accepts an unset error and a null reply. The timeout of 0 selects the sd-bus default.
  if (r >= 0) r = sd_bus_call(bus.get(), call, 0, &error, &reply);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  return r >= 0;
}

}  // namespace zarn
