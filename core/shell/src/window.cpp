/*
 * Gives a handle to one window that forwards its commands to the window's backend on the main
 * thread. The handle holds shared pointers to the app core and to the window's record. Changes go
 * through detail::change_on_main, each with the same "change the window" description. Reads go
 * through the local query helper, which runs the question on the main thread and hands back its
 * result. current_monitor combines two of these reads with the app's monitor list. Event handlers
 * are stored in the record under its mutex. Pointer tracking must be installed from the main
 * thread itself.
 */
#include "parlune/shell/window.hpp"

#include "app_core.hpp"

namespace parlune::shell {

namespace {

// The closure owns a shared pointer to the record, so the record and its backend stay alive until
// the question has run on the main thread, even if the Window is destroyed first.
template <class T>
Result<T> query(detail::AppCore& core, std::shared_ptr<detail::WindowRecord> record,
                std::move_only_function<Result<T>(WindowBackend&)> question) {
  return core.query_on_main<T>(
      [record = std::move(record), question = std::move(question)]() mutable { return question(*record->backend); });
}

}  // namespace

Window::Window(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::WindowRecord> record)
    : core_(std::move(core)), record_(std::move(record)) {}

const std::string& Window::label() const { return record_->label; }

Result<void> Window::show() const {
  return detail::change_on_main(*core_, record_, "change the window",
                                [](WindowBackend& window) { return window.show(); });
}

Result<void> Window::hide() const {
  return detail::change_on_main(*core_, record_, "change the window",
                                [](WindowBackend& window) { return window.hide(); });
}

Result<void> Window::unminimize() const {
  return detail::change_on_main(*core_, record_, "change the window",
                                [](WindowBackend& window) { return window.unminimize(); });
}

Result<void> Window::set_focus() const {
  return detail::change_on_main(*core_, record_, "change the window",
                                [](WindowBackend& window) { return window.set_focus(); });
}

Result<void> Window::set_position(LogicalPosition position) const {
  return detail::change_on_main(*core_, record_, "change the window",
                                [position](WindowBackend& window) { return window.set_position(position); });
}

Result<void> Window::set_always_on_top(bool on_top) const {
  return detail::change_on_main(*core_, record_, "change the window",
                                [on_top](WindowBackend& window) { return window.set_always_on_top(on_top); });
}

Result<bool> Window::is_visible() const {
  return query<bool>(*core_, record_, [](WindowBackend& window) { return window.is_visible(); });
}

Result<PhysicalPosition> Window::outer_position() const {
  return query<PhysicalPosition>(*core_, record_, [](WindowBackend& window) { return window.outer_position(); });
}

Result<PhysicalSize> Window::outer_size() const {
  return query<PhysicalSize>(*core_, record_, [](WindowBackend& window) { return window.outer_size(); });
}

Result<double> Window::scale_factor() const {
  return query<double>(*core_, record_, [](WindowBackend& window) { return window.scale_factor(); });
}

// Both reads run before either error is checked. If both fail, the position's error is the one
// returned.
Result<std::optional<Monitor>> Window::current_monitor() const {
  auto position = outer_position();
  auto size = outer_size();
  if (!position) return std::unexpected(position.error());
  if (!size) return std::unexpected(size.error());
  auto monitors = App(core_).available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  // The monitor that holds the window's centre.
  const double cx = position->x + size->width / 2.0;
  const double cy = position->y + size->height / 2.0;
  // The test is half-open: left and top edges count, right and bottom edges do not, so a centre on
  // a shared border goes to the monitor right of or below it. The first match in list order wins,
  // and no match gives nullopt rather than an error.
  for (const auto& monitor : *monitors) {
    const auto& a = monitor.area;
    if (cx >= a.position.x && cx < a.position.x + double(a.size.width) && cy >= a.position.y &&
        cy < a.position.y + double(a.size.height))
      return monitor;
  }
  return std::nullopt;
}

void Window::on_window_event(WindowEventHandler handler) const {
  // The new handler replaces any earlier one. The lock keeps the replacement from racing with
  // other users of the record's mutex.
  std::lock_guard lock(record_->mutex);
  record_->event_handler = std::move(handler);
}

Result<void> Window::track_pointer(PointerListener listener) const {
  // Called off the main thread, this fails at once instead of moving the work onto the main
  // thread.
  if (!core_->backend->is_main_thread()) return fail("pointer tracking must be installed on the main thread");
  // The backend keeps the callback only through a weak pointer to the core, so the callback does
  // not hold the app alive. Once the core is gone, pointer updates are silently dropped.
  std::weak_ptr<detail::AppCore> weak = core_;
  return record_->backend->track_pointer([weak, listener = std::move(listener)](std::optional<LogicalPosition> at) {
    if (auto core = weak.lock()) listener(core->handle(), at);
  });
}

}  // namespace parlune::shell
