#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "ZarnKit/Foundation/JSONFwd.h"
#include "ZarnKit/Runtime/Task.h"

namespace zarn {

namespace platform {
class X11HotkeyGrabber;
}

// A key combination: the hardware key position and a modifier mask as stored
// (command 256, shift 512, option 2048, control 4096). No display text.
struct ZarnHotkeyDescriptor {
  std::uint32_t keyCode = 0;
  std::uint32_t carbonModifiers = 0;

  static constexpr std::uint32_t cmdShiftFlag = 768;
  static constexpr std::uint32_t cmdOptionFlag = 2304;

  bool operator==(const ZarnHotkeyDescriptor&) const = default;
};

// {"carbonModifiers": …, "keyCode": …}; decoding needs both as unsigned 32-bit
// numbers and throws JSONDecodeError otherwise.
Json toJSON(const ZarnHotkeyDescriptor& descriptor);
ZarnHotkeyDescriptor hotkeyDescriptorFromJSON(const Json& json);

// Identifies a registration to the platform: the four-character signature and
// the manager's number for it.
struct ZarnHotkeyID {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
};

// System-wide shortcuts. Each registration gets a number that is never reused;
// its action runs on the main executor given at construction, looked up when
// the posted task runs, so a press that races an unregistration does nothing.
// Register and unregister on that same executor's thread. Releasing the manager
// drops every grab it holds.
class ZarnGlobalHotkeyManager {
 public:
  using Action = std::function<void()>;

  static constexpr std::uint32_t kSignature = 0x5a41524e;  // "ZARN"
  static constexpr int kHandled = 0;
  static constexpr int kNotHandled = -9874;

  explicit ZarnGlobalHotkeyManager(Executor mainExecutor);
  ~ZarnGlobalHotkeyManager();
  ZarnGlobalHotkeyManager(const ZarnGlobalHotkeyManager&) = delete;
  ZarnGlobalHotkeyManager& operator=(const ZarnGlobalHotkeyManager&) = delete;

  // The identifier of the new registration, or nothing when the platform refuses
  // it (no global shortcut service here, an unknown key, a combination already
  // taken). The identifier is used up either way.
  std::optional<std::uint32_t> registerHotkey(const ZarnHotkeyDescriptor& descriptor, Action action);
  void unregister(std::uint32_t id);
  void unregisterAll();

  // Whether this process can register global shortcuts at all.
  [[nodiscard]] bool isAvailable() const { return grabber_ != nullptr; }
  [[nodiscard]] std::uint32_t nextID() const { return nextID_; }

  // The press handler: declines presses that carry no identifier or another
  // signature (they belong to other code); otherwise posts the action's lookup
  // to the main executor and reports the press handled.
  int handleHotkeyPressed(std::optional<ZarnHotkeyID> hotKey);

 private:
  struct Handlers {
    std::mutex mutex;
    std::map<std::uint32_t, Action> actions;
  };

  Executor mainExecutor_;
  std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
  std::set<std::uint32_t> hotKeyRefs_;
  std::uint32_t nextID_ = 1;
  std::unique_ptr<platform::X11HotkeyGrabber> grabber_;
};

}  // namespace zarn

template <>
struct std::hash<zarn::ZarnHotkeyDescriptor> {
  std::size_t operator()(const zarn::ZarnHotkeyDescriptor& d) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{d.keyCode} << 32) | d.carbonModifiers);
  }
};
