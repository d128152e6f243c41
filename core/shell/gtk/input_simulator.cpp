// Synthetic input through XTest, on GDK's X connection (main thread only).

#include <fmt/format.h>

#include <set>

#include "gtk_facilities.hpp"
#include "x11_util.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace parlune::shell::gtk {
namespace {

class XTestInput final : public InputSimulator {
 public:
  XTestInput(Display* display, Trace* trace) : display_(display), trace_(trace) {}

  ~XTestInput() override {
    for (KeyCode code : std::set<KeyCode>(held_)) (void)send(code, false);
    XFlush(display_);
  }

  Result<void> key(Key key, Direction direction) override {
    auto code = keycode_of(key);
    if (!code) return std::unexpected(code.error());
    Result<void> sent;
    if (direction != Direction::Release) sent = send(*code, true);
    if (sent && direction != Direction::Press) sent = send(*code, false);
    XFlush(display_);
    if (trace_ && sent) trace_->line("key", "", fmt::format("{} {}", key_name(key), direction_name(direction)));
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

  Result<KeyCode> keycode_of(Key key) const {
    KeySym sym = XK_VoidSymbol;
    switch (key) {
      case Key::Primary: sym = XK_Control_L; break;
      case Key::Shift: sym = XK_Shift_L; break;
      case Key::Super: sym = XK_Super_L; break;
      case Key::Alt: sym = XK_Alt_L; break;
      // The key that types the letter in the current layout, wherever it sits.
      case Key::LetterC: sym = XK_c; break;
      case Key::LetterV: sym = XK_v; break;
      case Key::Insert: sym = XK_Insert; break;
    }
    KeyCode code = XKeysymToKeycode(display_, sym);
    if (code == 0) return fail(fmt::format("the keyboard layout has no key for {}", key_name(key)));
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
  Trace* trace_;
  std::set<KeyCode> held_;
};

}  // namespace

Result<std::unique_ptr<InputSimulator>> make_input_simulator(Trace* trace) {
  Display* display = x11::gdk_xdisplay();
  if (display == nullptr) return fail("input cannot be simulated without an X11 display");
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
    return fail("the X display has no XTest extension, so input cannot be simulated");
  return std::unique_ptr<InputSimulator>(std::make_unique<XTestInput>(display, trace));
}

}  // namespace parlune::shell::gtk
