/*
 * Connects key grabs to actions across two threads. A press arrives on the grabber's reader
 * thread, which only posts the id; the action is looked up and run on the main executor. The
 * posted task holds the handler table weakly, so it can outlive the manager.
 */
#include "ZarnKit/Hotkeys/ZarnGlobalHotkeyManager.h"

#include <utility>

#include "ZarnKit/Foundation/JSON.h"
#include "ZarnKit/Hotkeys/X11HotkeyGrabber.h"
#include "ZarnKit/Runtime/Asio.h"

namespace zarn {

Json toJSON(const ZarnHotkeyDescriptor& descriptor) {
  return Json{{"carbonModifiers", descriptor.carbonModifiers}, {"keyCode", descriptor.keyCode}};
}

ZarnHotkeyDescriptor hotkeyDescriptorFromJSON(const Json& json) {
  if (!json.is_object()) throw JSONDecodeError("hot key: expected an object");
  return ZarnHotkeyDescriptor{json::required<std::uint32_t>(json, "keyCode"),
                              json::required<std::uint32_t>(json, "carbonModifiers")};
}

ZarnGlobalHotkeyManager::ZarnGlobalHotkeyManager(Executor mainExecutor) : mainExecutor_(std::move(mainExecutor)) {
  // The reader thread only reaches the manager through this handler; the
  // grabber is destroyed (and its thread joined) before anything it captures.
  grabber_ = platform::X11HotkeyGrabber::open([this](std::uint32_t signature, std::uint32_t id) {
    handleHotkeyPressed(ZarnHotkeyID{signature, id});
  });
}

ZarnGlobalHotkeyManager::~ZarnGlobalHotkeyManager() {
  // Joins the reader first, so no press can call into the manager while the rest is torn down.
  grabber_.reset();
  std::lock_guard lock(handlers_->mutex);
  handlers_->actions.clear();
}

std::optional<std::uint32_t> ZarnGlobalHotkeyManager::registerHotkey(const ZarnHotkeyDescriptor& descriptor,
                                                                     Action action) {
  const std::uint32_t id = nextID_++;
  if (!grabber_ || !grabber_->grab(kSignature, id, descriptor.keyCode, descriptor.carbonModifiers))
    return std::nullopt;
  // A press may arrive before the action is stored. Its lookup is queued on the main executor, so
  // it runs after this call when registration happens on that thread.
  hotKeyRefs_.insert(id);
  std::lock_guard lock(handlers_->mutex);
  handlers_->actions[id] = std::move(action);
  return id;
}

void ZarnGlobalHotkeyManager::unregister(std::uint32_t id) {
  // The erase count limits the release to ids still registered; an unknown or repeated id passes
  // through harmlessly.
  if (hotKeyRefs_.erase(id) != 0 && grabber_) grabber_->ungrab(id);
  std::lock_guard lock(handlers_->mutex);
  handlers_->actions.erase(id);
}

void ZarnGlobalHotkeyManager::unregisterAll() {
  for (auto id : hotKeyRefs_)
    if (grabber_) grabber_->ungrab(id);
  hotKeyRefs_.clear();
  std::lock_guard lock(handlers_->mutex);
  handlers_->actions.clear();
}

int ZarnGlobalHotkeyManager::handleHotkeyPressed(std::optional<ZarnHotkeyID> hotKey) {
  if (!hotKey || hotKey->signature != kSignature) return kNotHandled;
  asio::post(mainExecutor_, [weak = std::weak_ptr<Handlers>(handlers_), id = hotKey->id] {
    auto handlers = weak.lock();
    if (!handlers) return;
    Action action;
    {
      std::lock_guard lock(handlers->mutex);
      auto it = handlers->actions.find(id);
      if (it == handlers->actions.end()) return;
      // Copied so that the action runs without the lock and may unregister itself: its map entry
      // can go while the copy is still running.
      action = it->second;
    }
    action();
  });
  return kHandled;
}

}  // namespace zarn
