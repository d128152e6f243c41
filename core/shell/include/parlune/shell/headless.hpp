#pragma once
// The in-memory back end: windows with geometry and visibility, a scripted clipboard, a recording
// input simulator, a scripted front application, monitors with work areas, a tray that records its
// menus, and a log of every emission. The whole core runs on it without a display.
//
// The main thread is the thread that runs `run_loop`, or before that the thread that made the back
// end; `pump` runs queued main-thread work on it when no loop runs.

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "parlune/shell/backend.hpp"

namespace parlune::shell {

struct HeadlessWindowState {
  WindowOptions options;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool always_on_top = false;
  LogicalPosition position;
  int show_calls = 0;
  int unminimize_calls = 0;
  int focus_calls = 0;
  int drag_calls = 0;
  std::vector<std::pair<std::string, std::string>> delivered;  // event name, payload text
};

struct HeadlessTrayState {
  TrayOptions options;
  std::vector<Menu> menus;  // every menu set, the first one from creation
};

// A page call's answer as the page receives it.
struct PageAnswer {
  bool ok = false;
  Json value;         // the value when ok
  std::string error;  // the error text otherwise
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // ---- Backend ----
  void attach(PageHost& host, const Context& context) override;
  int run_loop(std::move_only_function<void()> on_start) override;
  void exit_loop(int code) override;
  bool post(std::move_only_function<void()> task) override;
  bool is_main_thread() const override;
  Result<std::unique_ptr<WindowBackend>> create_window(const WindowOptions& options) override;
  Result<std::vector<Monitor>> monitors() override;
  Result<void> set_main_window_listing(MainWindowListing listing) override;
  Result<std::unique_ptr<TrayBackend>> create_tray(const TrayOptions& options) override;
  Result<std::shared_ptr<Clipboard>> make_clipboard() override;
  Result<std::shared_ptr<Opener>> make_opener(std::vector<std::string> scope) override;
  Result<std::shared_ptr<Permissions>> make_permissions() override;
  Result<std::shared_ptr<LoginItem>> make_login_item(const LoginItemSettings& settings) override;
  Result<std::shared_ptr<GlobalShortcut>> make_global_shortcut() override;
  Result<std::shared_ptr<CredentialStore>> make_credential_store() override;
  Result<std::shared_ptr<EditorControl>> make_editor_control() override;
  Result<std::unique_ptr<InputSimulator>> create_input_simulator() override;
  FrontApp& front_app() override;
  Result<std::string> executable_path() override;
  // Records the relaunch and hides the windows, in place of replacing the process.
  Result<void> exec_self(const std::string& executable) override;
  // Hands over when the script says another instance runs; otherwise claims, and a test can then
  // start a second instance (`start_second_instance`).
  Result<InstanceClaim> claim_instance(const std::string& identifier, std::function<void()> on_second_start) override;
  void note_emit(const EmitRecord& record) override;

  // ---- driving it from a test ----
  // Runs queued main-thread work until the queue is empty (call on the main thread, without a loop).
  void pump();
  // Runs `task` on the main thread and waits for it.
  void on_main_and_wait(std::move_only_function<void()> task);

  // A page of window `label` calls `command` with a JSON object of arguments (given as text) or a
  // raw byte body; waits for the answer, pumping when no loop runs.
  PageAnswer call(std::string_view label, std::string_view command, std::string_view args_json = "{}");
  PageAnswer call_bytes(std::string_view label, std::string_view command, const Bytes& body);
  PageAnswer post_raw(std::string_view label, std::string message);
  // The web view of `label` asks for a file of the application scheme, as it does for its pages.
  Result<ServedPage> load_page(std::string_view label, std::string_view path);
  // The page of `label` subscribes to an event, as its bridge does.
  void listen(std::string_view label, std::string_view event);

  void request_close(std::string_view label);
  // The page of `label` is loaded anew, as after its web process ended.
  void load_page_again(std::string_view label);
  void click_menu_item(std::string_view id);
  // The pointer enters or moves over (a position) or leaves (none) the web view of `label`.
  void move_pointer(std::string_view label, std::optional<LogicalPosition> position);
  void press_chord(Chord chord, ShortcutState state);
  // Another window comes to the front (none: no window is known to be), as the user or a window
  // manager would bring it; the front application's listener hears of it.
  void bring_to_front(std::optional<FrontWindow> window);
  // Another start of the application hands over to this one, which has claimed its instance; waits
  // until this instance has heard of it.
  void start_second_instance();

  std::vector<EmitRecord> emitted() const;
  std::optional<HeadlessWindowState> window_state(std::string_view label) const;
  std::optional<HeadlessTrayState> tray_state(std::string_view id) const;
  std::vector<MainWindowListing> listings_set() const;

