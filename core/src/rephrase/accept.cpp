#include "rephrase/accept.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "parlune/shell/log.hpp"
#include "rephrase/capture.hpp"
#include "rephrase/focus.hpp"
#include "rephrase/selections.hpp"
#include "support/main_step.hpp"

namespace parlune {

namespace {

using shell::CopyStyle;
using shell::Direction;
using shell::Key;

// How long a window asked to come to the front may take before the paste is given up.
constexpr std::chrono::milliseconds kActivationLimit{1000};
// How long a terminal (or an editor asked to paste) may take to fetch the pasted text before the
// selections are put back anyway.
constexpr std::chrono::milliseconds kTerminalFetchLimit{2000};
// How long an editor that takes requests may take to answer one, as at the capture.
constexpr std::chrono::milliseconds kEditorAnswerLimit = CaptureWaits{}.limit;

shell::Result<void> send_paste(shell::InputSimulator& input) {
  if (auto pressed = input.key(Key::Primary, Direction::Press); !pressed) return pressed;
  if (auto clicked = input.key(Key::LetterV, Direction::Click); !clicked) return clicked;
  return input.key(Key::Primary, Direction::Release);
}

// Shift+Insert pastes at the cursor in every common terminal emulator (from the primary selection
// or the clipboard, so the text is put on both); Ctrl+V there is a literal-next key.
shell::Result<void> send_terminal_paste(shell::InputSimulator& input) {
  if (auto pressed = input.key(Key::Shift, Direction::Press); !pressed) return pressed;
  if (auto clicked = input.key(Key::Insert, Direction::Click); !clicked) return clicked;
  return input.key(Key::Shift, Direction::Release);
}

// The terminal (or the editor asked to paste) asks this process for the text, which is answered from
// the main loop; so the user's selections go back only once it was fetched (or after a limit). The
// wait holds a worker, and is woken by the hand-out itself.
rt::Task<void> restore_after_fetch(std::shared_ptr<shell::Clipboard> clipboard, SavedSelections saved,
                                   std::uint64_t served_before) {
  // Spawned from the paste's worker, the task starts on it at once: it steps off first, so that the
  // paste's answer does not wait for the fetch.
  co_await rt::sleep(rt::Duration::zero());
  (void)clipboard->wait_for_served(served_before, kTerminalFetchLimit);
  restore_clipboard(*clipboard, saved.clipboard);
  restore_primary(*clipboard, saved.primary);
}

// Asks for the window to come to the front; answers whether it had to. Each change of the front window
// from then on advances `changes`. (The listener stays until the next paste's replaces it: a notice
// that nobody waits for costs nothing.) On the run-time, like every look at the front window: each
// is a round trip to the window system, which must not hold up the main loop.
shell::Result<bool> bring_to_front(const App& app, const shell::FrontWindow& window,
                                   std::shared_ptr<rt::Notice> changes) {
  if (app.front_app().front_window() == window) return false;
  app.front_app().on_front_change([changes = std::move(changes)] { changes->notify(); });
  if (auto activated = app.front_app().activate(window); !activated)
    return shell::fail(fmt::format("could not paste: {}", activated.error().message));
  return true;
}

// Waits until the window manager has made `window` the front one: a keystroke sent before would go
// to the window that was in front. It looks at each change of the front window, and once more at the
// limit.
rt::Task<shell::Result<void>> wait_until_in_front(App app, shell::FrontWindow window,
                                                  std::shared_ptr<rt::Notice> changes) {
  const auto until = rt::deadline_after(kActivationLimit);
  for (;;) {
    const auto seen = changes->count();
    if (app.front_app().front_window() == window) co_return shell::Result<void>{};
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) co_return shell::fail("could not paste: the window did not come to the front");
    (void)co_await rt::Notice::advanced_within(changes, seen, until - now);
  }
}

// On the main thread: the paste keystroke, with a simulator made for it and dropped after it (a key
// still held is let go then). For a terminal the fetch count is read first, so that no fetch of the
// terminal's can come before it.
shell::Result<std::uint64_t> send_paste_keys(const App& app, const shell::FrontWindow& window,
                                             shell::Clipboard& clipboard) {
  auto input = app.create_input_simulator();
  if (!input) return std::unexpected(input.error());
  if (window.copy == CopyStyle::ControlKeys) {
    if (auto pasted = send_paste(**input); !pasted) return std::unexpected(pasted.error());
    return 0;
  }
  const std::uint64_t served_before = clipboard.served_count();
  if (auto pasted = send_terminal_paste(**input); !pasted) return std::unexpected(pasted.error());
  return served_before;
}

// What an editor that takes requests did with the answer.
enum class EditorPaste {
  Pasted,         // it put the clipboard's text over its selection, or at its cursor
  SelectionGone,  // it has no selection and is not inserting: nothing is pasted
  Keystroke,      // it takes no requests, or did not answer: the paste keystroke is all there is
};

// Asked off the main thread: the editor may take its time, up to the limit. Only editors without a copy
// key are asked, as at the capture.
EditorPaste paste_by_editor(const App& app, const shell::FrontWindow& window) {
  auto editor = app.facility<shell::EditorControl>();
  if (!editor || window.copy != CopyStyle::SelectionOnly) return EditorPaste::Keystroke;
  auto mode = editor->paste(window, kEditorAnswerLimit);
  if (!mode) {
    log::failure("could not ask the editor to paste: {}", mode.error().message);
    return EditorPaste::Keystroke;
  }
  if (!*mode) return EditorPaste::Keystroke;
  return **mode == shell::EditingMode::Other ? EditorPaste::SelectionGone : EditorPaste::Pasted;
}

rt::Task<PasteOutcome> paste(App app, PasteTarget target, std::shared_ptr<shell::Clipboard> clipboard) {
  if (!target.window) co_return shell::fail("no window was in front when the text was taken");
  const shell::FrontWindow window = *target.window;
  if (window.pid) {
    log::info("pid {}", *window.pid);
    std::fflush(stdout);
  }
  auto changes = std::make_shared<rt::Notice>();
  auto activated = bring_to_front(app, window, changes);
  if (!activated) co_return std::unexpected(activated.error());
  if (*activated)
    if (auto in_front = co_await wait_until_in_front(app, window, changes); !in_front) co_return in_front;

  // Read before the request, so that no fetch of the editor's can come before it.
  const std::uint64_t served_before_asking = clipboard->served_count();
  switch (paste_by_editor(app, window)) {
    case EditorPaste::Pasted:
      if (target.saved) rt::spawn(restore_after_fetch(clipboard, *target.saved, served_before_asking));
      co_return PasteOutcome{};
    case EditorPaste::SelectionGone:
      // The answer stays on both selections, for the user to paste.
      co_return shell::fail("could not paste: the selection is gone");
    case EditorPaste::Keystroke:
      break;
  }

  auto keys = [app, window, clipboard] { return send_paste_keys(app, window, *clipboard); };
  auto served_before = co_await on_main<std::uint64_t>(app, std::move(keys));
  // A paste that never went out is fetched by no one: then the selections go back at once.
  if (target.saved)
    rt::spawn(restore_after_fetch(clipboard, *target.saved,
                                  served_before.value_or(std::numeric_limits<std::uint64_t>::max())));
  if (!served_before) co_return std::unexpected(served_before.error());
  co_return PasteOutcome{};
}

// Where Shift+Insert pastes, the answer goes on both selections, which are saved first to be put
// back after the paste.
shell::Result<PasteTarget> offer_answer(shell::Clipboard& clipboard, std::string text,
                                        std::optional<shell::FrontWindow> window) {
  PasteTarget target{std::move(window), std::nullopt};
  const bool terminal = target.window && target.window->copy != CopyStyle::ControlKeys;
  if (terminal) target.saved = save_selections(clipboard);
  std::optional<std::string> primary = terminal ? std::optional(text) : std::nullopt;
  if (auto written = clipboard.write_text(std::move(text)); !written) return std::unexpected(written.error());
  if (primary)
    if (auto written = clipboard.write_primary(std::move(*primary)); !written) return std::unexpected(written.error());
  return target;
}

}  // namespace

