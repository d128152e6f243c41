#include "rephrase/capture.hpp"

#include <unistd.h>

#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "app/launch_options.hpp"
#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/names.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/chords.hpp"
#include "rephrase/focus.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/popup.hpp"
#include "rephrase/popup_events.hpp"
#include "rephrase/quick_shortcut.hpp"
#include "rephrase/request.hpp"
#include "rephrase/selections.hpp"
#include "rephrase/tutorial.hpp"
#include "support/files.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

namespace parlune {

namespace {

using Clock = std::chrono::steady_clock;
using shell::Direction;
using shell::Key;

constexpr std::uint32_t kModifierMask =
    shell::modifiers::kShift | shell::modifiers::kControl | shell::modifiers::kAlt | shell::modifiers::kSuper;

// Polls `done` until it holds or `waits.limit` has passed since `start`; giving up is not an error.
template <class Done>
void wait_until(Clock::time_point start, const CaptureWaits& waits, Done done) {
  while (!done() && Clock::now() - start < waits.limit) std::this_thread::sleep_for(waits.poll_step);
}

// While the tutorial runs with the main window shown, a chord only tells the tutorial page.
bool tutorial_took_the_press(const shell::App& app) {
  if (!app.state<Tutorial>().get()) return false;
  auto main = app.window(kMainWindow);
  if (!main) return false;
  auto visible = main->is_visible();
  if (!visible || !*visible) return false;
  if (auto emitted = app.emit(events::kTutorialPressed, "null"); !emitted)
    fmt::print(stderr, "failed to emit tutorial:pressed: {}\n", emitted.error().message);
  return true;
}

// A signed-out user is sent to sign in once onboarding is done; before that nothing happens.
bool signed_in_or_mock(const shell::App& app) {
  if (mock_backend_enabled(app) || current_auth_token(app)) return true;
  if (marker_exists(kOnboardingCompleteMarker)) prompt_sign_in(app);
  return false;
}

// Sends the copy keystroke; the first failure ends it (a pressed primary key is released when the
// simulator is dropped).
shell::Result<void> send_copy(shell::InputSimulator& input) {
  // Other modifiers still down would change the keystroke; a failure to release them does not matter.
  for (Key key : {Key::Shift, Key::Super, Key::Alt}) (void)input.key(key, Direction::Release);
  if (auto pressed = input.key(Key::Primary, Direction::Press); !pressed) return pressed;
  if (auto clicked = input.key(Key::LetterC, Direction::Click); !clicked) return clicked;
  return input.key(Key::Primary, Direction::Release);
}

void report_capture_failure(const shell::App& app, const shell::Error& error) {
  fmt::print(stderr, "capture failed: {}\n", error.message);
  if (show_main_window(app)) (void)app.emit(events::kCaptureFailed, "null");
}

void wait_for_modifiers_up(shell::InputSimulator& input, const CaptureWaits& waits) {
  wait_until(Clock::now(), waits, [&] { return (input.modifier_state() & kModifierMask) == 0; });
}

// Text that holds more than white space, or none.
std::optional<std::string> usable_selection(shell::Result<std::string> text) {
  if (!text || trim(*text).empty()) return std::nullopt;
  return std::move(*text);
}

// The copied text, when the clipboard changed since `baseline` and holds more than white space.
std::optional<std::string> read_copied_text(shell::Clipboard& clipboard, std::uint64_t baseline) {
  if (clipboard.change_count() == baseline) return std::nullopt;
  return usable_selection(clipboard.read_text());
}

// A terminal takes Ctrl+C as an interrupt, but owns the primary selection while text is selected in
// it: that is read without any keystroke, and the clipboard is left alone.
std::optional<std::string> terminal_selection(shell::Clipboard& clipboard) {
  return usable_selection(clipboard.read_primary());
}

// The copy itself: answers the selection, or none when nothing usable was copied.
shell::Result<std::optional<std::string>> copy_selection(const shell::App& app, shell::Clipboard& clipboard,
                                                         shell::InputSimulator& input, const CaptureWaits& waits) {
  if (auto front = remember_front_app(app); front && front->terminal) return terminal_selection(clipboard);
  std::optional<shell::ClipboardContents> saved = save_clipboard(clipboard);
  const std::uint64_t baseline = clipboard.change_count();

  wait_for_modifiers_up(input, waits);
  if (auto copied = send_copy(input); !copied) return std::unexpected(copied.error());
  // Woken by the change itself rather than a poll: this wait is most of a capture's time.
  (void)clipboard.wait_for_change(baseline, waits.limit);

  std::optional<std::string> selection = read_copied_text(clipboard, baseline);
  restore_clipboard(clipboard, saved);
  return selection;
}

shell::Result<void> hand_on(const shell::App& app, const ModeInfo* quick_mode, std::optional<std::string> selection,
                            double x, double y, std::uint64_t request_id) {
  if (!selection)
    return show_no_selection_notice(app, request_id, no_selection_notice_text(current_locale()), x, y);
  if (quick_mode)
    return begin_request(app, request_id, *quick_mode, RequestSource::Direct, std::move(*selection),
                         WindowAnchor{WindowAnchor::Kind::Pointer, x, y});
  return open_picker(app, request_id, std::move(*selection), false, x, y);
}

shell::LogicalPosition capture_point(shell::InputSimulator& input) {
  // The shell's pointer is already top-left and logical on this platform, so no flip against the
  // display height is needed; only the integer conversion remains.
  auto pointer = input.pointer_position();
  return pointer ? *pointer : shell::LogicalPosition{};
}

void hand_on_at(const shell::App& app, const ModeInfo* quick_mode, std::optional<std::string> selection,
                shell::LogicalPosition point) {
  const double x = saturate_to_i32(point.x);
  const double y = saturate_to_i32(point.y);
  const std::uint64_t request_id = take_request_id(app);
  if (auto handed = hand_on(app, quick_mode, std::move(selection), x, y, request_id); !handed)
    report_capture_failure(app, handed.error());
}

// ---- a capture in one of our own windows ----
// There the copy is made by our own main loop, which the blocking wait would hold up until after
// the restore: the clipboard would then keep the selection and the capture would find nothing. So
// the wait runs on the run-time while the main loop goes on, and the rest comes back to the main
// thread.

bool our_window_in_front(const shell::App& app) {
  auto front = app.front_app().front_window();
  return front && front->pid == static_cast<std::int32_t>(::getpid());
}

std::atomic<bool>& capture_running(const shell::App& app) { return app.state<CaptureUnderWay>().running; }

struct OwnWindowCopy {
  std::shared_ptr<shell::Clipboard> clipboard;
  std::optional<shell::ClipboardContents> saved;
  std::uint64_t baseline = 0;
  Clock::time_point sent_at;
  shell::LogicalPosition point;
};

// On the main thread, once the copy landed or the wait gave up.
void finish_own_window_copy(const shell::App& app, const ModeInfo* quick_mode, OwnWindowCopy copy) {
  std::optional<std::string> selection = read_copied_text(*copy.clipboard, copy.baseline);
  restore_clipboard(*copy.clipboard, copy.saved);
  hand_on_at(app, quick_mode, std::move(selection), copy.point);
}

rt::Task<void> wait_for_own_window_copy(shell::App app, const ModeInfo* quick_mode, OwnWindowCopy copy,
                                        CaptureWaits waits) {
  while (copy.clipboard->change_count() == copy.baseline && Clock::now() - copy.sent_at < waits.limit)
    co_await rt::sleep(waits.poll_step);
  auto scheduled = app.run_on_main([app, quick_mode, copy = std::move(copy)]() mutable {
    finish_own_window_copy(app, quick_mode, std::move(copy));
    capture_running(app).store(false);
  });
  if (!scheduled) {
    fmt::print(stderr, "failed to finish capture: {}\n", scheduled.error().message);
    capture_running(app).store(false);
  }
}

// Answers whether the capture goes on after the return, on the run-time.
bool capture_in_our_window(const shell::App& app, const ModeInfo* quick_mode,
                           std::shared_ptr<shell::Clipboard> clipboard, shell::InputSimulator& input,
                           const CaptureWaits& waits) {
  std::optional<shell::ClipboardContents> saved = save_clipboard(*clipboard);
  remember_front_app(app);
  const std::uint64_t baseline = clipboard->change_count();

  wait_for_modifiers_up(input, waits);
  if (auto copied = send_copy(input); !copied) {
    report_capture_failure(app, copied.error());
    return false;
  }
  OwnWindowCopy copy{std::move(clipboard), std::move(saved), baseline, Clock::now(), capture_point(input)};
  rt::spawn(wait_for_own_window_copy(app, quick_mode, std::move(copy), waits));
  return true;
}

// The capture; answers whether it goes on after the return (in one of our own windows).
bool run_capture(const shell::App& app, const ModeInfo* quick_mode, const CaptureWaits& waits) {
  if (tutorial_took_the_press(app) || !signed_in_or_mock(app)) return false;

  auto input = app.create_input_simulator();
  if (!input) {
    report_capture_failure(app, input.error());
    return false;
  }
  auto clipboard = app.facility<shell::Clipboard>();
  if (!clipboard) {
    report_capture_failure(app, shell::Error{"the clipboard facility is not available"});
    return false;
  }
  if (our_window_in_front(app)) return capture_in_our_window(app, quick_mode, std::move(clipboard), **input, waits);

  auto selection = copy_selection(app, *clipboard, **input, waits);
  if (!selection) {
    report_capture_failure(app, selection.error());
    return false;
  }
  hand_on_at(app, quick_mode, std::move(*selection), capture_point(**input));
  return false;
}

}  // namespace

std::int32_t saturate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

void on_global_shortcut(const shell::App& app, shell::Chord chord, shell::ShortcutState state) {
  if (state != shell::ShortcutState::Pressed) return;
  const ModeInfo* quick_mode = nullptr;
  if (chord == kQuickChord) {
    auto saved = read_saved_quick_mode();
    if (!saved) return (void)fmt::print(stderr, "quick chord ignored: {}\n", saved.error().message);
    if (!*saved) return;
    quick_mode = &mode_row((*saved)->mode);
  } else if (chord != kLauncherChord) {
    return;
  }
  auto scheduled = app.run_on_main([app, quick_mode] { capture_selection(app, quick_mode); });
  if (!scheduled) fmt::print(stderr, "failed to schedule capture: {}\n", scheduled.error().message);
}

void capture_selection(const shell::App& app, const ModeInfo* quick_mode, CaptureWaits waits) {
  if (capture_running(app).exchange(true)) return;
  if (!run_capture(app, quick_mode, waits)) capture_running(app).store(false);
}

std::string_view no_selection_notice_text(std::string_view locale) {
  if (locale == "pt-BR") return "Selecione um texto e pressione o atalho de teclado de novo.";
  if (locale == "fr") return "Sélectionnez du texte, puis appuyez à nouveau sur le raccourci clavier.";
  if (locale == "es") return "Selecciona algún texto y vuelve a pulsar el atajo de teclado.";
  return "Select some text, then press the keyboard shortcut again.";
}

shell::Result<void> show_no_selection_notice(const shell::App& app, std::uint64_t request_id,
                                             std::string_view message, double x, double y) {
  if (auto shown = show_popup(app, WindowAnchor{WindowAnchor::Kind::Pointer, x, y}); !shown) return shown;
  return emit_popup_event(app, events::kNotice, notice_payload(request_id, message));
}

}  // namespace parlune
