/*
 * Turns stored key codes into grabs on the X root window and reports their presses. `open`
 * connects, reads the keyboard and modifier maps, then starts the reader thread. `grab` and
 * `ungrab` run on the caller's thread and wait for the server's answers, while the reader maps a
 * press back to its (signature, id) through `owners`. The mutex covers only the two maps and is
 * not held during server round trips or the handler. Teardown releases the grabs, stops the thread
 * and then disconnects.
 */
#include "ZarnKit/Hotkeys/X11HotkeyGrabber.h"

#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zarn::platform {
namespace {

// Stored key code (hardware key position) → X keysym of the key on a US layout.
constexpr std::pair<std::uint32_t, std::uint32_t> kKeysyms[] = {
    {0x00, XK_a},         {0x01, XK_s},          {0x02, XK_d},         {0x03, XK_f},
    {0x04, XK_h},         {0x05, XK_g},          {0x06, XK_z},         {0x07, XK_x},
    {0x08, XK_c},         {0x09, XK_v},          {0x0b, XK_b},         {0x0c, XK_q},
    {0x0d, XK_w},         {0x0e, XK_e},          {0x0f, XK_r},         {0x10, XK_y},
    {0x11, XK_t},         {0x12, XK_1},          {0x13, XK_2},         {0x14, XK_3},
    {0x15, XK_4},         {0x16, XK_6},          {0x17, XK_5},         {0x18, XK_equal},
    {0x19, XK_9},         {0x1a, XK_7},          {0x1b, XK_minus},     {0x1c, XK_8},
    {0x1d, XK_0},         {0x1e, XK_bracketright}, {0x1f, XK_o},       {0x20, XK_u},
    {0x21, XK_bracketleft}, {0x22, XK_i},        {0x23, XK_p},         {0x24, XK_Return},
    {0x25, XK_l},         {0x26, XK_j},          {0x27, XK_apostrophe}, {0x28, XK_k},
    {0x29, XK_semicolon}, {0x2a, XK_backslash},  {0x2b, XK_comma},     {0x2c, XK_slash},
    {0x2d, XK_n},         {0x2e, XK_m},          {0x2f, XK_period},    {0x30, XK_Tab},
    {0x31, XK_space},     {0x32, XK_grave},      {0x33, XK_BackSpace}, {0x35, XK_Escape},
    {0x40, XK_F17},       {0x41, XK_KP_Decimal}, {0x43, XK_KP_Multiply}, {0x45, XK_KP_Add},
    {0x47, XK_Clear},     {0x4b, XK_KP_Divide},  {0x4c, XK_KP_Enter},  {0x4e, XK_KP_Subtract},
    {0x4f, XK_F18},       {0x50, XK_F19},        {0x51, XK_KP_Equal},  {0x52, XK_KP_0},
    {0x53, XK_KP_1},      {0x54, XK_KP_2},       {0x55, XK_KP_3},      {0x56, XK_KP_4},
    {0x57, XK_KP_5},      {0x58, XK_KP_6},       {0x59, XK_KP_7},      {0x5a, XK_F20},
    {0x5b, XK_KP_8},      {0x5c, XK_KP_9},       {0x60, XK_F5},        {0x61, XK_F6},
    {0x62, XK_F7},        {0x63, XK_F3},         {0x64, XK_F8},        {0x65, XK_F9},
    {0x67, XK_F11},       {0x69, XK_F13},        {0x6a, XK_F16},       {0x6b, XK_F14},
    {0x6d, XK_F10},       {0x6f, XK_F12},        {0x71, XK_F15},       {0x72, XK_Help},
    {0x73, XK_Home},      {0x74, XK_Page_Up},    {0x75, XK_Delete},    {0x76, XK_F4},
    {0x77, XK_End},       {0x78, XK_F2},         {0x79, XK_Page_Down}, {0x7a, XK_F1},
    {0x7b, XK_Left},      {0x7c, XK_Right},      {0x7d, XK_Down},      {0x7e, XK_Up},
};

// Bits of the stored modifier mask, which can be combined: command with shift is 256 + 512 = 768.
constexpr std::uint32_t kCommand = 256, kShift = 512, kOption = 2048, kControl = 4096;

// An unset variable and an empty one look the same to callers.
std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

// Identifies a grab by keycode and modifiers without the lock bits, so the four lock variants of
// one hot key share a single entry. The ordering lets it serve as a map key.
struct GrabKey {
  xcb_keycode_t keycode;
  std::uint16_t modifiers;
  auto operator<=>(const GrabKey&) const = default;
};

}  // namespace