rt::Task<CommandResult> replace_selection(App app, Invocation& call) {
  auto text = shell::take_arg_string(call, "text");
  if (!text) co_return answer_error(text.error());
  // The session's output ends up in the journal or ~/.xsession-errors: the user's writing stays out of
  // it, only its size is noted.
  log::info("rephreaesd text ({} bytes)", text->size());
  std::fflush(stdout);
  auto clipboard = app.facility<shell::Clipboard>();
  if (!clipboard) co_return shell::fail("the clipboard facility is not available");
  auto target = offer_answer(*clipboard, std::move(*text), previous_app_state(app).get());
  if (!target) co_return answer_error(target.error());
  auto pasted = co_await paste(app, std::move(*target), clipboard);
  if (!pasted) co_return answer_error(pasted.error());
  co_return answer_null();
}

CommandResult copy_result(const App& app, const Invocation& call) {
  auto html = shell::arg_string(call, "html");
  if (!html) return answer_error(html.error());
  auto text = shell::arg_string(call, "text");
  if (!text) return answer_error(text.error());
  auto clipboard = app.facility<shell::Clipboard>();
  if (!clipboard) return shell::fail("the clipboard facility is not available");
  if (auto written = clipboard->write_html(*html, *text); !written) return answer_error(written.error());
  return answer_null();
}

}  // namespace parlune
