/*
 * Turns command results into page answers and routes page calls. dispatch_command looks the name
 * up in the table and refuses a call from a window outside the command's list. It then either runs
 * the main-thread body at once and answers, or moves the call into a spawned task that answers
 * when its body completes. A success resolves with JSON text, and an error rejects with its
 * message.
 */
#include "app/commands.hpp"

#include <algorithm>

#include "support/json_writer.hpp"

namespace parlune {

// Every answer is already JSON text; answer_string goes through json_quote, so no command builds
// JSON by hand.
CommandResult answer_null() { return std::string("null"); }
CommandResult answer_bool(bool value) { return std::string(value ? "true" : "false"); }
CommandResult answer_string(std::string_view value) { return json_quote(value); }
CommandResult answer_error(shell::Error error) { return std::unexpected(std::move(error)); }

Command main_thread_command(std::string_view name, Windows windows, Command::MainBody body) {
  return Command{name, std::move(windows), Runs::MainThread, std::move(body), nullptr};
}

Command task_command(std::string_view name, Windows windows, Command::TaskBody body) {
  return Command{name, std::move(windows), Runs::Task, nullptr, std::move(body)};
}

bool Command::allows(std::string_view window_label) const {
  return std::ranges::find(windows, window_label) != windows.end();
}

const Command* CommandTable::find(std::string_view name) const {
  // Names match byte for byte: no case folding, no trimming.
  for (const auto& command : commands_)
    if (command.name == name) return &command;
  return nullptr;
}

namespace {

void answer(shell::Responder& responder, const CommandResult& result) {
  if (result)
    responder.resolve_json(*result);
  else
    responder.reject(result.error().message);
}

// Takes the call by value so that the task owns it, responder included, until the body's result
// has been answered.
rt::Task<void> run_task(App app, Invocation call, Command::TaskBody body) {
  CommandResult result = co_await body(app, call);
  answer(call.responder, result);
}

}  // namespace

bool dispatch_command(const CommandTable& table, const App& app, Invocation& call) {
  const Command* command = table.find(call.command);
  if (!command) return false;
  if (!command->allows(call.window_label)) {
    call.responder.reject(shell::not_allowed(call.command, call.window_label).message);
    return true;
  }
  if (command->runs == Runs::MainThread) {
    answer(call.responder, command->main_body(app, call));
    return true;
  }
  // Detached: nothing keeps the handle, so nothing can cancel the task; it answers when it is done.
  rt::spawn(run_task(app, std::move(call), command->task_body));
  return true;
}

}  // namespace parlune
