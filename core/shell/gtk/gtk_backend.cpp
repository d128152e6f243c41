// The desktop back end: the GTK main loop and its hand-over, windows, monitors, and the facilities,
// which live in their own files in this folder.

#include <malloc.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "glib_error.hpp"
#include "gtk_facilities.hpp"
#include "gtk_shell.hpp"
#include "parlune/shell/file_read.hpp"
#include "parlune/shell/gtk.hpp"
#include "x11_util.hpp"

namespace parlune::shell {

namespace {

// A certificate in PEM takes a few kilobytes.
constexpr std::size_t kCertificateLimit = 64 * 1024;

Result<void> accept_local_certificate(const std::string& path) {
  auto pem = read_file_start(path, kCertificateLimit + 1);
  if (!pem) return std::unexpected(pem.error());
  if (!*pem) return fail(fmt::format("reading the local certificate {}: no such file", path));
  if ((*pem)->size() > kCertificateLimit)
    return fail(fmt::format("reading the local certificate {}: larger than {} bytes", path, kCertificateLimit));
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem((*pem)->data(), static_cast<gssize>((*pem)->size()), &error);
  if (!certificate) return gtk::glib_error(fmt::format("reading the local certificate {}", path), error);
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), certificate, "127.0.0.1");
  g_object_unref(certificate);
  return {};
}

// The web processes inherit this environment. Most of the pages' code runs a few times while they
// start and then waits, so JavaScriptCore compiles only code that stays hot for longer than by
// default, and the pages keep less machine code while they wait in the tray. Ten times the default
// thresholds keep most of that gain without slowing the pages' start, which four times as much again
// does. A value the user set is kept.
void delay_page_script_compiling() {
  g_setenv("JSC_thresholdForJITAfterWarmUp", "5000", FALSE);
  g_setenv("JSC_thresholdForJITSoon", "1000", FALSE);
}

}  // namespace

Result<std::shared_ptr<Backend>> make_gtk_backend(GtkOptions options) {
  delay_page_script_compiling();
  // Global chords, synthetic keys, the front window and the pointer are X11 requests: on a Wayland
  // session GTK would pick Wayland, so it is held to X11, which XWayland provides there.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(fmt::format("an X11 session (X.Org or XWayland) is needed, and no X display could be opened: {}",
                            display && *display ? fmt::format("not at {}", display) : "DISPLAY is not set"));
  }
  if (options.local_certificate_path)
    if (auto accepted = accept_local_certificate(*options.local_certificate_path); !accepted)
      return std::unexpected(accepted.error());
  auto front_app = gtk::make_front_app();
  if (!front_app) return std::unexpected(front_app.error());
  auto backend = std::make_shared<gtk::GtkBackend>(std::move(*front_app));
  if (options.trace_path) backend->trace_to(*options.trace_path, options.trace_text_limit);
  backend->set_page_scripts(std::move(options.page_scripts));
  return std::static_pointer_cast<Backend>(backend);
}

