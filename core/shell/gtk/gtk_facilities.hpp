#pragma once
// The desktop facilities, one source file each in this folder. The back end's factories call these.
// Every function here runs on the main thread, after GTK has been initialised.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "parlune/shell/backend.hpp"
#include "trace.hpp"

namespace parlune::shell::gtk {

// With a timeline, the clipboard notes each change of its owner and each text read, and the input
// simulator each key it sends.
Result<std::shared_ptr<Clipboard>> make_clipboard(Trace* trace = nullptr);
Result<std::shared_ptr<Opener>> make_opener(std::vector<std::string> scope);
Result<std::shared_ptr<Permissions>> make_permissions();
Result<std::shared_ptr<LoginItem>> make_login_item(const LoginItemSettings& settings);
// `deliver` hands each press and release of a registered chord to the shell, on the main thread.
Result<std::shared_ptr<GlobalShortcut>> make_global_shortcut(std::function<void(Chord, ShortcutState)> deliver);
Result<std::shared_ptr<CredentialStore>> make_credential_store();
Result<std::shared_ptr<EditorControl>> make_editor_control();
Result<std::unique_ptr<InputSimulator>> make_input_simulator(Trace* trace = nullptr);
// Its own X connection, opened at its first request; the filter that hears of activations goes on GDK's.
Result<std::unique_ptr<FrontApp>> make_front_app();
// `on_menu_event` receives each click on a menu item, on the main thread.
Result<std::unique_ptr<TrayBackend>> make_tray(const TrayOptions& options, std::function<void(const MenuEvent&)> on_menu_event);
// Hides every status-bar item and removes its icon files, before the process is replaced.
void take_down_trays();

// The application's unique name on the session bus, held while this lives.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using InstanceName = std::unique_ptr<GApplication, ObjectUnref>;

// Claims `identifier` on the user's session bus. Claimed: `held` keeps the name, and `on_second_start`
// runs on the main thread at each later start. HandedOver: the instance that holds it was told of this
// start.
Result<InstanceClaim> claim_instance(const std::string& identifier, std::function<void()> on_second_start,
                                     InstanceName& held);

// The running program's file, read when the process started; and running it in place of this
// process after taking down the trays, the windows and the key grabs.
Result<std::string> running_executable();
Result<void> relaunch(const std::string& executable);

}  // namespace parlune::shell::gtk