struct X11HotkeyGrabber::Impl {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  PressHandler onPress;
  std::vector<std::vector<xcb_keysym_t>> keysymsByKeycode;  // index: keycode - minKeycode
  xcb_keycode_t minKeycode = 0;
  // Usual positions, used until `loadKeyboard` finds the server's own and kept where it finds
  // none.
  std::uint16_t numLockMask = XCB_MOD_MASK_2, altMask = XCB_MOD_MASK_1, superMask = XCB_MOD_MASK_4;
  int wakePipe[2] = {-1, -1};
  std::thread reader;

  std::mutex mutex;  // guards the two maps below (the reader looks presses up)
  std::map<GrabKey, std::pair<std::uint32_t, std::uint32_t>> owners;  // → (signature, id)
  // The reverse of `owners`, so that `ungrab` can find the key from the id. Both maps change
  // together under the mutex.
  std::map<std::uint32_t, GrabKey> grabs;

  // The byte in the pipe wakes the reader from its endless poll. The join must come before the
  // pipe and the connection are closed, because the reader uses both. It must not run on the
  // reader thread, which cannot join itself. `open` also gets here on its early returns, when some
  // members are still unset.
  ~Impl() {
    if (reader.joinable()) {
      const char stop = 1;
      (void)!::write(wakePipe[1], &stop, 1);
      reader.join();
    }
    for (int fd : wakePipe)
      if (fd >= 0) ::close(fd);
    if (connection) xcb_disconnect(connection);
  }

  void loadKeyboard() {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    minKeycode = setup->min_keycode;
    // Both ends count: keycodes 8 to 255 make 248, which still fits the request's 8-bit count.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto cookie = xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<std::uint8_t>(count));
    if (auto* reply = xcb_get_keyboard_mapping_reply(connection, cookie, nullptr)) {
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
      const int per = reply->keysyms_per_keycode;
      keysymsByKeycode.resize(static_cast<std::size_t>(count));
      // The reply is one flat array with `per` keysyms for each keycode, so the row of entry k
      // starts at k * per.
      for (int k = 0; k < count; ++k)
        keysymsByKeycode[static_cast<std::size_t>(k)].assign(syms + k * per, syms + (k + 1) * per);
      std::free(reply);
    }
    // Which ModN carries Num Lock, Alt and Super on this server.
    auto modCookie = xcb_get_modifier_mapping(connection);
    // Has to follow the keysym table, because `maskOf` resolves keycodes through `keysymAt`.
    if (auto* reply = xcb_get_modifier_mapping_reply(connection, modCookie, nullptr)) {
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
      const int per = reply->keycodes_per_modifier;
      auto maskOf = [&](xcb_keysym_t sym, std::uint16_t fallback) -> std::uint16_t {
        // Rows 0 to 2 are Shift, Lock and Control, so the search starts at row 3. A match in row 6
        // gives 1 << 6 = 64, which is Mod4.
        for (int mod = 3; mod < 8; ++mod)  // Mod1 … Mod5
          for (int i = 0; i < per; ++i) {
            const xcb_keycode_t code = codes[mod * per + i];
            // Keycode 0 marks an unused slot in a row.
            if (code != 0 && keysymAt(code, 0) == sym) return static_cast<std::uint16_t>(1u << mod);
          }
        return fallback;
      };
      numLockMask = maskOf(XK_Num_Lock, XCB_MOD_MASK_2);
      altMask = maskOf(XK_Alt_L, XCB_MOD_MASK_1);
      superMask = maskOf(XK_Super_L, XCB_MOD_MASK_4);
      std::free(reply);
    }
  }

