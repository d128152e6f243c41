#pragma once
// The desktop back end's own parts: the back end itself and its web-view windows. Private to this
// folder; everything here runs on the main thread unless it says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gtk_facilities.hpp"
#include "painted_reveal.hpp"
#include "parlune/shell/backend.hpp"
#include "trace.hpp"

namespace parlune::shell::gtk {

class GtkBackend;

// One top-level window holding one web view with its own content manager, so that every page call
// is known to come from this window.
class WebWindow final : public WindowBackend {
 public:
  static Result<std::unique_ptr<WebWindow>> create(GtkBackend& backend, const WindowOptions& options);
  ~WebWindow() override;

  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> set_focus() override;
  Result<void> set_position(LogicalPosition position) override;
  Result<void> set_always_on_top(bool on_top) override;
  Result<void> start_dragging() override;
  Result<bool> is_visible() override;
  Result<PhysicalPosition> outer_position() override;
  Result<PhysicalSize> outer_size() override;
  Result<double> scale_factor() override;
  Result<void> track_pointer(PointerHandler handler) override;
  Result<void> deliver_event(std::string_view event, std::string_view payload_json) override;

  const std::string& label() const { return options_.label; }
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* view() const { return view_; }
  PageHost& host() const;

  // The window that holds `view`, or null (for a view that is not ours or whose window is gone).
  static WebWindow* of_view(WebKitWebView* view);

 private:
  WebWindow(GtkBackend& backend, const WindowOptions& options);
  void build_window();
  Result<void> build_view();
  std::string start_url() const;
  void load_start_page();
  void watch_load();
  void stop_watching_load();
  static gboolean on_load_stalled(gpointer self);
  Result<void> require_window() const;
  void detach();
  void report_pointer(GdkEvent* event, bool left);
  void look_again_under_pointer();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_pointer_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self);
  static gboolean on_pointer_motion(GtkWidget*, GdkEventMotion* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self);
  void trace_page(WebKitUserContentManager* content);
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_trace_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_frames_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer self);

  GtkBackend& backend_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;  // null once the window has been destroyed
  WebKitWebView* view_ = nullptr;
  PointerHandler pointer_handler_;
  bool pointer_signals_connected_ = false;
  guint pressed_button_ = 0;  // the last button pressed on the view, for dragging
  guint32 pressed_time_ = GDK_CURRENT_TIME;
  std::unique_ptr<PaintedReveal> reveal_;  // for a window shown only once its page has painted
  int page_commits_ = 0;                   // loads of its page that began showing a document
  gint64 last_restart_us_ = 0;             // when the page was last loaded again after its web process ended
  guint load_watch_ = 0;                   // while the page loads: fires when its load stops coming along
  int stalled_loads_ = 0;                  // loads of the page given up since it last finished one
  bool load_failed_ = false;               // the load that finishes next failed
};

class GtkBackend final : public Backend, public std::enable_shared_from_this<GtkBackend> {
 public:
  explicit GtkBackend(std::unique_ptr<FrontApp> front_app);
  ~GtkBackend() override;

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
  Result<void> exec_self(const std::string& executable) override;
  Result<InstanceClaim> claim_instance(const std::string& identifier, std::function<void()> on_second_start) override;
  void note_emit(const EmitRecord& record) override;

  // Writes the timeline to `path` from now on.
  void trace_to(const std::string& path, std::optional<std::size_t> text_limit);
  // Null unless the timeline is written.
  Trace* trace() const { return trace_.get(); }

  void set_page_scripts(std::map<std::string, std::string> scripts) { page_scripts_ = std::move(scripts); }
  // The extra script for the pages of the window `label`, or null.
  const std::string* page_script(const std::string& label) const;

  PageHost& host() const { return *host_; }
  const std::optional<std::string>& dev_url() const { return dev_url_; }

  // The first view this back end made; later views share its web process.
  WebKitWebView* first_view() const { return first_view_; }
  void remember_view(WebKitWebView* view);

  void window_created(WebWindow& window);
  void window_gone(WebWindow& window);

 private:
  void apply_main_window_listing();
  Result<std::vector<Monitor>> read_monitors(GdkDisplay* display);
  void watch_monitors(GdkDisplay* display);
  static void forget_monitors(gpointer self);
  static GdkFilterReturn on_root_change(GdkXEvent* native, GdkEvent* event, gpointer self);

  PageHost* host_ = nullptr;
  std::optional<std::string> dev_url_;
  std::string main_label_;
  std::thread::id main_thread_;
  std::atomic<bool> ended_{false};
  std::atomic<int> pending_tasks_{0};
  bool exit_requested_ = false;
  int exit_code_ = 0;
  MainWindowListing listing_ = MainWindowListing::Listed;
  WebWindow* main_window_ = nullptr;
  WebKitWebView* first_view_ = nullptr;  // a weak pointer: GObject clears it when the view goes
  std::optional<std::vector<Monitor>> monitors_;  // until a change of the monitors or work areas
  bool watching_monitors_ = false;
  std::unique_ptr<Trace> trace_;
  std::unique_ptr<FrontApp> front_app_;
  std::map<std::string, std::string> page_scripts_;
  InstanceName instance_name_;
};

// Registers the application scheme with the default web context; once per process.
void register_page_scheme();

}  // namespace parlune::shell::gtk
