// Synthetic input through XTest, on GDK's X connection (main thread only).
//
// Terminal emulators take Ctrl+C as an interrupt and copy with Ctrl+Shift+C instead (likewise V).
// So when the front window belongs to a known terminal, the "c" and "v" keys sent while Primary is
// held by this simulator are wrapped in Shift: the caller always asks for Primary + C and gets the
// copy keystroke of the application in front.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string_view>

#include "gtk_facilities.hpp"
#include "x11_util.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlune::shell::gtk {
namespace {

// WM_CLASS names (instance or class, compared in lower case) of terminal emulators.
constexpr std::array<std::string_view, 30> kTerminals = {
    "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "org.gnome.console", "kgx", "xterm", "uxterm",
    "konsole", "xfce4-terminal", "alacritty", "kitty", "tilix", "terminator", "urxvt", "rxvt", "st", "st-256color",
    "wezterm", "org.wezfurlong.wezterm", "foot", "footclient", "lxterminal", "mate-terminal", "qterminal",
    "terminology", "sakura", "guake", "tilda", "yakuake", "ptyxis"};

bool is_terminal_name(const char* name) {
  if (name == nullptr) return false;
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(kTerminals.begin(), kTerminals.end(), lower) != kTerminals.end();
}

bool front_window_is_terminal(Display* display) {
  ::Window front = x11::front_window(display);
  if (front == None) return false;
  XClassHint hint{nullptr, nullptr};
  bool found = false;
  x11::trapped([&] { found = XGetClassHint(display, front, &hint) != 0; });
  bool terminal = found && (is_terminal_name(hint.res_name) || is_terminal_name(hint.res_class));
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return terminal;
}

class XTestInput final : public InputSimulator {
 public:
  explicit XTestInput(Display* display) : display_(display) {}

  ~XTestInput() override {
    for (KeyCode code : std::set<KeyCode>(held_)) (void)send(code, false);
    XFlush(display_);
  }

  Result<void> key(Key key, Direction direction) override {
    auto code = keycode_of(key);
    if (!code) return std::unexpected(code.error());
    bool letter = key == Key::LetterC || key == Key::LetterV;
    bool add_shift = letter && direction != Direction::Release && held_.contains(primary()) &&
                     !held_.contains(shift()) && front_window_is_terminal(display_);
    if (add_shift)
      if (auto sent = send(shift(), true); !sent) return sent;
    Result<void> sent;
    if (direction != Direction::Release) sent = send(*code, true);
    if (sent && direction != Direction::Press) sent = send(*code, false);
    if (add_shift) (void)send(shift(), false);
    XFlush(display_);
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
  KeyCode primary() const { return XKeysymToKeycode(display_, XK_Control_L); }
  KeyCode shift() const { return XKeysymToKeycode(display_, XK_Shift_L); }

  Result<KeyCode> keycode_of(Key key) const {
    KeySym sym = XK_VoidSymbol;
    const char* name = "";
    switch (key) {
      case Key::Primary: sym = XK_Control_L, name = "Control"; break;
      case Key::Shift: sym = XK_Shift_L, name = "Shift"; break;
      case Key::Super: sym = XK_Super_L, name = "Super"; break;
      case Key::Alt: sym = XK_Alt_L, name = "Alt"; break;
      // The key that types the letter in the current layout, wherever it sits.
      case Key::LetterC: sym = XK_c, name = "c"; break;
      case Key::LetterV: sym = XK_v, name = "v"; break;
    }
    KeyCode code = XKeysymToKeycode(display_, sym);
    if (code == 0) return fail(fmt::format("the keyboard layout has no key for {}", name));
    return code;
  }

  Result<void> send(KeyCode code, bool down) {
    if (!XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime))
      return fail(fmt::format("could not send a key {} event", down ? "press" : "release"));
    if (down)
      held_.insert(code);
    else
      held_.erase(code);
    return {};
  }

  Display* display_;
  std::set<KeyCode> held_;
};

}  // namespace

Result<std::unique_ptr<InputSimulator>> make_input_simulator() {
  Display* display = x11::gdk_xdisplay();
  if (display == nullptr) return fail("input cannot be simulated without an X11 display");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
    return fail("the X display has no XTest extension, so input cannot be simulated");
  return std::unique_ptr<InputSimulator>(std::make_unique<XTestInput>(display));
}

}  // namespace parlune::shell::gtk