  // Gives 0 (no symbol) for a keycode or column outside the table, and for every keycode when the
  // keyboard mapping could not be read.
  xcb_keysym_t keysymAt(xcb_keycode_t code, std::size_t column) const {
    const std::size_t index = static_cast<std::size_t>(code) - minKeycode;
    if (code < minKeycode || index >= keysymsByKeycode.size()) return 0;
    const auto& syms = keysymsByKeycode[index];
    return column < syms.size() ? syms[column] : 0;
  }

  // Searches the whole unshifted column before the shifted one, so a key that gives the symbol
  // directly wins. The second pass finds symbols that need Shift, such as the digits on a French
  // layout.
  std::optional<xcb_keycode_t> keycodeFor(xcb_keysym_t sym) const {
    for (std::size_t column = 0; column < 2; ++column)
      for (std::size_t i = 0; i < keysymsByKeycode.size(); ++i)
        if (keysymAt(static_cast<xcb_keycode_t>(minKeycode + i), column) == sym)
          return static_cast<xcb_keycode_t>(minKeycode + i);
    return std::nullopt;
  }

  [[nodiscard]] std::uint16_t relevantMask() const {
    return XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | altMask | superMask;
  }

  // The server matches a grab's modifiers exactly, so each hot key is grabbed once for every state
  // of Caps Lock and Num Lock. With Num Lock on Mod2 the extra bits are 0, 2, 16 and 18.
  [[nodiscard]] std::array<std::uint16_t, 4> lockVariants() const {
    return {0, XCB_MOD_MASK_LOCK, numLockMask, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLockMask)};
  }

  // Sends a request and waits for the server's verdict on it.
  bool checked(xcb_void_cookie_t cookie) {
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
      std::free(error);
      return false;
    }
    return true;
  }

  void ungrabKey(const GrabKey& key) {
    for (auto variant : lockVariants())
      checked(xcb_ungrab_key_checked(connection, key.keycode, root, static_cast<std::uint16_t>(key.modifiers | variant)));
  }

  void readLoop() {
    const int xfd = xcb_get_file_descriptor(connection);
    for (;;) {
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
      // A failed poll, for instance one interrupted by a signal, leaves nothing to read and is
      // repeated.
      if (::poll(fds, 2, -1) < 0) continue;
      // Looked at before the X events, so a stop request wins over presses still waiting.
      if (fds[1].revents != 0) return;
      // One wake-up can bring several events, and xcb may already have queued them in memory where
      // poll does not see them, so the queue is drained.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        // The top bit only marks events sent by another client, so it is masked off before
        // comparing.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
          const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
          // The state also carries lock and mouse button bits. Control with Num Lock on Mod2
          // arrives as 4 + 16 = 20 and is reduced to 4, the form stored in `owners`.
          const GrabKey key{press->detail, static_cast<std::uint16_t>(press->state & relevantMask())};
          // Copied out under the lock so that the handler runs without it. A press whose grab has
          // just been dropped finds no owner and is ignored.
          std::optional<std::pair<std::uint32_t, std::uint32_t>> owner;
          {
            std::lock_guard lock(mutex);
            if (auto it = owners.find(key); it != owners.end()) owner = it->second;
          }
          if (owner && onPress) onPress(owner->first, owner->second);
        }
        std::free(event);
      }
      // A lost connection ends the thread, as poll would otherwise keep returning at once.
      if (xcb_connection_has_error(connection)) return;
    }
  }
};

// Codes absent from the table, such as 0x0a, give nothing, and `grab` then refuses them.
std::optional<std::uint32_t> X11HotkeyGrabber::keysymForKeyCode(std::uint32_t keyCode) {
  for (const auto& [code, sym] : kKeysyms)
    if (code == keyCode) return sym;
  return std::nullopt;
}

