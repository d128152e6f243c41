/*
 * Assembles the application: plugins, shared state, command dispatch, the setup step and
 * second-start handling. command_table pairs each command with the windows allowed to call it and
 * with how it runs: main_thread_command entries answer directly, and task_command entries return
 * tasks. assemble registers one instance of each state type with the builder, so app.state<T>()
 * finds it later. It also seeds the launch state with the options passed in.
 */
#include "startup.hpp"

#include <memory>

#include "app/autostart.hpp"
#include "app/locale.hpp"
#include "app/main_window.hpp"
#include "app/names.hpp"
#include "app/onboarding.hpp"
#include "app/update_offer.hpp"
#include "app/window_hides.hpp"
#include "parlune/shell/log.hpp"
#include "rephrase/accept.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/capture.hpp"
#include "rephrase/chords.hpp"
#include "rephrase/explain_language.hpp"
#include "rephrase/feedback.hpp"
#include "rephrase/focus.hpp"
#include "rephrase/generation.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/quick_shortcut.hpp"
#include "rephrase/rating.hpp"
#include "rephrase/regenerate.hpp"
#include "rephrase/request.hpp"
#include "rephrase/tone.hpp"
#include "rephrase/tutorial.hpp"
#include "rephrase/tutorial_picker.hpp"
#include "setup.hpp"

namespace parlune {

namespace {

// Starting Parlune again while it runs brings the running one's main window forward.
void on_second_start(const shell::App& app) {
  // A failed show is only logged; the second start is not refused.
  if (!show_main_window(app)) log::failure("failed to show the main window at a second start: there is none");
}

}  // namespace

// Each command serves the windows whose pages call it, and is refused to the others.
const CommandTable& command_table() {
  // Window sets that restrict commands; every_page admits all three windows.
  const Windows main{kMainWindow}, popup{kPopupWindow}, picker{kPickerWindow};
  const Windows every_page{kMainWindow, kPopupWindow, kPickerWindow};
  // Static, so the table is built on the first call and reused after. Entries such as
  // submit_rating and the update commands are tasks because their handlers return rt::Task.
  static const CommandTable table{{
      main_thread_command("get_locale", every_page, get_locale),
      main_thread_command("set_locale", main, set_locale),
      main_thread_command("get_tone", popup, get_tone),
      main_thread_command("regenerate", popup, regenerate),
      main_thread_command("apply_tone", popup, apply_tone),
      main_thread_command("copy_result", popup, copy_result),
      main_thread_command("open_feedback", popup, open_feedback),
      task_command("submit_rating", popup, submit_rating),
      main_thread_command("choose_action", picker, choose_action),
      main_thread_command("dismiss_picker", picker, dismiss_picker),
      task_command("submit_feedback", main, submit_feedback),
      main_thread_command("stop_generation", popup, stop_generation_command),
      main_thread_command("clear_auth_token", main, clear_auth_token_command),
      task_command("replace_selection", popup, replace_selection),
      main_thread_command("refresh_auth_token", main, refresh_auth_token_command),
      main_thread_command("get_quick_shortcut", main, get_quick_shortcut),
      main_thread_command("set_quick_shortcut", main, set_quick_shortcut),
      main_thread_command("shortcut_registered", main, shortcut_registered_command),
      main_thread_command("resolve_force_refresh", main, resolve_force_refresh_command),
      main_thread_command("confirm_explain_language", popup, confirm_explain_language),
      main_thread_command("should_show_dismiss_rating_prompt", popup, should_show_dismiss_rating_prompt_command),
      task_command("platform_info", main, platform_info),
      main_thread_command("finish_onboarding", main, finish_onboarding),
      main_thread_command("retry_register_shortcut", main, retry_register_shortcut),
      main_thread_command("open_accessibility_settings", main, open_accessibility_settings),
      task_command("set_autostart", main, set_autostart),
      task_command("autostart_enabled", main, autostart_enabled),
      main_thread_command("set_tutorial", main, set_tutorial),
      main_thread_command("tutorial_open_picker", main, tutorial_open_picker),
      main_thread_command("tutorial_accept", popup, tutorial_accept),
      task_command("check_for_update", main, check_for_update),
      task_command("install_update", main, install_update),
  }};
  return table;
}

void assemble(shell::Builder& builder, LaunchOptions options) {
  // The global shortcut plugin routes chord presses to on_global_shortcut.
  builder.plugin(shell::plugins::clipboard())
      .plugin(shell::plugins::opener())
      .plugin(shell::plugins::self_relaunch())
      .plugin(shell::plugins::permissions())
      .plugin(shell::plugins::login_item(shell::LoginItemSettings{"Parlune", {}}))
      .plugin(shell::plugins::global_shortcut(on_global_shortcut))
      .plugin(shell::plugins::editor_control())
      // The main page keeps the sign-in service's client token there, and nowhere else.
      .plugin(shell::plugins::credential_store());

  // The launch options are set on a shared LaunchState before it is handed to the builder.
  auto launch = std::make_shared<LaunchState>();
  launch->set(options);
  // State types read through app.state<T>() in these files, such as CurrentRequest, Tutorial,
  // RequestIds, CurrentGenerationTask, ChosenGeneration and ShortcutRegistered, are registered
  // here.
  builder.manage(std::move(launch))
      .manage(std::make_shared<PreviousApp>())
      .manage(std::make_shared<CaptureUnderWay>())
      .manage(std::make_shared<CurrentRequest>())
      .manage(std::make_shared<PendingPick>())
      .manage(std::make_shared<Tutorial>())
      .manage(std::make_shared<QuickRegistered>())
      .manage(std::make_shared<CurrentGenerationTask>())
      .manage(std::make_shared<ChosenGeneration>())
      .manage(std::make_shared<ShortcutRegistered>())
      .manage(std::make_shared<AuthToken>())
      .manage(std::make_shared<PendingRefreshes>())
      .manage(std::make_shared<UpdateState>())
      .manage(std::make_shared<LocaleChanges>())
      .manage(std::make_shared<RequestIds>())
      .manage(std::make_shared<RefreshIds>())
      .manage(std::make_shared<ActivationRegular>())
      .manage(std::make_shared<WindowHides>());

  // Every invocation is dispatched against command_table, which checks the calling window before
  // running the command.
  builder.invoke_handler(
      [](const shell::App& app, shell::Invocation& call) { return dispatch_command(command_table(), app, call); });
  builder.setup(setup);
  builder.on_second_start(on_second_start);
}

}  // namespace parlune
