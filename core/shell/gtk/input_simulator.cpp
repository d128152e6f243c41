// Synthetic input through XTest, on GDK's X connection (main thread only).
//
// A Control (or Shift) this simulator presses goes on a key of that modifier that nobody holds, so
// that the user letting go of theirs cannot take it away; and a letter goes out only while every
// modifier key the simulator pressed is still down, so a Control+c can never arrive as a plain "c".

#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gtk_facilities.hpp"
#include "x11_util.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlune::shell::gtk {
namespace {

bool is_letter(Key key) { return key == Key::LetterC || key == Key::LetterV; }
bool is_modifier(Key key) { return key != Key::LetterC && key != Key::LetterV && key != Key::Insert; }

// The keysyms of a modifier's keys, the right-hand one first: the user's chord is usually held on the
// left, so ours is least likely to be the key they touch next.
std::vector<KeySym> modifier_keysyms(Key key) {
  switch (key) {
    case Key::Primary: return {XK_Control_R, XK_Control_L};
    case Key::Shift: return {XK_Shift_R, XK_Shift_L};
    case Key::Super: return {XK_Super_R, XK_Super_L};
    case Key::Alt: return {XK_Alt_R, XK_Alt_L, XK_Meta_L, XK_Meta_R};
    default: return {};
  }
}

// The key of a letter's position on a standard keyboard (XKB key names), which toolkits take for that
// letter's Control shortcut on a layout with no Latin letters at all.
const char* letter_position(Key key) { return key == Key::LetterC ? "AB03" : "AB04"; }

class XTestInput final : public InputSimulator {
 public:
  XTestInput(Display* display, Trace* trace) : display_(display), trace_(trace) {}

  ~XTestInput() override {
    for (const auto& [code, role] : std::map<KeyCode, Key>(held_)) (void)send(code, role, false);
    XFlush(display_);
  }

  Result<void> key(Key key, Direction direction) override {
    Result<void> sent = direction == Direction::Release ? release(key) : press(key);
    if (sent && direction == Direction::Click) sent = release(key);
    XFlush(display_);
    if (trace_ && sent) trace_->line("key", "", fmt::format("{} {}", key_name(key), direction_name(direction)));
    return sent;
  }

  // The modifiers of all the steps are chosen on one reading of the keyboard, kept up to date with
  // what this simulator sends: each reading is a round trip to the server.
  Result<void> keys(std::span<const KeyStep> steps) override {
    looked_ = read_keys_down();
    Result<void> sent = InputSimulator::keys(steps);
    looked_.reset();
    return sent;
  }

  std::uint32_t modifier_state() override {
    ::Window root = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y, &mask);
    std::uint32_t bits = 0;
    if (mask & ShiftMask) bits |= modifiers::kShift;
    if (mask & ControlMask) bits |= modifiers::kControl;
    if (mask & Mod1Mask) bits |= modifiers::kAlt;
    if (mask & Mod4Mask) bits |= modifiers::kSuper;
    return bits;
  }

