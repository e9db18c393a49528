#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "ZarnKit/Runtime/Dispatcher.h"

namespace zarn {

class SessionBusConnection;

// Notices between processes of one user, as a signal on the session bus: path
// "/com/halvorn/suite", interface "com.halvorn.suite.Notice", member "Posted",
// arguments (name, object), "" for no object. Observers subscribe to their own
// name only (an arg0 match), so the bus never wakes them for other notices.
//
// The center follows the bus the environment names: when that changes or the
// bus goes away, the next post or observe connects again and moves every
// observation over.
class DistributedNotificationCenter {
 public:
  static constexpr std::string_view kObjectPath = "/com/halvorn/suite";
  static constexpr std::string_view kInterface = "com.halvorn.suite.Notice";
  static constexpr std::string_view kMember = "Posted";

  // Gets the notice's object ("" when the poster gave none).
  using Handler = std::function<void(const std::string& object)>;
  using Token = std::uint64_t;

  static DistributedNotificationCenter& defaultCenter();

  DistributedNotificationCenter();
  // Not from inside one of its own handlers.
  ~DistributedNotificationCenter();
  DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
  DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

  // Returns once the signal is written to the bus, so a program may exit right
  // after; with no session bus it returns at once. Never fails.
  void post(std::string_view name, std::string_view object = {});

  // Each notice called `name` gives one call of `handler`, through `dispatcher`,
  // after the bus thread has let go of it. Once observe() returns, notices posted
  // afterwards are delivered. With no bus the observation waits for one.
  Token observe(std::string name, Handler handler, Dispatcher dispatcher);
  // After this returns the handler is not called again (a call that is running stays).
  void remove(Token token);

 // One observer's state, shared with the bus thread's callback.
  struct Observation;

 private:
  // The connection to the bus the environment names now; an outdated one is
  // moved to `retired`, for the caller to destroy after letting go of the lock.
  SessionBusConnection* connectionLocked(std::unique_ptr<SessionBusConnection>& retired);
  void retireConnectionLocked(std::unique_ptr<SessionBusConnection>& retired);
  void subscribeLocked(Observation& observation);

  std::mutex mutex_;
  std::unique_ptr<SessionBusConnection> connection_;
  std::map<Token, std::shared_ptr<Observation>> observations_;
  Token nextToken_ = 1;
};

}  // namespace zarn
