#pragma once
// The command dispatcher: every page call of an application command arrives here, is recognised by
// its exact name, is refused unless it comes from a window whose page calls it, and runs at once on
// the main thread or as a detached task on the run-time.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/shell/app.hpp"
#include "support/runtime.hpp"

namespace parlune {

using shell::App;
using shell::Invocation;

// A command's answer: the JSON text of its value, or an error whose message the page receives.
using CommandResult = shell::Result<std::string>;

CommandResult answer_null();
CommandResult answer_bool(bool value);
CommandResult answer_string(std::string_view value);
CommandResult answer_error(shell::Error error);

enum class Runs { MainThread, Task };

// The labels of the windows whose pages call a command.
using Windows = std::vector<std::string_view>;

struct Command {
  using MainBody = std::function<CommandResult(const App&, const Invocation&)>;
  // A task may take its arguments out of the call, which it owns for as long as it runs.
  using TaskBody = std::function<rt::Task<CommandResult>(App, Invocation&)>;

  std::string_view name;
  Windows windows;
  Runs runs;
  MainBody main_body;
  TaskBody task_body;

  bool allows(std::string_view window_label) const;
};

Command main_thread_command(std::string_view name, Windows windows, Command::MainBody body);
Command task_command(std::string_view name, Windows windows, Command::TaskBody body);

class CommandTable {
 public:
  explicit CommandTable(std::vector<Command> commands) : commands_(std::move(commands)) {}

  const Command* find(std::string_view name) const;
  const std::vector<Command>& commands() const { return commands_; }

 private:
  std::vector<Command> commands_;
};

// Answers the call and returns true for a name in the table (a task command answers later, from its
// task; a call from a window the command does not serve is refused with the shell's "not allowed"
// error); returns false for any other name, without answering or running anything.
bool dispatch_command(const CommandTable& table, const App& app, Invocation& call);

}  // namespace parlune