  Result<LogicalPosition> pointer_position() override {
    ::Window root = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &root_x, &root_y, &x, &y, &mask))
      return fail("the pointer is on another screen");
    // The root position is already top-left; GDK's scale turns it into logical units.
    double scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
    if (!(scale > 0)) scale = 1;
    return LogicalPosition{root_x / scale, root_y / scale};
  }

 private:
  static const char* key_name(Key key) {
    switch (key) {
      case Key::Primary: return "Control";
      case Key::Shift: return "Shift";
      case Key::Super: return "Super";
      case Key::Alt: return "Alt";
      case Key::LetterC: return "c";
      case Key::LetterV: return "v";
      case Key::Insert: return "Insert";
    }
    return "";
  }

  static const char* direction_name(Direction direction) {
    switch (direction) {
      case Direction::Press: return "press";
      case Direction::Release: return "release";
      case Direction::Click: return "click";
    }
    return "";
  }

  using KeyMap = std::array<char, 32>;

  KeyMap read_keys_down() const {
    KeyMap map{};
    XQueryKeymap(display_, map.data());
    return map;
  }
  // The keys down, as read for the steps under way, if any.
  KeyMap keys_down() const { return looked_ ? *looked_ : read_keys_down(); }
  static bool is_down(const KeyMap& map, KeyCode code) { return (map[code / 8] >> (code % 8)) & 1; }

  std::vector<KeyCode> modifier_codes(Key key) const {
    std::vector<KeyCode> codes;
    for (KeySym sym : modifier_keysyms(key))
      if (KeyCode code = XKeysymToKeycode(display_, sym); code != 0) codes.push_back(code);
    return codes;
  }

  Result<void> press(Key key) {
    if (is_modifier(key)) return press_modifier(key);
    auto code = key_code(key);
    if (!code) return std::unexpected(code.error());
    if (is_letter(key))
      if (auto held = modifiers_still_held(); !held) return held;
    return send(*code, key, true);
  }

  // On a key of that modifier that is up: one the user holds could be let go under our letter.
  Result<void> press_modifier(Key key) {
    const KeyMap down = keys_down();
    for (KeyCode code : modifier_codes(key))
      if (!is_down(down, code)) return send(code, key, true);
    return fail(fmt::format("every {} key is held down", key_name(key)));
  }

  // A modifier this simulator pressed is let go on its own key. One it did not press is let go on
  // each of its keys that is down: the user's Shift still held would change the keystroke that follows.
  Result<void> release(Key key) {
    if (!is_modifier(key)) {
      auto code = key_code(key);
      if (!code) return std::unexpected(code.error());
      return send(*code, key, false);
    }
    std::vector<KeyCode> codes;
    for (const auto& [code, role] : held_)
      if (role == key) codes.push_back(code);
    if (codes.empty()) {
      const KeyMap down = keys_down();
      for (KeyCode code : modifier_codes(key))
        if (is_down(down, code)) codes.push_back(code);
    }
    for (KeyCode code : codes)
      if (auto sent = send(code, key, false); !sent) return sent;
    return {};
  }

  // A letter needs a Control of ours, and every modifier key we pressed still down right now: read
  // afresh, whatever was read for the steps before it.
  Result<void> modifiers_still_held() {
    bool control = false;
    const KeyMap down = read_keys_down();
    if (looked_) looked_ = down;
    for (const auto& [code, role] : held_) {
      if (!is_modifier(role)) continue;
      if (!is_down(down, code)) return fail(fmt::format("the {} key came up before the letter", key_name(role)));
      control = control || role == Key::Primary;
    }
    if (!control) return fail("a letter is only sent with Control held");
    return {};
  }

  Result<KeyCode> key_code(Key key) const {
    if (key == Key::Insert) return XKeysymToKeycode(display_, XK_Insert);
    // The key that types the letter in any group of the layout (toolkits match a Control shortcut on
    // the first Latin group), else the letter's position.
    KeyCode code = XKeysymToKeycode(display_, key == Key::LetterC ? XK_c : XK_v);
    if (code == 0) code = key_at_position(letter_position(key));
    if (code == 0)
      return fail(fmt::format("the keyboard layout has no key for {}", key_name(key)), ErrorKind::Unsupported);
    return code;
  }

  KeyCode key_at_position(const char* name) const {
    XkbDescPtr keyboard = XkbGetMap(display_, 0, XkbUseCoreKbd);
    if (keyboard == nullptr) return 0;
    KeyCode found = 0;
    if (XkbGetNames(display_, XkbKeyNamesMask, keyboard) == Success && keyboard->names != nullptr) {
      for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && found == 0; ++code)
        if (std::string_view(keyboard->names->keys[code].name, XkbKeyNameLength).starts_with(name))
          found = static_cast<KeyCode>(code);
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return found;
  }

  Result<void> send(KeyCode code, Key role, bool down) {
    if (!XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime))
      return fail(fmt::format("could not send a key {} event", down ? "press" : "release"));
    if (down)
      held_[code] = role;
    else
      held_.erase(code);
    if (looked_) {
      auto& byte = (*looked_)[code / 8];
      byte = static_cast<char>(down ? byte | (1 << (code % 8)) : byte & ~(1 << (code % 8)));
    }
    return {};
  }

  Display* display_;
  Trace* trace_;
  std::map<KeyCode, Key> held_;  // the keys this simulator pressed and has not released, by their role
  std::optional<KeyMap> looked_;  // the keyboard as read for the steps of `keys` under way
};

}  // namespace

Result<std::unique_ptr<InputSimulator>> make_input_simulator(Trace* trace) {
  Display* display = x11::gdk_xdisplay();
  if (display == nullptr) return fail("input cannot be simulated without an X11 display");
  // Asked once per connection: the question is a round trip to the server, and a simulator is made
  // at every chord.
  static Display* has_xtest = nullptr;
  if (display != has_xtest) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
      return fail("the X display has no XTest extension, so input cannot be simulated");
    has_xtest = display;
  }
  return std::unique_ptr<InputSimulator>(std::make_unique<XTestInput>(display, trace));
}

}  // namespace parlune::shell::gtk
