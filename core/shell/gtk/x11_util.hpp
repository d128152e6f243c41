#pragma once
// Small X11 and GLib pieces that several desktop facilities share. Private to this folder.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "parlune/shell/error.hpp"

// X11's headers define macros (None, Bool, Status) that clash with other headers: they come last.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

namespace parlune::shell::gtk::x11 {

// GDK's own X connection, or null when GDK is not on X11 (a Wayland session) or has no display.
inline Display* gdk_xdisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

// Runs `call` with X errors trapped, so that a foreign window that vanished cannot end the process;
// answers the X error code of the last failed request (0 when every request succeeded).
template <class F>
int trapped(F&& call) {
  GdkDisplay* display = gdk_display_get_default();
  gdk_x11_display_error_trap_push(display);
  std::forward<F>(call)();
  return gdk_x11_display_error_trap_pop(display);
}

inline Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Has the X server tell GDK of every change of a root window property, which its filters then see.
inline void watch_root_properties() {
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
}

// The X client (connection) that made `window`, by its resource base; none when the server cannot
// tell. On GDK's connection, call it trapped: a window that is gone would end the process.
inline std::optional<XID> client_of(Display* display, ::Window window) {
  XResClientIdSpec asked{window, XRES_CLIENT_ID_XID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  const Status status = XResQueryClientIds(display, 1, &asked, &count, &values);
  std::optional<XID> client;
  if (status == Success && count > 0) {
    // The answer names the window asked about, with the client that made it.
    const auto& [answered, length, value] = values[0];
    client = answered.client;
  }
  if (values != nullptr) XResClientIdsDestroy(count, values);
  return client;
}

// A connection of this process's own to GDK's display, opened at its first use: an open costs the
// start a few round trips to the server, for a facility that the user may never call on. It has no
// lock of its own; its owner lets one user at a time call it. A failed open is tried again at the
// next use.
class OwnConnection {
 public:
  explicit OwnConnection(std::string display_name) : name_(std::move(display_name)) {}
  ~OwnConnection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  OwnConnection(const OwnConnection&) = delete;
  OwnConnection& operator=(const OwnConnection&) = delete;

  Result<Display*> get() {
    if (display_ == nullptr) display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr) return fail(fmt::format("could not open the X display {}", name_));
    return display_;
  }

 private:
  std::string name_;
  Display* display_ = nullptr;
};

// Takes events off `display`, a connection of this process's own, until one that `wanted` accepts;
// false once `deadline` has passed. Before each wait for more, of at most `step`, `between` runs
// (unless it is empty).
inline bool wait_event(Display* display, XEvent& event, std::chrono::steady_clock::time_point deadline,
                       const std::function<bool(const XEvent&)>& wanted, std::chrono::milliseconds step,
                       const std::function<void()>& between = {}) {
  for (;;) {
    while (XPending(display) > 0) {
      XNextEvent(display, &event);
      if (wanted(event)) return true;
    }
    if (between) between();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min(left, step).count()));
  }
}

// An unmapped window of our own on a connection of our own, which hears of each change of its
// properties: where an answer is delivered. One per request, so that a late answer to an earlier one,
// which went to a window that is gone, cannot be taken for this one.
class ReplyWindow {
 public:
  explicit ReplyWindow(Display* display) : display_(display) {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent,
                            CWEventMask, &attributes);
  }
  ~ReplyWindow() {
    XDestroyWindow(display_, window_);
    XFlush(display_);
  }
  ReplyWindow(const ReplyWindow&) = delete;
  ReplyWindow& operator=(const ReplyWindow&) = delete;
  ::Window id() const { return window_; }

 private:
  Display* display_;
  ::Window window_;
};

// How long a worker waits for the main thread's answer. Nothing the main thread does in one go takes
// more than about a second (the capture's own waits are bounded, and nested loops such as a
// clipboard read still run the call); no answer by then means the loop has ended or is stuck, and a
// worker waiting for good would hold up the request or the shutdown it belongs to.
inline constexpr auto kMainThreadAnswerLimit = std::chrono::seconds(10);

// Runs `call` on the thread that created this object, at once when already there, else through the
// GLib main loop, waiting for the answer at most `kMainThreadAnswerLimit`.
class MainThreadCaller {
 public:
  MainThreadCaller() : main_(std::this_thread::get_id()) {}

  bool on_main() const { return std::this_thread::get_id() == main_; }

  template <class T, class F>
  Result<T> call(F&& call) const {
    if (on_main()) return call();
    struct Pending {
      std::mutex mutex;
      std::condition_variable done;
      std::optional<Result<T>> answer;
      std::move_only_function<Result<T>()> work;
    };
    auto pending = std::make_shared<Pending>();
    pending->work = std::forward<F>(call);
    auto* held = new std::shared_ptr<Pending>(pending);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
          auto& p = **static_cast<std::shared_ptr<Pending>*>(data);
          Result<T> answer = p.work();
          std::lock_guard lock(p.mutex);
          p.answer.emplace(std::move(answer));
          p.done.notify_all();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, kMainThreadAnswerLimit, [&] { return pending->answer.has_value(); }))
      return fail("the main thread did not answer in time");
    return std::move(*pending->answer);
  }

 private:
  std::thread::id main_;
};

}  // namespace parlune::shell::gtk::x11
