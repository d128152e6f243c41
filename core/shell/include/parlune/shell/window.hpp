#pragma once
// Windows by label. A `Window` is a cheap handle; every operation is executed at once on the main
// thread and queued for it from any other thread. Queries from another thread wait for the answer.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "parlune/shell/error.hpp"
#include "parlune/shell/geometry.hpp"

namespace parlune::shell {

namespace detail {
struct AppCore;
struct WindowRecord;
}  // namespace detail

// How a web-view window is built in code (the main window comes from the configuration).
struct WindowOptions {
  std::string label;
  std::string page = "index.html";  // an application page, served from the compiled-in table
  std::string title = "Parlune";
  LogicalSize size{800, 600};
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool centered = false;
  bool always_on_top = false;
  bool focused = true;    // takes focus when created or shown
  bool focusable = true;  // can ever become the focused window
  bool shadow = true;
  bool skip_taskbar = false;
  // Shown only once its page has painted what it was sent before the show, never with a frame left
  // from before it was hidden.
  bool shown_when_painted = false;
};

// PageLoadedAgain: the window's page was loaded anew (its web process ended and it was loaded again,
// say), and what it showed is gone. Hidden: a shown window was hidden, by the core or by its page.
enum class WindowEventKind { CloseRequested, Focused, Unfocused, PageLoadedAgain, Hidden };

// A window event handed to a window's event handler. For a close request, `prevent_close()` keeps
// the window alive.
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

class App;

// Handlers get the application as an argument, so that they need not hold a handle of their own:
// the window keeps its handlers, and a handle inside one would keep the application alive forever.
using WindowEventHandler = std::function<void(const App&, WindowEvent&)>;

// The pointer over a window's web view, in logical units from the view's top-left corner; none when
// the pointer has left the view. Delivered on the main thread, also while another application is active.
using PointerHandler = std::function<void(std::optional<LogicalPosition>)>;
using PointerListener = std::function<void(const App&, std::optional<LogicalPosition>)>;

class Window {
 public:
  Window(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::WindowRecord> record);

  const std::string& label() const;

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> unminimize() const;
  Result<void> set_focus() const;
  Result<void> set_position(LogicalPosition position) const;
  Result<void> set_always_on_top(bool on_top) const;

  Result<bool> is_visible() const;
  Result<PhysicalPosition> outer_position() const;
  Result<PhysicalSize> outer_size() const;
  Result<double> scale_factor() const;
  Result<std::optional<Monitor>> current_monitor() const;

  // Replaces the window's event handler; it runs on the main thread.
  void on_window_event(WindowEventHandler handler) const;

  // Reports the pointer's entering, moving over and leaving the window's web view to `handler`.
  // Main thread only; fails elsewhere.
  Result<void> track_pointer(PointerListener listener) const;

 private:
  std::shared_ptr<detail::AppCore> core_;
  std::shared_ptr<detail::WindowRecord> record_;
};

}  // namespace parlune::shell