namespace gtk {

namespace {

using Task = std::move_only_function<void()>;

struct PostedTask {
  Task task;
  std::atomic<int>* pending;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  if (posted->task) std::exchange(posted->task, nullptr)();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
  auto* posted = static_cast<PostedTask*>(data);
  posted->pending->fetch_sub(1);
  delete posted;
}

PhysicalRect physical(const GdkRectangle& r, int scale) {
  return PhysicalRect{{r.x * scale, r.y * scale},
                      {static_cast<std::uint32_t>(r.width * scale), static_cast<std::uint32_t>(r.height * scale)}};
}

}  // namespace

GtkBackend::GtkBackend(std::unique_ptr<FrontApp> front_app)
    : main_thread_(std::this_thread::get_id()), front_app_(std::move(front_app)) {}

GtkBackend::~GtkBackend() {
  if (first_view_) g_object_remove_weak_pointer(G_OBJECT(first_view_), reinterpret_cast<gpointer*>(&first_view_));
  if (watching_monitors_) {
    GdkDisplay* display = gdk_display_get_default();
    g_signal_handlers_disconnect_by_data(display, this);
    g_signal_handlers_disconnect_by_data(gdk_display_get_default_screen(display), this);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      g_signal_handlers_disconnect_by_data(gdk_display_get_monitor(display, i), this);
    gdk_window_remove_filter(nullptr, &GtkBackend::on_root_change, this);
  }
}

void GtkBackend::attach(PageHost& host, const Context& context) {
  host_ = &host;
  dev_url_ = context.dev_url;
  main_label_ = context.main_window.label;
  register_page_scheme();
}

void GtkBackend::trace_to(const std::string& path, std::optional<std::size_t> text_limit) {
  trace_ = Trace::open(path, text_limit);
}

const std::string* GtkBackend::page_script(const std::string& label) const {
  auto found = page_scripts_.find(label);
  return found == page_scripts_.end() ? nullptr : &found->second;
}

void GtkBackend::note_emit(const EmitRecord& record) {
  if (trace_)
    trace_->line("emit", record.target.value_or(""), fmt::format("{} {}", record.event, trace_->shown(record.payload)));
}

namespace {

// With a timeline, a tick every millisecond notes each gap of the main loop of at least kStall as a
// "stall" line (its length in ms): a measurement sees how long the loop was held up, and by what.
constexpr auto kStall = std::chrono::milliseconds(3);

void watch_for_stalls(gtk::Trace* trace) {
  struct Watch {
    gtk::Trace* trace;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  };
  g_timeout_add_full(
      G_PRIORITY_HIGH, 1,
      [](gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        const auto now = std::chrono::steady_clock::now();
        if (now - watch->last >= kStall)
          watch->trace->line("stall", "",
                             fmt::format("{:.1f}", std::chrono::duration<double, std::milli>(now - watch->last).count()));
        watch->last = now;
        return G_SOURCE_CONTINUE;
      },
      new Watch{trace}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

// Starting leaves megabytes free inside the allocator's heaps (the pages' set-up, decoded images),
// which glibc keeps dirty for good, as it gives back only the free memory at a heap's end. Once the
// pages have loaded and the process waits in the tray, it is given back to the system, once.
constexpr guint kStartUpSeconds = 10;

void give_back_start_up_memory() {
  g_timeout_add_seconds(
      kStartUpSeconds,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

int GtkBackend::run_loop(std::move_only_function<void()> on_start) {
  main_thread_ = std::this_thread::get_id();
  give_back_start_up_memory();
  post([this, on_start = std::move(on_start)]() mutable {
    on_start();
    if (trace_) trace_->line("started", "");
  });
  if (trace_) watch_for_stalls(trace_.get());
  if (!exit_requested_) gtk_main();
  ended_ = true;
  // Tasks queued before the end still run, so that their closures (and the page replies they
  // hold) are released here rather than left in the main context.
  while (pending_tasks_.load() > 0 && g_main_context_iteration(nullptr, FALSE)) {
  }
  return exit_code_;
}

void GtkBackend::exit_loop(int code) {
  if (exit_requested_) return;
  exit_requested_ = true;
  exit_code_ = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

bool GtkBackend::post(std::move_only_function<void()> task) {
  if (ended_) return false;
  pending_tasks_.fetch_add(1);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task), &pending_tasks_}, free_posted);
  return true;
}

bool GtkBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Result<std::unique_ptr<WindowBackend>> GtkBackend::create_window(const WindowOptions& options) {
  auto window = WebWindow::create(*this, options);
  if (!window) return std::unexpected(window.error());
  return std::unique_ptr<WindowBackend>(std::move(*window));
}

void GtkBackend::remember_view(WebKitWebView* view) {
  if (first_view_) return;
  first_view_ = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&first_view_));
}

void GtkBackend::window_created(WebWindow& window) {
  if (window.label() != main_label_) return;
  main_window_ = &window;
  apply_main_window_listing();
}

void GtkBackend::window_gone(WebWindow& window) {
  if (main_window_ == &window) main_window_ = nullptr;
}

namespace {

// Root properties that change with the focus and the stacking of windows, never with a work area.
bool leaves_work_areas(Display* display, Atom property) {
  for (const char* name : {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST", "_NET_CLIENT_LIST_STACKING"})
    if (property == x11::atom(display, name)) return true;
  return false;
}

}  // namespace

// Read from the server once and kept until a monitor or a root property that may hold a work area
// changes: a window is placed at each chord, and each reading is several round trips.
Result<std::vector<Monitor>> GtkBackend::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return fail("no display is open");
  if (!monitors_) {
    // Watched first: the server takes the requests in order, so no change after the reading is missed.
    watch_monitors(display);
    auto read = read_monitors(display);
    if (!read) return read;
    monitors_ = std::move(*read);
  }
  return *monitors_;
}

void GtkBackend::forget_monitors(gpointer self) { static_cast<GtkBackend*>(self)->monitors_.reset(); }

void GtkBackend::watch_monitors(GdkDisplay* display) {
  if (watching_monitors_) return;
  watching_monitors_ = true;
  auto forget = &GtkBackend::forget_monitors;
  for (const char* signal : {"monitor-added", "monitor-removed"})
    g_signal_connect_swapped(display, signal, G_CALLBACK(forget), this);
  GdkScreen* screen = gdk_display_get_default_screen(display);
  for (const char* signal : {"monitors-changed", "size-changed"})
    g_signal_connect_swapped(screen, signal, G_CALLBACK(forget), this);
  x11::watch_root_properties();
  gdk_window_add_filter(nullptr, &GtkBackend::on_root_change, this);
}

GdkFilterReturn GtkBackend::on_root_change(GdkXEvent* native, GdkEvent*, gpointer self) {
  const auto* event = static_cast<XEvent*>(native);
  if (event->type == PropertyNotify && event->xproperty.window == DefaultRootWindow(event->xany.display) &&
      !leaves_work_areas(event->xany.display, event->xproperty.atom))
    static_cast<GtkBackend*>(self)->monitors_.reset();
  return GDK_FILTER_CONTINUE;
}

Result<std::vector<Monitor>> GtkBackend::read_monitors(GdkDisplay* display) {
  std::vector<Monitor> monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    // A scale set in the desktop's settings changes the monitor alone: no monitor or root property does.
    g_signal_handlers_disconnect_by_func(monitor, reinterpret_cast<gpointer>(&GtkBackend::forget_monitors), this);
    g_signal_connect_swapped(monitor, "notify::scale-factor", G_CALLBACK(&GtkBackend::forget_monitors), this);
    GdkRectangle geometry;
    GdkRectangle work_area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    monitors.push_back(Monitor{model && *model ? model : fmt::format("monitor-{}", i), physical(geometry, scale),
                               physical(work_area, scale), double(scale), gdk_monitor_is_primary(monitor) != FALSE});
  }
  if (monitors.empty()) return fail("the display reports no monitor");
  return monitors;
}

Result<void> GtkBackend::set_main_window_listing(MainWindowListing listing) {
  listing_ = listing;
  apply_main_window_listing();
  return {};
}

// An unlisted main window is kept out of the taskbar (and out of the switchers that follow the hint).
void GtkBackend::apply_main_window_listing() {
  if (!main_window_ || !main_window_->gtk_window()) return;
  gtk_window_set_skip_taskbar_hint(main_window_->gtk_window(), listing_ == MainWindowListing::Unlisted);
}

Result<std::unique_ptr<TrayBackend>> GtkBackend::create_tray(const TrayOptions& options) {
  PageHost* host = host_;
  return make_tray(options, [host](const MenuEvent& event) { host->menu_event(event); });
}

Result<std::shared_ptr<Clipboard>> GtkBackend::make_clipboard() { return gtk::make_clipboard(trace_.get()); }

Result<std::shared_ptr<Opener>> GtkBackend::make_opener(std::vector<std::string> scope) {
  return gtk::make_opener(std::move(scope));
}

Result<std::shared_ptr<Permissions>> GtkBackend::make_permissions() { return gtk::make_permissions(); }

Result<std::shared_ptr<LoginItem>> GtkBackend::make_login_item(const LoginItemSettings& settings) {
  return gtk::make_login_item(settings);
}

Result<std::shared_ptr<GlobalShortcut>> GtkBackend::make_global_shortcut() {
  PageHost* host = host_;
  Trace* trace = trace_.get();
  return gtk::make_global_shortcut([host, trace](Chord chord, ShortcutState state) {
    if (trace && state == ShortcutState::Pressed) trace->line("chord", "", "pressed");
    host->shortcut_event(chord, state);
  });
}

Result<std::shared_ptr<CredentialStore>> GtkBackend::make_credential_store() { return gtk::make_credential_store(); }

Result<std::shared_ptr<EditorControl>> GtkBackend::make_editor_control() { return gtk::make_editor_control(); }

Result<std::unique_ptr<InputSimulator>> GtkBackend::create_input_simulator() { return make_input_simulator(trace_.get()); }

Result<std::string> GtkBackend::executable_path() { return running_executable(); }

Result<void> GtkBackend::exec_self(const std::string& executable) { return relaunch(executable); }

Result<InstanceClaim> GtkBackend::claim_instance(const std::string& identifier, std::function<void()> on_second_start) {
  Trace* trace = trace_.get();
  return gtk::claim_instance(
      identifier,
      [trace, on_second_start = std::move(on_second_start)] {
        if (trace) trace->line("second-start", "");
        on_second_start();
      },
      instance_name_);
}

FrontApp& GtkBackend::front_app() { return *front_app_; }

}  // namespace gtk
}  // namespace parlune::shell
