// The window in front: the window manager's active window (without one, the top level holding the
// input focus), with its _NET_WM_PID where it has one and whether its WM_CLASS names a terminal
// emulator. Activation asks the window manager through a _NET_ACTIVE_WINDOW message; without one, the
// window is raised and given the focus directly. Main thread only (GDK's X connection).

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "gtk_facilities.hpp"
#include "x11_util.hpp"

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

bool is_terminal(Display* display, ::Window window) {
  XClassHint hint{nullptr, nullptr};
  bool found = false;
  x11::trapped([&] { found = XGetClassHint(display, window, &hint) != 0; });
  bool terminal = found && (is_terminal_name(hint.res_name) || is_terminal_name(hint.res_class));
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return terminal;
}

bool window_exists(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  bool exists = false;
  x11::trapped([&] { exists = XGetWindowAttributes(display, window, &attributes) != 0; });
  return exists;
}

class X11FrontApp final : public FrontApp {
 public:
  std::optional<FrontWindow> front_window() override {
    Display* display = x11::gdk_xdisplay();
    if (display == nullptr) return std::nullopt;
    ::Window front = x11::front_window(display);
    if (front == None) return std::nullopt;
    return FrontWindow{front, x11::window_pid(display, front), is_terminal(display, front)};
  }

  Result<void> activate(const FrontWindow& front) override {
    Display* display = x11::gdk_xdisplay();
    if (display == nullptr) return fail("windows cannot be activated without an X11 display");
    auto window = static_cast<::Window>(front.id);
    if (window == None || !window_exists(display, window)) return fail("the window is gone");
    if (window_manager_lists_clients(display)) {
      request_activation(display, window);
    } else {
      x11::trapped([&] {
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
      });
    }
    XFlush(display);
    return {};
  }

 private:
  static bool window_manager_lists_clients(Display* display) {
    return !x11::long_property(display, DefaultRootWindow(display), x11::atom(display, "_NET_CLIENT_LIST"), XA_WINDOW)
                .empty();
  }

  static void request_activation(Display* display, ::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x11::atom(display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    // Source 2 (a pager): the user's own request, which window managers do not refuse as focus stealing.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    ::Window root = DefaultRootWindow(display);
    x11::trapped([&] {
      XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    });
  }
};

}  // namespace

FrontApp& front_app() {
  static X11FrontApp front;
  return front;
}

}  // namespace parlune::shell::gtk
