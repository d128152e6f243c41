#include "rephrase/accept.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "rephrase/focus.hpp"
#include "rephrase/selections.hpp"

namespace parlune {

namespace {

using shell::Direction;
using shell::Key;

constexpr std::chrono::milliseconds kSettleAfterActivation{100};
// How long a terminal may take to fetch the pasted text before the selections are put back anyway.
constexpr std::chrono::milliseconds kTerminalFetchLimit{2000};
constexpr std::chrono::milliseconds kTerminalFetchPoll{10};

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

// The terminal asks this process for the text, which is answered from the main loop; so the user's
// selections go back only once it was fetched (or after a limit), on the async runtime.
rt::Task<void> restore_after_fetch(std::shared_ptr<shell::Clipboard> clipboard, SavedSelections saved,
                                   std::uint64_t served_before) {
  const auto start = std::chrono::steady_clock::now();
  while (clipboard->served_count() == served_before && std::chrono::steady_clock::now() - start < kTerminalFetchLimit)
    co_await rt::sleep(kTerminalFetchPoll);
  restore_clipboard(*clipboard, saved.clipboard);
  restore_primary(*clipboard, saved.primary);
}

PasteOutcome paste(const App& app, const PasteTarget& target) {
  if (!target.window) return shell::fail("no window was in front when the text was taken");
  const shell::FrontWindow& window = *target.window;
  if (window.pid) {
    fmt::print(stdout, "pid {}\n", *window.pid);
    std::fflush(stdout);
  }
  if (auto activated = app.front_app().activate(window); !activated)
    return shell::fail(fmt::format("could not paste: {}", activated.error().message));
  // Give the application time to take focus before the keystroke reaches it.
  std::this_thread::sleep_for(kSettleAfterActivation);
  auto input = app.create_input_simulator();
  if (!input) return std::unexpected(input.error());
  if (!window.terminal) return send_paste(**input);

  auto clipboard = app.facility<shell::Clipboard>();
  // Read on the main thread before the keystroke, so no fetch of the terminal's can come before it.
  const std::uint64_t served_before = clipboard->served_count();
  auto pasted = send_terminal_paste(**input);
  if (target.saved) rt::spawn(restore_after_fetch(std::move(clipboard), *target.saved, served_before));
  return pasted;
}

// A terminal gets the answer on both selections, which are saved first to be put back after the paste.
shell::Result<PasteTarget> offer_answer(shell::Clipboard& clipboard, std::string text,
                                        std::optional<shell::FrontWindow> window) {
  PasteTarget target{std::move(window), std::nullopt};
  const bool terminal = target.window && target.window->terminal;
  if (terminal) target.saved = save_selections(clipboard);
  std::optional<std::string> primary = terminal ? std::optional(text) : std::nullopt;
  if (auto written = clipboard.write_text(std::move(text)); !written) return std::unexpected(written.error());
  if (primary)
    if (auto written = clipboard.write_primary(std::move(*primary)); !written) return std::unexpected(written.error());
  return target;
}

}  // namespace

void paste_into_previous_app(const App& app, const PasteTarget& target, PasteReply reply) {
  (void)reply.blocking_send(paste(app, target));
}

rt::Task<CommandResult> replace_selection_with(App app, std::string text, MainHandOver hand_over) {
  // Written as it stands, not formatted into a buffer first: the text may run to megabytes.
  std::fputs("rephreaesd text ", stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  auto clipboard = app.facility<shell::Clipboard>();
  if (!clipboard) co_return shell::fail("the clipboard facility is not available");
  auto target = offer_answer(*clipboard, std::move(text), previous_app_state(app).get());
  if (!target) co_return answer_error(target.error());

  auto [reply, outcome] = rt::bounded<PasteOutcome>(1);
  auto handed = hand_over(app, [app, target = std::move(*target), reply = std::move(reply)]() mutable {
    paste_into_previous_app(app, target, std::move(reply));
  });
  if (!handed) co_return answer_error(handed.error());
  auto pasted = co_await outcome.recv();
  if (!pasted) co_return shell::fail("paste task did not complete");
  if (!*pasted) co_return answer_error(pasted->error());
  co_return answer_null();
}

rt::Task<CommandResult> replace_selection(App app, Invocation& call) {
  auto text = shell::take_arg_string(call, "text");
  if (!text) co_return answer_error(text.error());
  co_return co_await replace_selection_with(
      std::move(app), std::move(*text),
      [](const App& on, std::move_only_function<void()> task) { return on.run_on_main(std::move(task)); });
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
