#include "parlune/shell/window.hpp"

#include "app_core.hpp"
#include "parlune/shell/tray.hpp"

namespace parlune::shell {

namespace {

// Changes are queued when called off the main thread; their outcome is then not known here.
Result<void> change(detail::AppCore& core, std::shared_ptr<detail::WindowRecord> record,
                    std::move_only_function<Result<void>(WindowBackend&)> operation) {
  if (core.backend->is_main_thread()) return operation(*record->backend);
  return core.on_main([record = std::move(record), operation = std::move(operation)]() mutable {
    (void)operation(*record->backend);
  });
}

template <class T>
Result<T> query(detail::AppCore& core, std::shared_ptr<detail::WindowRecord> record,
                std::move_only_function<Result<T>(WindowBackend&)> question) {
  return core.query_on_main<T>([record = std::move(record), question = std::move(question)]() mutable {
    return question(*record->backend);
  });
}

}  // namespace

Window::Window(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::WindowRecord> record)
    : core_(std::move(core)), record_(std::move(record)) {}

const std::string& Window::label() const { return record_->label; }

Result<void> Window::show() const {
  return change(*core_, record_, [](WindowBackend& window) { return window.show(); });
}

Result<void> Window::hide() const {
  return change(*core_, record_, [](WindowBackend& window) { return window.hide(); });
}

Result<void> Window::unminimize() const {
  return change(*core_, record_, [](WindowBackend& window) { return window.unminimize(); });
}

Result<void> Window::set_focus() const {
  return change(*core_, record_, [](WindowBackend& window) { return window.set_focus(); });
}

Result<void> Window::set_position(LogicalPosition position) const {
  return change(*core_, record_, [position](WindowBackend& window) { return window.set_position(position); });
}

Result<void> Window::set_always_on_top(bool on_top) const {
  return change(*core_, record_, [on_top](WindowBackend& window) { return window.set_always_on_top(on_top); });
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
  for (const auto& monitor : *monitors) {
    const auto& a = monitor.area;
    if (cx >= a.position.x && cx < a.position.x + double(a.size.width) && cy >= a.position.y &&
        cy < a.position.y + double(a.size.height))
      return monitor;
  }
  return std::nullopt;
}

void Window::on_window_event(WindowEventHandler handler) const {
  std::lock_guard lock(record_->mutex);
  record_->event_handler = std::move(handler);
}

Result<void> Window::track_pointer(PointerListener listener) const {
  if (!core_->backend->is_main_thread()) return fail("pointer tracking must be installed on the main thread");
  std::weak_ptr<detail::AppCore> weak = core_;
  return record_->backend->track_pointer([weak, listener = std::move(listener)](std::optional<LogicalPosition> at) {
    if (auto core = weak.lock()) listener(core->handle(), at);
  });
}

// ---- tray ----

namespace {

Result<void> change_tray(detail::AppCore& core, std::shared_ptr<detail::TrayRecord> record,
                         std::move_only_function<Result<void>(TrayBackend&)> operation) {
  if (core.backend->is_main_thread()) return operation(*record->backend);
  return core.on_main([record = std::move(record), operation = std::move(operation)]() mutable {
    (void)operation(*record->backend);
  });
}

}  // namespace

Tray::Tray(std::shared_ptr<detail::AppCore> core, std::shared_ptr<detail::TrayRecord> record)
    : core_(std::move(core)), record_(std::move(record)) {}

const std::string& Tray::id() const { return record_->id; }

Result<void> Tray::set_menu(Menu menu) const {
  return change_tray(*core_, record_, [menu = std::move(menu)](TrayBackend& tray) { return tray.set_menu(menu); });
}

Result<void> Tray::set_icon(Image icon) const {
  return change_tray(*core_, record_, [icon = std::move(icon)](TrayBackend& tray) { return tray.set_icon(icon); });
}

Result<void> Tray::set_icon_as_template(bool is_template) const {
  return change_tray(*core_, record_,
                     [is_template](TrayBackend& tray) { return tray.set_icon_as_template(is_template); });
}

Result<void> Tray::set_tooltip(std::optional<std::string> tooltip) const {
  return change_tray(*core_, record_,
                     [tooltip = std::move(tooltip)](TrayBackend& tray) { return tray.set_tooltip(tooltip); });
}

}  // namespace parlune::shell
