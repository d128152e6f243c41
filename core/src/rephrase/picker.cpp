/*
 * Holds one pending pick between opening the picker and the user's answer. open_picker stores the
 * pick and shows the window, then choose_action or dismiss_picker takes it out by request
 * identifier, so a stale or repeated answer finds nothing. A choice starts a tutorial action or a
 * real request, anchored at the picker's centre so the popup replaces it in place. A dismissal
 * hides the picker and, outside tutorials and the mock backend, reports it to the backend in the
 * background.
 */
#include "rephrase/picker.hpp"

#include "app/launch_options.hpp"
#include "app/names.hpp"
#include "parlune/shell/log.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/backend_posts.hpp"
#include "rephrase/popup.hpp"
#include "rephrase/popup_events.hpp"
#include "rephrase/quick_shortcut.hpp"
#include "rephrase/request.hpp"
#include "rephrase/tutorial.hpp"
#include "support/build_settings.hpp"
#include "support/http.hpp"
#include "support/json_writer.hpp"

namespace parlune {

namespace {

// The picker's centre in logical units, or the capture point when the window cannot tell.
WindowAnchor anchor_for(const App& app, const Pick& pick) {
  // The capture point is kept as a pointer anchor for when any of the window queries below gives
  // nothing.
  WindowAnchor fallback{WindowAnchor::Kind::Pointer, pick.x, pick.y};
  auto picker = app.window(kPickerWindow);
  if (!picker) return fallback;
  auto position = picker->outer_position();
  auto size = picker->outer_size();
  auto scale = picker->scale_factor();
  if (!position || !size || !scale) return fallback;
  // Physical position plus half the physical size, divided by the scale: position (200,100), size
  // 600x276 and scale 2 give the centre (250,119).
  return WindowAnchor{WindowAnchor::Kind::Centered, (position->x + size->width * 0.5) / *scale,
                      (position->y + size->height * 0.5) / *scale};
}

}  // namespace

shell::Result<void> create_picker_window(const App& app) {
  return create_small_window(app, std::string(kPickerWindow), "picker.html", kPickerWidth, kPickerHeight);
}

PendingPick& pending_pick_state(const App& app) { return app.state<PendingPick>(); }

std::string picker_show_payload(const App& app, std::uint64_t request_id, bool tutorial) {
  auto payload = serialize_request_id_entry(request_id);
  // Tutorials and an unregistered chord get only the request identifier, with no hint.
  if (tutorial || !quick_registered_state(app).registered.load()) return payload.text();
  auto mode = read_saved_quick_mode();
  // A read error is logged and, like having no saved mode, leaves the hint out; the picker still
  // opens.
  if (!mode) log::failure("picker quick-shortcut hint left out: {}", mode.error().message);
  if (!mode || !*mode) return payload.text();
  payload.add_raw("quickShortcut", quick_shortcut_info(app, *mode));
  return payload.text();
}

shell::Result<void> open_picker(const App& app, std::uint64_t request_id, std::string text, bool tutorial,
                                double x, double y) {
  // Stored before any window work, so a later open replaces an earlier pick and that earlier
  // pick's answer is refused as no longer current.
  pending_pick_state(app).set(Pick{std::move(text), request_id, x, y, tutorial});
  if (!app.window(kPickerWindow)) {
    if (auto created = create_picker_window(app); !created) return created;
  }
  // A failure to hide the popup is ignored.
  if (auto popup = app.window(kPopupWindow)) (void)popup->hide();
  auto picker = app.window(kPickerWindow);
  if (!picker) return shell::fail("no picker window");
  if (auto placed =
          place_window(app, *picker, WindowAnchor{WindowAnchor::Kind::Pointer, x, y}, kPickerWidth, kPickerHeight);
      !placed)
    return placed;
  auto emitted = app.emit_to(kPickerWindow, events::kPickerShow, picker_show_payload(app, request_id, tutorial));
  // Shown at once, with its page's event already sent: every step the window manager and the web
  // view take to paint it comes after this, so nothing is left to wait for first.
  if (auto shown = picker->show(); !shown) log::failure("failed to show the picker: {}", shown.error().message);
  return emitted;
}

shell::Result<Pick> take_pending_pick(const App& app, std::uint64_t request_id) {
  auto taken = pending_pick_state(app).with([&](std::optional<Pick>& pending) -> std::optional<Pick> {
    if (!pending || pending->request_id != request_id) return std::nullopt;
    // std::exchange clears the slot inside the guard, so two answers for the same pick cannot both
    // take it.
    return std::exchange(pending, std::nullopt);
  });
  if (!taken) return shell::fail("this pick is no longer current");
  return std::move(*taken);
}

rt::Task<void> report_picker_dismissal(std::optional<std::string> token, std::string base_url) {
  auto status = co_await http::post_empty(base_url + "/picker/dismissed", std::move(token));
  if (!status)
    log::failure("picker dismissal report failed: {}", status.error().message);
  else if (!http::is_success(*status))
    log::failure("picker dismissal report failed with status {}", status_with_reason(*status));
}

CommandResult choose_action(const App& app, const Invocation& call) {
  auto request_id = shell::arg_u64(call, "requestId");
  if (!request_id) return answer_error(request_id.error());
  auto mode = shell::arg_string(call, "mode");
  if (!mode) return answer_error(mode.error());

  auto pick = take_pending_pick(app, *request_id);
  if (!pick) return answer_error(pick.error());
  WindowAnchor anchor = anchor_for(app, *pick);
  // Tutorial picks never reach begin_request or the backend.
  if (pick->tutorial) return choose_tutorial_action(app, pick->request_id, *mode, anchor);
  auto begun = begin_request(app, pick->request_id, mode_row(*mode), RequestSource::Picker, std::move(pick->text),
                             anchor);
  if (!begun) return answer_error(begun.error());
  return answer_null();
}

CommandResult dismiss_picker(const App& app, const Invocation& call) {
  auto request_id = shell::arg_u64(call, "requestId");
  if (!request_id) return answer_error(request_id.error());

  auto pick = take_pending_pick(app, *request_id);
  // A dismissal for a pick already taken or replaced is a quiet success and leaves the picker
  // window as it is.
  if (!pick) return answer_null();
  if (auto picker = app.window(kPickerWindow)) {
    if (auto hidden = picker->hide(); !hidden) return answer_error(hidden.error());
  }
  if (!pick->tutorial && !mock_backend_enabled(app))
    rt::spawn(report_picker_dismissal(current_auth_token(app), std::string(build::backend_base_url())));
  return answer_null();
}

}  // namespace parlune
