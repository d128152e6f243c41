#include "rephrase/popup.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/names.hpp"
#include "app/pointer.hpp"
#include "app/window_hides.hpp"

namespace parlune {

namespace {

// How far a window sits from the pointer, and how far a centred window that does not fit stays
// inside the work area's edges.
constexpr double kPointerGap = 16;
constexpr double kEdgeMargin = 12;

shell::WindowOptions small_window_options(std::string label, std::string page, double width, double height) {
  shell::WindowOptions options;
  options.label = std::move(label);
  options.page = std::move(page);
  options.size = {width, height};
  options.resizable = false;
  options.decorations = false;
  options.visible = false;
  options.always_on_top = true;
  // Never focusable, so showing it leaves the keyboard with the application the text came from.
  options.focused = false;
  options.focusable = false;
  options.shadow = true;
  options.skip_taskbar = true;
  options.shown_when_painted = true;
  return options;
}

// A page that loaded again has lost what it showed: a streamed answer, or the pick it was offering.
// Its window goes until the next request shows it with a state of its own. Each hide is told to whoever
// waits for the window to go.
shell::WindowEventHandler small_window_events(std::string label) {
  return [label = std::move(label)](const shell::App& app, shell::WindowEvent& event) {
    if (event.kind() == shell::WindowEventKind::Hidden) app.state<WindowHides>().notice->notify();
    if (event.kind() != shell::WindowEventKind::PageLoadedAgain) return;
    auto window = app.window(label);
    if (!window) return;
    if (auto hidden = window->hide(); !hidden)
      fmt::print(stderr, "failed to hide {} after its page loaded again: {}\n", label, hidden.error().message);
  };
}

// One axis of a pointer anchor: beside the point, flipped to the other side when it would run past
// the far edge, then pushed inside [near, far].
double beside_point(double point, double size, double near, double far) {
  double candidate = point + kPointerGap;
  if (point + kPointerGap + size > far) candidate = point - kPointerGap - size;
  return std::clamp(candidate, near, std::max(far - size, near));
}

// One axis of a centred anchor: exactly centred when that fits, else kept a margin inside the edge.
double centred_on_point(double point, double size, double near, double far) {
  double centred = point - size / 2;
  if (centred >= near && centred + size <= far) return centred;
  double upper = std::max(far - kEdgeMargin - size, near);
  double lower = std::min(near + kEdgeMargin, upper);
  return std::clamp(centred, lower, upper);
}

std::optional<shell::Monitor> monitor_for(const shell::App& app, const shell::Window& window,
                                          shell::LogicalPosition point) {
  // Each query's error counts as "no monitor" and the next one is asked.
  if (auto at_point = app.monitor_from_point(point); at_point && *at_point) return **at_point;
  if (auto current = window.current_monitor(); current && *current) return **current;
  if (auto primary = app.primary_monitor(); primary && *primary) return **primary;
  return std::nullopt;
}

}  // namespace

shell::Result<void> create_small_window(const shell::App& app, std::string label, std::string page, double width,
                                        double height) {
  auto window = app.create_window(small_window_options(label, std::move(page), width, height));
  if (!window) return std::unexpected(window.error());
  window->on_window_event(small_window_events(std::move(label)));
  track_pointer(app, *window);
  return {};
}

shell::Result<void> create_popup_window(const shell::App& app) {
  return create_small_window(app, std::string(kPopupWindow), "popup.html", kPopupWidth, kPopupHeight);
}

shell::LogicalPosition window_position(const WindowAnchor& anchor, double width, double height,
                                       const std::optional<shell::Monitor>& monitor) {
  const bool pointer = anchor.kind == WindowAnchor::Kind::Pointer;
  shell::LogicalPosition start = pointer ? shell::LogicalPosition{anchor.x + kPointerGap, anchor.y + kPointerGap}
                                         : shell::LogicalPosition{anchor.x - width / 2, anchor.y - height / 2};
  if (!monitor) return start;
  const double scale = monitor->scale_factor;
  if (!std::isfinite(scale) || !(scale > 0)) return start;
  const auto& area = monitor->work_area;
  const double left = area.position.x / scale;
  const double top = area.position.y / scale;
  const double right = area.size.width / scale + left;
  const double bottom = area.size.height / scale + top;
  auto place = pointer ? beside_point : centred_on_point;
  return {place(anchor.x, width, left, right), place(anchor.y, height, top, bottom)};
}

shell::Result<void> place_window(const shell::App& app, const shell::Window& window, WindowAnchor anchor, double width,
                                 double height) {
  auto monitor = monitor_for(app, window, {anchor.x, anchor.y});
  if (auto moved = window.set_position(window_position(anchor, width, height, monitor)); !moved) return moved;
  (void)window.set_always_on_top(true);
  return {};
}

shell::Result<void> place_and_show_window(const shell::App& app, shell::Window window, WindowAnchor anchor,
                                          double width, double height) {
  if (auto placed = place_window(app, window, anchor, width, height); !placed) return placed;
  // The show waits for the main thread's current work, so that a caller there moves the window and
  // sends its page the events to display before the window appears.
  (void)app.post_to_main([window = std::move(window)] { (void)window.show(); });
  return {};
}

shell::Result<void> show_popup(const shell::App& app, WindowAnchor anchor) {
  if (!app.window(kPopupWindow)) {
    if (auto created = create_popup_window(app); !created) return created;
  }
  if (auto picker = app.window(kPickerWindow)) (void)picker->hide();
  auto popup = app.window(kPopupWindow);
  if (!popup) return shell::fail("no window");
  return place_and_show_window(app, std::move(*popup), anchor, kPopupWidth, kPopupHeight);
}

}  // namespace parlune
