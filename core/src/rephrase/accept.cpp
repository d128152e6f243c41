#include "rephrase/accept.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "rephrase/focus.hpp"

namespace parlune {

namespace {

using shell::Direction;
using shell::Key;

constexpr std::chrono::milliseconds kSettleAfterActivation{100};

shell::Result<void> send_paste(shell::InputSimulator& input) {
  if (auto pressed = input.key(Key::Primary, Direction::Press); !pressed) return pressed;
  if (auto clicked = input.key(Key::LetterV, Direction::Click); !clicked) return clicked;
  return input.key(Key::Primary, Direction::Release);
}

PasteOutcome paste(const App& app) {
  if (auto pid = previous_app_state(app).get()) {
    fmt::print(stdout, "pid {}\n", *pid);
    std::fflush(stdout);
    auto& front = app.front_app();
    if (front.is_running(*pid)) {
      (void)front.activate(*pid);
      // Give the application time to take focus before the keystroke reaches it.
      std::this_thread::sleep_for(kSettleAfterActivation);
    }
  }
  auto input = app.create_input_simulator();
  if (!input) return std::unexpected(input.error());
  return send_paste(**input);
}

}  // namespace

void paste_into_previous_app(const App& app, PasteReply reply) { (void)reply.blocking_send(paste(app)); }

rt::Task<CommandResult> replace_selection_with(App app, std::string text, MainHandOver hand_over) {
  fmt::print(stdout, "rephreaesd text {}\n", text);
  std::fflush(stdout);
  auto clipboard = app.facility<shell::Clipboard>();
  if (!clipboard) co_return shell::fail("the clipboard facility is not available");
  if (auto written = clipboard->write_text(text); !written) co_return answer_error(written.error());

  auto [reply, outcome] = rt::bounded<PasteOutcome>(1);
  auto handed = hand_over(app, [app, reply = std::move(reply)]() mutable {
    paste_into_previous_app(app, std::move(reply));
  });
  if (!handed) co_return answer_error(handed.error());
  auto pasted = co_await outcome.recv();
  if (!pasted) co_return shell::fail("paste task did not complete");
  if (!*pasted) co_return answer_error(pasted->error());
  co_return answer_null();
}

rt::Task<CommandResult> replace_selection(App app, const Invocation& call) {
  auto text = shell::arg_string(call, "text");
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
