#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ZarnKit/Runtime/Dispatcher.h"

struct sd_bus_slot;

namespace zarn {

class SessionBusConnection;

// A program's presence on the session bus: it owns a well-known name (its
// application id) and answers org.freedesktop.Application.Activate on the
// object path made from that name, so another program can bring it forward.
class ApplicationBusName {
 public:
  // Claims `name` (no queueing, no taking it over) and exports Activate; the
  // handler runs through `dispatcher` once per call. nullptr when there is no
  // session bus or another program owns the name.
  static std::unique_ptr<ApplicationBusName> claim(const std::string& name, std::function<void()> onActivate,
                                                   Dispatcher dispatcher);
  ~ApplicationBusName();  // releases the name

  [[nodiscard]] const std::string& name() const { return name_; }

  // "/com/halvorn/zarntorrent" for "com.halvorn.zarntorrent": the object path
  // desktop environments expect for an application's bus name.
  static std::string objectPath(std::string_view name);

  // The owned session-bus name equal to `name` when letter case is ignored.
  static std::optional<std::string> findOwnedName(std::string_view name);
  // Calls Activate on the program owning `ownedName`; true when it answered.
  static bool activate(const std::string& ownedName);

  struct State;

 private:
  ApplicationBusName() = default;
  std::string name_;
  std::shared_ptr<State> state_;
  std::unique_ptr<SessionBusConnection> connection_;
  sd_bus_slot* slot_ = nullptr;
};

}  // namespace zarn