std::unique_ptr<X11HotkeyGrabber> X11HotkeyGrabber::open(PressHandler onPress) {
  if (env("XDG_SESSION_TYPE") == "wayland" || !env("WAYLAND_DISPLAY").empty()) return nullptr;
  if (env("DISPLAY").empty()) return nullptr;
  auto impl = std::make_unique<Impl>();
  int screenNumber = 0;
  impl->connection = xcb_connect(nullptr, &screenNumber);
  // A failed connect still returns an object, which `Impl` disconnects on the way out.
  if (xcb_connection_has_error(impl->connection)) return nullptr;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->connection));
  // Steps to the screen that the display string selects, since each screen has a root window of
  // its own.
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return nullptr;
  impl->root = it.data->root;
  impl->onPress = std::move(onPress);
  impl->loadKeyboard();
  if (::pipe2(impl->wakePipe, O_CLOEXEC) != 0) return nullptr;
  Impl* raw = impl.get();
  // Started last, once all that the reader uses is set. The raw pointer stays valid because moving
  // the unique_ptr does not move the `Impl`.
  impl->reader = std::thread([raw] { raw->readLoop(); });
  return std::unique_ptr<X11HotkeyGrabber>(new X11HotkeyGrabber(std::move(impl)));
}

X11HotkeyGrabber::X11HotkeyGrabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Emptying the maps first makes presses that still arrive find no owner. The keys are copied out
// so that the server calls happen without the lock. The reader is joined afterwards, when `impl_`
// is destroyed.
X11HotkeyGrabber::~X11HotkeyGrabber() {
  std::vector<GrabKey> held;
  {
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, key] : impl_->grabs) held.push_back(key);
    impl_->grabs.clear();
    impl_->owners.clear();
  }
  for (const auto& key : held) impl_->ungrabKey(key);
}

// Expects an id with no live grab, because `grabs` keeps one key per id.
bool X11HotkeyGrabber::grab(std::uint32_t signature, std::uint32_t id, std::uint32_t keyCode,
                            std::uint32_t carbonModifiers) {
  auto& d = *impl_;
  const auto sym = keysymForKeyCode(keyCode);
  if (!sym) return false;
  const auto keycode = d.keycodeFor(*sym);
  if (!keycode) return false;
  std::uint16_t modifiers = 0;
  // Stored 768 (command and shift) becomes Control | Shift = 4 | 1 = 5.
  if (carbonModifiers & kCommand) modifiers |= XCB_MOD_MASK_CONTROL;
  if (carbonModifiers & kShift) modifiers |= XCB_MOD_MASK_SHIFT;
  if (carbonModifiers & kOption) modifiers |= d.altMask;
  if (carbonModifiers & kControl) modifiers |= d.superMask;
  const GrabKey key{*keycode, modifiers};
  {
    std::lock_guard lock(d.mutex);
    // Checked here because the server does not refuse a client that repeats its own grab, and the
    // first owner would be replaced.
    if (d.owners.count(key) != 0) return false;  // this connection already holds it
  }
  std::vector<std::uint16_t> done;
  for (auto variant : d.lockVariants()) {
    const auto mods = static_cast<std::uint16_t>(modifiers | variant);
    if (!d.checked(xcb_grab_key_checked(d.connection, 0, d.root, mods, key.keycode, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC))) {
      // All four variants or none: if the third is refused, the two already granted are released,
      // so no hot key works only in some lock states.
      for (auto m : done) d.checked(xcb_ungrab_key_checked(d.connection, key.keycode, d.root, m));
      return false;
    }
    done.push_back(mods);
  }
  std::lock_guard lock(d.mutex);
  // Recorded only after the server has granted every variant. A press that arrives earlier has no
  // owner and is dropped.
  d.owners[key] = {signature, id};
  d.grabs[id] = key;
  return true;
}

void X11HotkeyGrabber::ungrab(std::uint32_t id) {
  auto& d = *impl_;
  GrabKey key{};
  {
    std::lock_guard lock(d.mutex);
    auto it = d.grabs.find(id);
    if (it == d.grabs.end()) return;
    key = it->second;
    d.grabs.erase(it);
    // Both entries go before the server is asked, so a press read in the meantime is no longer
    // reported.
    d.owners.erase(key);
  }
  d.ungrabKey(key);
}

}  // namespace zarn::platform
