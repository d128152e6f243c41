#include "rephrase/capture.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include "app/launch_options.hpp"
#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/names.hpp"
#include "parlune/shell/log.hpp"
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
#include "support/main_step.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

namespace parlune {

namespace {

using Clock = std::chrono::steady_clock;
using shell::CopyStyle;
using shell::Direction;
using shell::Key;
using Selection = std::optional<std::string>;
using Input = std::shared_ptr<shell::InputSimulator>;

constexpr std::uint32_t kModifierMask =
    shell::modifiers::kShift | shell::modifiers::kControl | shell::modifiers::kAlt | shell::modifiers::kSuper;

std::atomic<bool>& capture_running(const shell::App& app) { return app.state<CaptureUnderWay>().running; }

// While the tutorial runs with the main window shown, a chord only tells the tutorial page.
bool tutorial_took_the_press(const shell::App& app) {
  if (!app.state<Tutorial>().get()) return false;
  auto main = app.window(kMainWindow);
  if (!main) return false;
  auto visible = main->is_visible();
  if (!visible || !*visible) return false;
  if (auto emitted = app.emit(events::kTutorialPressed, "null"); !emitted)
    log::failure("failed to emit tutorial:pressed: {}", emitted.error().message);
  return true;
}

// A signed-out user is sent to sign in once onboarding is done; before that nothing happens.
bool signed_in_or_mock(const shell::App& app) {
  if (mock_backend_enabled(app) || current_auth_token(app)) return true;
  if (marker_exists(kOnboardingCompleteMarker)) prompt_sign_in(app);
  return false;
}

void report_capture_failure(const shell::App& app, const shell::Error& error) {
  log::failure("capture failed: {}", error.message);
  if (show_main_window(app)) (void)app.emit(events::kCaptureFailed, "null");
}

// ---- steps on the main thread: GDK's X connection, the windows and the key events live there ----

// The simulator is made, used and dropped on the main thread; when the task lets go of it elsewhere,
// it is handed back there to be dropped (and to let go of any key it still holds).
Input share_on_main(const shell::App& app, std::unique_ptr<shell::InputSimulator> made) {
  return Input(made.release(), [app](shell::InputSimulator* input) {
    if (app.on_main_thread()) return delete input;
    // Once the loop has ended there is no main thread to drop it on; the process is ending anyway.
    (void)app.run_on_main([input] { delete input; });
  });
}

shell::Result<Input> make_input(const shell::App& app) {
  auto input = app.create_input_simulator();
  if (!input) return std::unexpected(input.error());
  return share_on_main(app, std::move(*input));
}

// Sends the copy keystroke (Ctrl+C, or Ctrl+Shift+C in a terminal); the first failure ends it (a
// pressed key is released when the simulator is dropped).
shell::Result<void> send_copy(shell::InputSimulator& input, CopyStyle style) {
  // Other modifiers still down would change the keystroke; a failure to release them does not matter.
  constexpr shell::KeyStep kReleases[] = {
      {Key::Shift, Direction::Release}, {Key::Super, Direction::Release}, {Key::Alt, Direction::Release}};
  (void)input.keys(kReleases);
  constexpr shell::KeyStep kCopy[] = {
      {Key::Primary, Direction::Press}, {Key::LetterC, Direction::Click}, {Key::Primary, Direction::Release}};
  constexpr shell::KeyStep kTerminalCopy[] = {{Key::Primary, Direction::Press}, {Key::Shift, Direction::Press},
                                              {Key::LetterC, Direction::Click}, {Key::Shift, Direction::Release},
                                              {Key::Primary, Direction::Release}};
  if (style == CopyStyle::TerminalKeys) return input.keys(kTerminalCopy);
  return input.keys(kCopy);
}

shell::LogicalPosition capture_point(shell::InputSimulator& input) {
  // The shell's pointer is already top-left and logical on this platform, so no flip against the
  // display height is needed; only the integer conversion remains.
  auto pointer = input.pointer_position();
  return pointer ? *pointer : shell::LogicalPosition{};
}

shell::Result<void> hand_on(const shell::App& app, const ModeInfo* quick_mode, Selection selection, double x,
                            double y, std::uint64_t request_id) {
  if (!selection)
    return show_no_selection_notice(app, request_id, no_selection_notice_text(current_locale()), x, y);
  if (quick_mode)
    return begin_request(app, request_id, *quick_mode, RequestSource::Direct, std::move(*selection),
                         WindowAnchor{WindowAnchor::Kind::Pointer, x, y});
  return open_picker(app, request_id, std::move(*selection), false, x, y);
}

void hand_on_at(const shell::App& app, const ModeInfo* quick_mode, Selection selection, shell::LogicalPosition point) {
  const auto [x, y] = whole_pixels(point);
  const std::uint64_t request_id = take_request_id(app);
  // The picker, the notice or the new request takes the popup's place: the answer it showed stops.
  stop_generation(app);
  if (auto handed = hand_on(app, quick_mode, std::move(selection), x, y, request_id); !handed)
    report_capture_failure(app, handed.error());
}

// The end of every capture that got a simulator: the selection, or the failure, handed on.
void finish_capture(const shell::App& app, const ModeInfo* quick_mode, shell::Result<Selection> selection,
                    shell::InputSimulator& input) {
  if (!selection && selection.error().kind == shell::ErrorKind::Unsupported) {
    // Nothing the user can change in the main window: the notice says nothing was taken, where they work.
    log::failure("no copy keystroke: {}", selection.error().message);
    selection = Selection();
  }
  if (!selection) return report_capture_failure(app, selection.error());
  hand_on_at(app, quick_mode, std::move(*selection), capture_point(input));
}

// ---- the waits, on the run-time ----

struct CaptureStart {
  Input input;
  std::optional<shell::FrontWindow> front;
  bool front_owns_primary = false;
};

// The window in front and whether its program owns the primary selection, asked from the run-time:
// they are round trips to the window system, which may be held up by another client at the chord.
CaptureStart look_at_front(const shell::App& app, Input input) {
  auto front = remember_front_app(app);
  const bool owns = front && app.front_app().owns_primary(*front);
  return CaptureStart{std::move(input), front, owns};
}

// The copy keystroke once the user's modifiers are up, or once the wait for them is over. The look
// and the keystroke are one step on the main thread; the wait looks again at each poll step, since
// the input facility tells of no key release.
rt::Task<shell::Result<void>> copy_once_modifiers_up(shell::App app, Input input, CopyStyle style,
                                                     CaptureWaits waits) {
  const auto start = Clock::now();
  for (;;) {
    const bool waited_enough = Clock::now() - start >= waits.limit;
    auto copy = [input, style, waited_enough]() -> shell::Result<bool> {
      if (!waited_enough && (input->modifier_state() & kModifierMask) != 0) return false;
      if (auto sent = send_copy(*input, style); !sent) return std::unexpected(sent.error());
      return true;
    };
    auto sent = co_await on_main<bool>(app, std::move(copy));
    if (!sent) co_return std::unexpected(sent.error());
    if (*sent) co_return shell::Result<void>{};
    co_await rt::sleep(waits.poll_step);
  }
}

// Text that holds more than white space, or none.
Selection usable_selection(shell::Result<std::string> text) {
  if (!text || trim(*text).empty()) return std::nullopt;
  return std::move(*text);
}

// The copied text, when the clipboard changed since `baseline` and holds more than white space.
Selection read_copied_text(shell::Clipboard& clipboard, std::uint64_t baseline) {
  if (clipboard.change_count() == baseline) return std::nullopt;
  return usable_selection(clipboard.read_text());
}

// Text as two selections of the same highlight compare: the ends and line breaks may differ.
std::string comparable(std::string_view text) {
  std::string flat(trim(text));
  std::erase(flat, '\r');
  return flat;
}

// An editor that copies the current line when nothing is selected copies something else than the
// primary selection it still owns from an earlier highlight; only a copy of the selection counts.
Selection copy_of_the_selection(const shell::Result<std::string>& primary, Selection copied) {
  if (!copied || !primary || comparable(*primary) != comparable(*copied)) return std::nullopt;
  return copied;
}

// The user's clipboard as it was before a copy keystroke; no contents when it could not be read (then
// it is cleared).
struct KeptClipboard {
  std::optional<shell::ClipboardContents> contents;
};

// What a capture took, and the clipboard to put back once a copy keystroke went out: after the
// selection is handed on, so that the picker does not wait for it.
struct Taken {
  shell::Result<Selection> selection = Selection();
  std::optional<KeptClipboard> kept;
};

// The copy keystroke and the wait for it to land. The wait holds this worker (never the main thread,
// whose loop may be the one making the copy) and is woken by the change itself.
rt::Task<Taken> copy_by_keystroke(shell::App app, std::shared_ptr<shell::Clipboard> clipboard, Input input,
                                  CopyStyle style, CaptureWaits waits) {
  std::optional<shell::ClipboardContents> saved = save_clipboard(*clipboard);
  const std::uint64_t baseline = clipboard->change_count();

  auto copied = co_await copy_once_modifiers_up(app, input, style, waits);
  if (!copied) co_return Taken{std::unexpected(copied.error()), std::nullopt};
  (void)clipboard->wait_for_change(baseline, waits.limit);
  co_return Taken{read_copied_text(*clipboard, baseline), KeptClipboard{std::move(saved)}};
}

// Whether the program of `front`, which owns the primary selection, still has text selected. An
// editor that tells its mode has some only while it is selecting, since it may keep owning its last
// selection in every mode; one that does not tell, or does not answer, is taken at its word.
bool still_selecting(const shell::App& app, const shell::FrontWindow& front, std::chrono::milliseconds limit) {
  auto editor = app.facility<shell::EditorControl>();
  if (!editor) return true;
  auto mode = editor->mode(front, limit);
  if (!mode) {
    log::failure("could not ask the editor for its mode: {}", mode.error().message);
    return true;
  }
  return !*mode || **mode == shell::EditingMode::Selecting;
}

// The selection the front window holds now, or none. Outside terminals, whose copy key copies only a
// current selection, a window that does not own the primary selection has nothing selected, and no
// keystroke is sent to it.
rt::Task<Taken> take_selection(shell::App app, std::shared_ptr<shell::Clipboard> clipboard, CaptureStart start,
                               CaptureWaits waits) {
  if (!start.front) co_return Taken{};
  const CopyStyle style = start.front->copy;
  if (style == CopyStyle::TerminalKeys) co_return co_await copy_by_keystroke(app, clipboard, start.input, style, waits);
  if (!start.front_owns_primary) co_return Taken{};
  if (style == CopyStyle::SelectionOnly) {
    // Asked here, off the main thread: the editor may take its time, up to the limit.
    if (!still_selecting(app, *start.front, waits.limit)) co_return Taken{};
    co_return Taken{usable_selection(clipboard->read_primary()), std::nullopt};
  }
  // Read before the copy, which it is compared with: the highlight does not change while the chord is
  // held, and the read then adds nothing to the time from the copy to the picker.
  auto primary = clipboard->read_primary();
  auto taken = co_await copy_by_keystroke(app, clipboard, start.input, style, waits);
  if (taken.selection) taken.selection = copy_of_the_selection(primary, std::move(*taken.selection));
  co_return taken;
}

// Lets the next chord capture once this capture's task is gone, however it ended.
struct CaptureDone {
  shell::App app;
  ~CaptureDone() { capture_running(app).store(false); }
};

rt::Task<void> run_capture(shell::App app, const ModeInfo* quick_mode, CaptureWaits waits) {
  CaptureDone done{app};
  auto clipboard = app.facility<shell::Clipboard>();
  auto begin = [app, clipboard]() -> shell::Result<Input> {
    if (!clipboard) return shell::fail("the clipboard facility is not available");
    return make_input(app);
  };
  auto input = co_await on_main<Input>(app, std::move(begin));
  if (!input) {
    auto report = [app, error = input.error()]() -> shell::Result<void> {
      report_capture_failure(app, error);
      return {};
    };
    auto reported = co_await on_main<void>(app, std::move(report));
    if (!reported) log::failure("capture failed: {}", input.error().message);
    co_return;
  }
  Taken taken = co_await take_selection(app, clipboard, look_at_front(app, *input), waits);
  auto finish = [app, quick_mode, input = *input, selection = std::move(taken.selection)]() mutable -> shell::Result<void> {
    finish_capture(app, quick_mode, std::move(selection), *input);
    return {};
  };
  auto finished = co_await on_main<void>(app, std::move(finish));
  if (!finished) log::failure("capture failed: {}", finished.error().message);
  if (taken.kept) restore_clipboard(*clipboard, taken.kept->contents);
}

double whole_pixel(double value) {
  if (std::isnan(value)) return 0;
  constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
  constexpr auto highest = std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(lowest)) return lowest;
  if (value >= static_cast<double>(highest)) return highest;
  return static_cast<std::int32_t>(value);
}

}  // namespace

shell::LogicalPosition whole_pixels(shell::LogicalPosition position) {
  return {whole_pixel(position.x), whole_pixel(position.y)};
}

void on_global_shortcut(const shell::App& app, shell::Chord chord, shell::ShortcutState state) {
  if (state != shell::ShortcutState::Pressed) return;
  const ModeInfo* quick_mode = nullptr;
  if (chord == kQuickChord) {
    auto saved = read_saved_quick_mode();
    if (!saved) return (void)log::failure("quick chord ignored: {}", saved.error().message);
    if (!*saved) return;
    quick_mode = &mode_row((*saved)->mode);
  } else if (chord != kLauncherChord) {
    return;
  }
  auto scheduled = app.run_on_main([app, quick_mode] { capture_selection(app, quick_mode); });
  if (!scheduled) log::failure("failed to schedule capture: {}", scheduled.error().message);
}

void capture_selection(const shell::App& app, const ModeInfo* quick_mode, CaptureWaits waits) {
  if (capture_running(app).exchange(true)) return;
  if (tutorial_took_the_press(app) || !signed_in_or_mock(app)) return capture_running(app).store(false);
  rt::spawn(run_capture(app, quick_mode, waits));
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