  void set_monitors(std::vector<Monitor> monitors);
  void fail_window_creation(std::string label, std::string message);
  void fail_tray_creation(std::string message);

  // Scripted facilities.
  struct ClipboardScript {
    std::optional<std::string> text;
    std::optional<std::string> html;
    std::map<std::string, std::string> other_formats;  // by target, beside text and HTML: "image/png"...
    std::uint64_t change_count = 0;
    std::optional<std::string> read_error;  // an owner that does not answer: reads and saves fail
    std::optional<std::string> write_error;
    std::optional<std::string> primary;
    // The window whose program owns the primary selection; none: another program, or this one (a
    // write of ours takes it).
    std::optional<std::uint64_t> primary_owner;
    std::uint64_t served_count = 0;  // a test bumps it where another application fetched our text
  };
  struct InputScript {
    bool creation_fails = false;
    std::string creation_error = "not trusted for accessibility";
    std::uint32_t modifiers = 0;
    std::uint64_t modifier_reads = 0;  // how often `modifiers` was read
    LogicalPosition pointer;
    std::vector<std::pair<Key, Direction>> keys;  // every key sent, in order
  };
  struct FrontScript {
    std::optional<FrontWindow> front;
    std::set<std::uint64_t> open;  // the windows that exist
    std::vector<std::uint64_t> activated;
    // A window manager that takes its time: an activation is only asked for, and the window comes
    // to the front when a test brings it there.
    bool activation_deferred = false;
  };
  struct EditorScript {
    // The mode of each window's program that takes requests, by window id; any other takes none.
    std::map<std::uint64_t, EditingMode> modes;
    std::optional<std::string> error;   // an editor that does not answer: every request fails with it
    std::vector<std::uint64_t> pasted;  // the window of each paste the editor made itself, in order
  };
  struct SystemScript {
    bool accessibility_trusted = true;
    bool accessibility_can_change = true;  // false: the permission is fixed, as on X11
    bool login_item_enabled = false;
    std::optional<std::string> login_item_error;
    std::set<std::uint32_t> chords_held_elsewhere;  // chord ids another client holds
    std::set<std::uint32_t> chords_registered;
    std::vector<std::string> opened_urls;
    std::optional<std::string> opener_error;
    std::map<std::string, std::string> secrets;
    // The program's file as the updater sees it; set before the application is built. The default
    // names no file, so that an update installed by mistake replaces nothing.
    std::string executable = "/nonexistent/parlune-headless";
    std::optional<std::string> relaunch_error;
    std::vector<std::string> relaunched;  // the file of each relaunch, in order
    std::optional<std::string> credentials_error;  // every credential-store call fails with it
    bool instance_running = false;  // another instance of the application holds its name
    std::vector<std::string> handed_over;  // the identifier of each start handed over to that instance
  };
  // Reads or changes a script under its lock.
  template <class F>
  auto with_clipboard(F&& f) {
    std::lock_guard lock(mutex_);
    return f(clipboard_);
  }
  template <class F>
  auto with_input(F&& f) {
    std::lock_guard lock(mutex_);
    return f(input_);
  }
  template <class F>
  auto with_front(F&& f) {
    std::lock_guard lock(mutex_);
    return f(front_);
  }
  template <class F>
  auto with_editor(F&& f) {
    std::lock_guard lock(mutex_);
    return f(editor_);
  }
  template <class F>
  auto with_system(F&& f) {
    std::lock_guard lock(mutex_);
    return f(system_);
  }

 private:
  class Window;
  class Tray;
  class Facilities;

  PageAnswer wait_for(std::future<std::string> answer);
  bool loop_running() const;

  PageHost* host_ = nullptr;

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_ready_;
  std::deque<std::move_only_function<void()>> queue_;
  std::thread::id main_thread_;
  bool running_ = false;
  bool ended_ = false;
  std::optional<int> exit_code_;

  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, HeadlessWindowState, std::less<>> windows_;
  std::map<std::string, HeadlessTrayState, std::less<>> trays_;
  std::map<std::string, std::string, std::less<>> window_failures_;
  std::map<std::string, PointerHandler, std::less<>> pointer_handlers_;
  std::optional<std::string> tray_failure_;
  std::vector<Monitor> monitors_;
  std::vector<MainWindowListing> listings_;
  std::vector<EmitRecord> emitted_;
  ClipboardScript clipboard_;
  InputScript input_;
  FrontScript front_;
  EditorScript editor_;
  SystemScript system_;
  std::shared_ptr<Facilities> facilities_;
  std::function<void()> second_start_;
};

}  // namespace parlune::shell
