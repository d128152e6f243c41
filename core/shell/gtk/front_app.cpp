// The window in front: the window manager's active window (without one, the top level holding the
// input focus), with its _NET_WM_PID where it has one and how it takes copy and paste, told by its
// WM_CLASS. Activation asks the window manager through a _NET_ACTIVE_WINDOW message; without one, the
// window is raised and given the focus directly. Whether a window's program owns the primary selection
// is asked of the X server's resource extension. The window manager sets _NET_ACTIVE_WINDOW on the root
// window at each activation; a listener hears of each change of it. Main thread only (GDK's X connection).

#include <algorithm>
#include <cctype>
#include <string>
#include <functional>
#include <string_view>
#include <utility>

#include "gtk_facilities.hpp"
#include "x11_util.hpp"

namespace parlune::shell::gtk {
namespace {

// The applications where Ctrl+C and Ctrl+V do not mean copy and paste, by WM_CLASS (instance or class,
// compared in lower case); every other application takes Ctrl+C and Ctrl+V.
constexpr std::pair<std::string_view, CopyStyle> kCopyStyles[] = {
    // No copy key: Ctrl+Shift+C is still ^C in xterm, and Ctrl+Shift starts urxvt's key-code entry.
    {"xterm", CopyStyle::SelectionOnly}, {"uxterm", CopyStyle::SelectionOnly}, {"urxvt", CopyStyle::SelectionOnly},
    {"rxvt", CopyStyle::SelectionOnly}, {"urxvt-256color", CopyStyle::SelectionOnly},
    // C-c starts a key sequence in Emacs; Ctrl+C is Vim's interrupt and leaves Insert mode.
    {"emacs", CopyStyle::SelectionOnly}, {"gvim", CopyStyle::SelectionOnly},
    // Terminals whose Ctrl+Shift+C copies the current selection only (VTE, Qt, and their own).
    {"gnome-terminal", CopyStyle::TerminalKeys}, {"gnome-terminal-server", CopyStyle::TerminalKeys},
    {"org.gnome.terminal", CopyStyle::TerminalKeys}, {"org.gnome.console", CopyStyle::TerminalKeys},
    {"kgx", CopyStyle::TerminalKeys}, {"konsole", CopyStyle::TerminalKeys}, {"xfce4-terminal", CopyStyle::TerminalKeys},
    {"alacritty", CopyStyle::TerminalKeys}, {"kitty", CopyStyle::TerminalKeys}, {"tilix", CopyStyle::TerminalKeys},
    {"terminator", CopyStyle::TerminalKeys}, {"st", CopyStyle::TerminalKeys}, {"st-256color", CopyStyle::TerminalKeys},
    {"wezterm", CopyStyle::TerminalKeys}, {"org.wezfurlong.wezterm", CopyStyle::TerminalKeys},
    {"foot", CopyStyle::TerminalKeys}, {"footclient", CopyStyle::TerminalKeys},
    {"lxterminal", CopyStyle::TerminalKeys}, {"mate-terminal", CopyStyle::TerminalKeys},
    {"qterminal", CopyStyle::TerminalKeys}, {"terminology", CopyStyle::TerminalKeys},
    {"sakura", CopyStyle::TerminalKeys}, {"guake", CopyStyle::TerminalKeys}, {"tilda", CopyStyle::TerminalKeys},
    {"yakuake", CopyStyle::TerminalKeys}, {"ptyxis", CopyStyle::TerminalKeys},
};

std::optional<CopyStyle> copy_style_named(const char* name) {
  if (name == nullptr) return std::nullopt;
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [known, style] : kCopyStyles)
    if (lower == known) return style;
  return std::nullopt;
}

CopyStyle copy_style(Display* display, ::Window window) {
  XClassHint hint{nullptr, nullptr};
  bool found = false;
  x11::trapped([&] { found = XGetClassHint(display, window, &hint) != 0; });
  std::optional<CopyStyle> style;
  if (found) style = copy_style_named(hint.res_name);
  if (found && !style) style = copy_style_named(hint.res_class);
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return style.value_or(CopyStyle::ControlKeys);
}

// The X client that made `window`, asked on GDK's connection, where a window gone must not end the process.
std::optional<XID> client_of(Display* display, ::Window window) {
  std::optional<XID> client;
  x11::trapped([&] { client = x11::client_of(display, window); });
  return client;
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
    return FrontWindow{front, x11::window_pid(display, front), copy_style(display, front)};
  }

  // The owner is usually a hidden window of the program, not the window in front: the two are compared
  // by the X client that made them.
  bool owns_primary(const FrontWindow& front) override {
    Display* display = x11::gdk_xdisplay();
    if (display == nullptr) return false;
    ::Window owner = XGetSelectionOwner(display, XA_PRIMARY);
    if (owner == None) return false;
    auto owner_client = client_of(display, owner);
    return owner_client && owner_client == client_of(display, static_cast<::Window>(front.id));
  }

  Result<void> activate(const FrontWindow& front) override {
    Display* display = x11::gdk_xdisplay();
    if (display == nullptr) return fail("windows cannot be activated without an X11 display");
    auto window = static_cast<::Window>(front.id);
    if (window == None || !window_exists(display, window)) return fail("the window is gone");
    if (window_manager_lists_clients(display)) {
      request_activation(display, window);
      XFlush(display);
      return {};
    }
    x11::trapped([&] {
      XRaiseWindow(display, window);
      XSetInputFocus(display, window, RevertToParent, CurrentTime);
    });
    XFlush(display);
    // No window manager to tell of it: the focus moved with the request itself.
    tell_change();
    return {};
  }

  void on_front_change(std::function<void()> changed) override {
    changed_ = std::move(changed);
    Display* display = x11::gdk_xdisplay();
    if (watching_ || display == nullptr) return;
    active_window_atom_ = x11::atom(display, "_NET_ACTIVE_WINDOW");
    root_ = DefaultRootWindow(display);
    x11::watch_root_properties();
    gdk_window_add_filter(nullptr, &X11FrontApp::filter, this);
    watching_ = true;
  }

 private:
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11FrontApp*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type == PropertyNotify && event->xproperty.window == self->root_ &&
        event->xproperty.atom == self->active_window_atom_)
      self->tell_change();
    return GDK_FILTER_CONTINUE;
  }

  void tell_change() {
    // A copy: the listener may replace itself.
    if (auto changed = changed_) changed();
  }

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

  std::function<void()> changed_;
  bool watching_ = false;
  ::Window root_ = None;
  Atom active_window_atom_ = None;
};

}  // namespace

FrontApp& front_app() {
  static X11FrontApp front;
  return front;
}

}  // namespace parlune::shell::gtk
