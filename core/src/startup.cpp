#include "startup.hpp"

#include <memory>

#include "auth.hpp"
#include "focus.hpp"
#include "picker.hpp"
#include "quick_shortcut.hpp"
#include "setup.hpp"
#include "shortcut.hpp"
#include "tray.hpp"
#include "tutorial.hpp"
#include "update.hpp"

namespace parlune {

const CommandTable& command_table() {
  static const CommandTable table{{
      main_thread_command("get_locale", get_locale),
      main_thread_command("set_locale", set_locale),
  }};
  return table;
}

void assemble(shell::Builder& builder) {
  builder.plugin(shell::plugins::clipboard())
      .plugin(shell::plugins::opener())
      .plugin(shell::plugins::updater())
      .plugin(shell::plugins::permissions())
      .plugin(shell::plugins::login_item(shell::LoginItemSettings{"Parlune", {}}))
      .plugin(shell::plugins::global_shortcut(nullptr));

  builder.manage(std::make_shared<PreviousApp>())
      .manage(std::make_shared<CurrentRequest>())
      .manage(std::make_shared<PendingPick>())
      .manage(std::make_shared<Tutorial>())
      .manage(std::make_shared<QuickRegistered>())
      .manage(std::make_shared<CurrentGenerationTask>())
      .manage(std::make_shared<ShortcutRegistered>())
      .manage(std::make_shared<AuthToken>())
      .manage(std::make_shared<PendingRefreshes>())
      .manage(std::make_shared<UpdateState>());

  builder.invoke_handler(
      [](const shell::App& app, shell::Invocation& call) { return dispatch_command(command_table(), app, call); });
  builder.setup(setup);
}

}  // namespace parlune
