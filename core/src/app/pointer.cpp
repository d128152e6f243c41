#include "app/pointer.hpp"

#include "app/names.hpp"
#include "parlune/shell/log.hpp"
#include "support/json_writer.hpp"

namespace parlune {

std::string pointer_payload(const std::optional<PointerPosition>& position) {
  if (!position) return "null";
  return JsonObject().add("x", position->x).add("y", position->y).text();
}

void track_pointer(const shell::App& app, const shell::Window& window) {
  auto queued = app.run_on_main([app, window] { track_pointer_over(app, window); });
  if (!queued) log::failure("failed to track the pointer over {}: {}", window.label(), queued.error().message);
}

void track_pointer_over(const shell::App& app, const shell::Window& window) {
  if (!app.on_main_thread()) {
    log::failure("pointer tracking skipped for {}: not on the main thread", window.label());
    return;
  }
  // The shell already measures from the view's top-left corner, so positions pass through as they
  // are. A window without a web view cannot be tracked and stays silently untracked.
  (void)window.track_pointer([label = window.label()](const shell::App& app, std::optional<shell::LogicalPosition> at) {
    std::optional<PointerPosition> position;
    if (at) position = PointerPosition{at->x, at->y};
    emit_pointer_move(app, label, position);
  });
}

void emit_pointer_move(const shell::App& app, std::string_view window_label,
                       const std::optional<PointerPosition>& position) {
  auto emitted = app.emit_to(window_label, events::kPointerMove, pointer_payload(position));
  if (!emitted)
    log::failure("failed to forward the pointer to {}: {}", window_label, emitted.error().message);
}

}  // namespace parlune
