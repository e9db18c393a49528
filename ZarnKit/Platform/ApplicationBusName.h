#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZarnKit/Runtime/Dispatcher.h"

struct sd_bus_slot;

namespace zarn {

class SessionBusConnection;

// A program's presence on the session bus: it owns a well-known name (its
// application id) and answers org.freedesktop.Application on the object path
// made from that name, so another program (a second launch, the desktop) can
// bring it forward or hand it links and files.
class ApplicationBusName {
 public:
  // The URIs of one Open call, in the order sent.
  using OnOpen = std::function<void(std::vector<std::string> uris)>;

  // Claims `name` (no queueing, no taking it over) and exports Activate, Open
  // and ActivateAction; each handler runs through `dispatcher` once per call.
  // Without `onOpen`, Open is answered and ignored; ActivateAction always is.
  // nullptr when there is no session bus or another program owns the name.
  static std::unique_ptr<ApplicationBusName> claim(const std::string& name, std::function<void()> onActivate,
                                                   Dispatcher dispatcher, OnOpen onOpen = {});
  ~ApplicationBusName();  // releases the name

  [[nodiscard]] const std::string& name() const { return name_; }

  // "/com/halvorn/zarntorrent" for "com.halvorn.zarntorrent": the object path
  // desktop environments expect for an application's bus name.
  static std::string objectPath(std::string_view name);

  // The owned session-bus name equal to `name` when letter case is ignored.
  static std::optional<std::string> findOwnedName(std::string_view name);
  // Calls Activate on the program owning `ownedName`; true when it answered.
  static bool activate(const std::string& ownedName);
  // Calls Open with `uris` on the program owning `ownedName`; true when it answered.
  static bool open(const std::string& ownedName, const std::vector<std::string>& uris);

  struct State;

 private:
  ApplicationBusName() = default;
  std::string name_;
  std::shared_ptr<State> state_;
  std::unique_ptr<SessionBusConnection> connection_;
  sd_bus_slot* slot_ = nullptr;
};

}  // namespace zarn
