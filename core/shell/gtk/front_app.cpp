// The window in front: the window manager's active window (without one, the top level holding the
// input focus), with its _NET_WM_PID where it has one and how it takes copy and paste, told by its
// WM_CLASS. Activation asks the window manager through a _NET_ACTIVE_WINDOW message; without one, the
// window is raised and given the focus directly. Whether a window's program owns the primary selection
// is asked of the X server's resource extension.
//
// These requests go over an X connection of its own, opened at the first of them, one caller at a time,
// from any thread: each is a round trip to a server that may be held up by other clients (a window
// manager reacting to the chord), and the capture and the paste make them from the run-time, never
// making the main loop wait. A connection that cannot be opened leaves no front window to know. GDK's
// error handler ignores errors on connections it did not open: a request about a window that is gone
// simply fails. The window manager sets _NET_ACTIVE_WINDOW on the root window at each activation; a
// filter on GDK's connection hears of each change of it.

#include <algorithm>
#include <cctype>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtk_facilities.hpp"
#include "parlune/shell/log.hpp"
#include "x11_util.hpp"

namespace parlune::shell::gtk {
namespace {

constexpr log::Topic kFrontLog{"front window"};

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

// A window property of 32-bit items (XIDs, CARDINALs); empty when the window or property is missing.
std::vector<unsigned long> long_property(Display* display, ::Window window, Atom property, Atom type) {
  std::vector<unsigned long> values;
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &actual_format, &count,
                         &remaining, &data) == Success &&
      data != nullptr) {
    // Xlib hands 32-bit items as longs whatever the size of a long.
    if (actual_format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      values.assign(items, items + count);
    }
    XFree(data);
  }
  return values;
}

// The ancestor of `window` that is a child of the root: the top level that a window manager or,
// without one, the application itself put there.
::Window top_level(Display* display, ::Window window) {
  ::Window current = window;
  for (;;) {
    ::Window root = None, parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    const bool ok = XQueryTree(display, current, &root, &parent, &children, &count) != 0;
    if (children != nullptr) XFree(children);
    if (!ok) return None;
    if (parent == root || parent == None) return current;
    current = parent;
  }
}

// The window the user works in: the window manager's active window, or without a window manager the
// top level holding the input focus. None when there is none.
::Window active_window(Display* display) {
  auto active = long_property(display, DefaultRootWindow(display), x11::atom(display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
  if (!active.empty() && active[0] != None) return static_cast<::Window>(active[0]);
  ::Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return None;
  return top_level(display, focus);
}

std::optional<std::int32_t> window_pid(Display* display, ::Window window) {
  auto pid = long_property(display, window, x11::atom(display, "_NET_WM_PID"), XA_CARDINAL);
  if (pid.empty() || pid[0] == 0) return std::nullopt;
  return static_cast<std::int32_t>(pid[0]);
}

CopyStyle copy_style(Display* display, ::Window window) {
  XClassHint hint{nullptr, nullptr};
  const bool found = XGetClassHint(display, window, &hint) != 0;
  std::optional<CopyStyle> style;
  if (found) style = copy_style_named(hint.res_name);
  if (found && !style) style = copy_style_named(hint.res_class);
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return style.value_or(CopyStyle::ControlKeys);
}

bool window_manager_lists_clients(Display* display) {
  return !long_property(display, DefaultRootWindow(display), x11::atom(display, "_NET_CLIENT_LIST"), XA_WINDOW).empty();
}

void request_activation(Display* display, ::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x11::atom(display, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  // Source 2 (a pager): the user's own request, which window managers do not refuse as focus stealing.
  event.xclient.data.l[0] = 2;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

class X11FrontApp final : public FrontApp {
 public:
  // On the main thread: the filter goes on GDK's connection, whose events that thread dispatches.
  explicit X11FrontApp(Display* gdk)
      : own_(DisplayString(gdk)),
        gdk_root_(DefaultRootWindow(gdk)),
        active_window_atom_(x11::atom(gdk, "_NET_ACTIVE_WINDOW")) {
    x11::watch_root_properties();
    gdk_window_add_filter(nullptr, &X11FrontApp::filter, this);
  }

  ~X11FrontApp() override { gdk_window_remove_filter(nullptr, &X11FrontApp::filter, this); }

  std::optional<FrontWindow> front_window() override {
    std::lock_guard lock(requests_);
    Display* display = connection("the front window");
    if (display == nullptr) return std::nullopt;
    ::Window front = active_window(display);
    if (front == None) return std::nullopt;
    return FrontWindow{front, window_pid(display, front), copy_style(display, front)};
  }

  // The owner is usually a hidden window of the program, not the window in front: the two are compared
  // by the X client that made them.
  bool owns_primary(const FrontWindow& front) override {
    std::lock_guard lock(requests_);
    Display* display = connection("the primary selection's owner");
    if (display == nullptr) return false;
    ::Window owner = XGetSelectionOwner(display, XA_PRIMARY);
    if (owner == None) return false;
    auto owner_client = x11::client_of(display, owner);
    return owner_client && owner_client == x11::client_of(display, static_cast<::Window>(front.id));
  }

  Result<void> activate(const FrontWindow& front) override {
    {
      std::lock_guard lock(requests_);
      auto display = own_.get();
      if (!display) return std::unexpected(display.error());
      auto window = static_cast<::Window>(front.id);
      XWindowAttributes attributes{};
      if (window == None || XGetWindowAttributes(*display, window, &attributes) == 0) return fail("the window is gone");
      if (window_manager_lists_clients(*display)) {
        request_activation(*display, window);
        XFlush(*display);
        return {};
      }
      XRaiseWindow(*display, window);
      XSetInputFocus(*display, window, RevertToParent, CurrentTime);
      XFlush(*display);
    }
    // No window manager to tell of it: the focus moved with the request itself.
    tell_change();
    return {};
  }

  void on_front_change(std::function<void()> changed) override {
    std::lock_guard lock(listener_);
    changed_ = std::move(changed);
  }

 private:
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11FrontApp*>(data);
    const auto* event = static_cast<XEvent*>(native);
    if (event->type == PropertyNotify && event->xproperty.window == self->gdk_root_ &&
        event->xproperty.atom == self->active_window_atom_)
      self->tell_change();
    return GDK_FILTER_CONTINUE;
  }

  // Under the requests' lock. Null, with a log line, when the connection cannot be opened.
  Display* connection(std::string_view asked) {
    auto display = own_.get();
    if (display) return *display;
    kFrontLog.failure("cannot tell {}: {}", asked, display.error().message);
    return nullptr;
  }

  void tell_change() {
    std::function<void()> changed;
    {
      // A copy: the listener may replace itself.
      std::lock_guard lock(listener_);
      changed = changed_;
    }
    if (changed) changed();
  }

  std::mutex requests_;  // one caller at a time on the connection
  x11::OwnConnection own_;
  const ::Window gdk_root_;
  const Atom active_window_atom_;
  std::mutex listener_;
  std::function<void()> changed_;
};

}  // namespace

Result<std::unique_ptr<FrontApp>> make_front_app() {
  Display* gdk = x11::gdk_xdisplay();
  if (gdk == nullptr) return fail("the front window cannot be known without an X11 display");
  return std::unique_ptr<FrontApp>(std::make_unique<X11FrontApp>(gdk));
}

}  // namespace parlune::shell::gtk
