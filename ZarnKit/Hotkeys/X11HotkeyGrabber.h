#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zarn::platform {

// System-wide key grabs on the X server's root window, through an X connection
// of their own with one thread that reads its key presses.
//
// Key codes are the stored hardware key positions of the hot-key descriptors
// (49 is the space bar) and modifiers their stored mask; on X the command key
// stands for Control, option for Alt (Mod1), control for Super (Mod4), shift for
// Shift. Caps Lock and Num Lock never keep a hot key from firing.
class X11HotkeyGrabber {
 public:
  // Called on the reading thread with the (signature, identifier) of a grab.
  using PressHandler = std::function<void(std::uint32_t signature, std::uint32_t id)>;

  // nullptr when there is nothing to grab on: no DISPLAY, an X server that
  // cannot be reached, or a Wayland session (where X grabs are not global).
  static std::unique_ptr<X11HotkeyGrabber> open(PressHandler onPress);
  ~X11HotkeyGrabber();
  X11HotkeyGrabber(const X11HotkeyGrabber&) = delete;
  X11HotkeyGrabber& operator=(const X11HotkeyGrabber&) = delete;

  // Grabs the combination for `id`. False when the key has no X counterpart,
  // the keyboard has no such key, or the server refuses (another client holds it).
  bool grab(std::uint32_t signature, std::uint32_t id, std::uint32_t keyCode, std::uint32_t carbonModifiers);
  // Releases the grab of `id`; an unknown id does nothing.
  void ungrab(std::uint32_t id);

  // The X keysym that a stored key code stands for, if any.
  static std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode);

  struct Impl;

 private:
  explicit X11HotkeyGrabber(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn::platform
