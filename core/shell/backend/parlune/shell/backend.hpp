#pragma once
// The seam between the shell and a platform. The gtk and the headless back ends implement this short
// list; everything else in the shell is shared. Only the shell and its back ends include this file.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/shell/app.hpp"

namespace parlune::shell {

// What a page asked for under the application scheme, decompressed.
struct ServedPage {
  std::string mime;
  std::string body;
  std::string content_security_policy;  // empty: none is sent
};

// The shell's side that a back end calls into. Every call arrives on the main thread.
class PageHost {
 public:
  virtual ~PageHost() = default;
  // A page's call: the raw message text, which the call's reading overwrites (it is read in place),
  // and the function that carries the one reply back.
  virtual void page_message(std::string_view window_label, std::span<char> message,
                            Responder::Reply reply) = 0;
  virtual void window_event(std::string_view window_label, WindowEvent& event) = 0;
  virtual void menu_event(const MenuEvent& event) = 0;
  virtual void shortcut_event(Chord chord, ShortcutState state) = 0;
  // A file of the pages that the window `window_label` loads, with that window's policy.
  virtual Result<ServedPage> serve_page(std::string_view window_label, std::string_view path) = 0;
  // Whether a page may navigate to this address (only the application's own pages may load).
  virtual bool navigation_allowed(std::string_view url) = 0;
};

// The scheme and origin under which the compiled-in pages are served.
inline constexpr std::string_view kPageScheme = "parlune";
inline constexpr std::string_view kPageOrigin = "parlune://localhost";

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_position(LogicalPosition position) = 0;
  virtual Result<void> set_always_on_top(bool on_top) = 0;
  virtual Result<void> start_dragging() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<double> scale_factor() = 0;
  virtual Result<void> track_pointer(PointerHandler handler) = 0;
  // Hands an event to the window's page.
  virtual Result<void> deliver_event(std::string_view event, std::string_view payload_json) = 0;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual Result<void> set_menu(const Menu& menu) = 0;
  virtual Result<void> set_icon(const Image& icon) = 0;
  virtual Result<void> set_icon_symbolic(bool symbolic) = 0;
  virtual Result<void> set_tooltip(const std::optional<std::string>& tooltip) = 0;
};

// One emission as the application asked for it (the headless back end keeps a log of these).
struct EmitRecord {
  std::string event;
  std::optional<std::string> target;  // a window label, or none for every page
  std::string payload;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once while the application is built, before any other call.
  virtual void attach(PageHost& host, const Context& context) = 0;

  virtual int run_loop(std::move_only_function<void()> on_start) = 0;
  virtual void exit_loop(int code) = 0;
  // Queues a task for the main thread; false once the loop has ended. Callable from any thread.
  virtual bool post(std::move_only_function<void()> task) = 0;
  virtual bool is_main_thread() const = 0;

  virtual Result<std::unique_ptr<WindowBackend>> create_window(const WindowOptions& options) = 0;
  virtual Result<std::vector<Monitor>> monitors() = 0;
  virtual Result<void> set_main_window_listing(MainWindowListing listing) = 0;
  virtual Result<std::unique_ptr<TrayBackend>> create_tray(const TrayOptions& options) = 0;

  virtual Result<std::shared_ptr<Clipboard>> make_clipboard() = 0;
  virtual Result<std::shared_ptr<Opener>> make_opener(std::vector<std::string> scope) = 0;
  virtual Result<std::shared_ptr<Permissions>> make_permissions() = 0;
  virtual Result<std::shared_ptr<LoginItem>> make_login_item(const LoginItemSettings& settings) = 0;
  virtual Result<std::shared_ptr<GlobalShortcut>> make_global_shortcut() = 0;
  virtual Result<std::shared_ptr<CredentialStore>> make_credential_store() = 0;
  virtual Result<std::shared_ptr<EditorControl>> make_editor_control() = 0;
  virtual Result<std::unique_ptr<InputSimulator>> create_input_simulator() = 0;
  virtual FrontApp& front_app() = 0;

  // The running program's file, and running it in place of this process (on the main thread, after
  // the shell has closed its windows and status-bar items); answers only when that failed.
  virtual Result<std::string> executable_path() = 0;
  virtual Result<void> exec_self(const std::string& executable) = 0;

  // Claims the application's one instance in the user's session under `identifier` (on the main
  // thread, before `attach`). Once claimed, `on_second_start` runs on the main thread at each later
  // start that hands over to this process.
  virtual Result<InstanceClaim> claim_instance(const std::string& identifier, std::function<void()> on_second_start) = 0;

  virtual void note_emit(const EmitRecord& /*record*/) {}
};

}  // namespace parlune::shell
