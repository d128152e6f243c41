// The application in front, by process: the window manager's active window and its _NET_WM_PID.
// Activation asks the window manager through a _NET_ACTIVE_WINDOW message; without one, the window
// is raised and given the focus directly. Main thread only (GDK's X connection).

#include <fmt/format.h>
#include <signal.h>

#include <cerrno>

#include "gtk_facilities.hpp"
#include "x11_util.hpp"

namespace parlune::shell::gtk {
namespace {

class X11FrontApp final : public FrontApp {
 public:
  std::optional<std::int32_t> frontmost_pid() override {
    Display* display = x11::gdk_xdisplay();
    if (display == nullptr) return std::nullopt;
    ::Window front = x11::front_window(display);
    if (front == None) return std::nullopt;
    return x11::window_pid(display, front);
  }

  bool is_running(std::int32_t pid) override {
    // kill(0 or less, 0) would ask about process groups, not one process.
    if (pid <= 0) return false;
    // EPERM: the process exists but belongs to someone else.
    return kill(pid, 0) == 0 || errno == EPERM;
  }

  Result<void> activate(std::int32_t pid) override {
    if (!is_running(pid)) return fail(fmt::format("no process {} runs", pid));
    Display* display = x11::gdk_xdisplay();
    if (display == nullptr) return fail("windows cannot be activated without an X11 display");
    if (window_manager_lists_clients(display)) {
      ::Window window = newest_client_of(display, pid);
      if (window == None) return fail(fmt::format("process {} has no window to activate", pid));
      request_activation(display, window);
    } else {
      ::Window window = topmost_top_level_of(display, pid);
      if (window == None) return fail(fmt::format("process {} has no window to activate", pid));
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

  // The stacking list runs bottom to top, so its last window of the process is the one used last.
  static ::Window newest_client_of(Display* display, std::int32_t pid) {
    ::Window root = DefaultRootWindow(display);
    auto clients = x11::long_property(display, root, x11::atom(display, "_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (clients.empty()) clients = x11::long_property(display, root, x11::atom(display, "_NET_CLIENT_LIST"), XA_WINDOW);
    for (auto it = clients.rbegin(); it != clients.rend(); ++it)
      if (x11::window_pid(display, static_cast<::Window>(*it)) == pid) return static_cast<::Window>(*it);
    return None;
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

  // Without a window manager: the process's mapped top level highest in the stacking order.
  static ::Window topmost_top_level_of(Display* display, std::int32_t pid) {
    ::Window root = None, parent = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    ::Window found = None;
    x11::trapped([&] { XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count); });
    for (unsigned int i = count; i-- > 0 && found == None;) {
      XWindowAttributes attributes{};
      bool viewable = false;
      x11::trapped([&] { viewable = XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable; });
      if (viewable && x11::window_pid(display, children[i]) == pid) found = children[i];
    }
    if (children != nullptr) XFree(children);
    return found;
  }
};

}  // namespace

FrontApp& front_app() {
  static X11FrontApp front;
  return front;
}

}  // namespace parlune::shell::gtk
