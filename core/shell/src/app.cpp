/*
 * Implements the application handle and its builder over one shared core. `Builder` fills the
 * core's states, handlers and plugins. `build` then attaches the back end, runs each plugin's init
 * in order and creates the main window on the main thread. `App` handles are cheap copies that
 * point at that core. Calls that touch windows, trays or monitors move to the main thread through
 * `on_main` or `query_on_main`, while lookups only take the core's mutex. Back-end events enter
 * through the `PageHost` overrides, which forward them to listening pages and to registered
 * handlers.
 */
#include "parlune/shell/app.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app_core.hpp"
#include "parlune/shell/log.hpp"
#include "parlune/shell/pages.hpp"

namespace parlune::shell {

namespace detail {

// Lets code in this file reach the private core behind an `App`, as the plugin initialisers below
// do. It dereferences without a check, so the handle must hold a core.
AppCore& core_of(const App& app) { return *app.core_; }

// Takes the record's own mutex because the listened set is shared across threads. The set's
// transparent comparator lets a string_view be looked up without building a string.
bool WindowRecord::listens(std::string_view event) {
  std::lock_guard lock(mutex);
  return listened_events.contains(event);
}

// On the main thread the task has run by the time this returns. Elsewhere it is only queued, so
// success then means queued, not run. A refused post is the only failure.
Result<void> AppCore::on_main(std::move_only_function<void()> task) {
  if (backend->is_main_thread()) {
    task();
    return {};
  }
  if (!backend->post(std::move(task))) return fail("the event loop is not running");
  return {};
}

// The label is copied into a std::string because the windows map has no transparent lookup.
// Returning a shared pointer keeps the record alive for the caller after the lock is released.
std::shared_ptr<WindowRecord> AppCore::find_window(std::string_view label) {
  std::lock_guard lock(mutex);
  auto found = windows.find(std::string(label));
  return found == windows.end() ? nullptr : found->second;
}

// Copies the records under the lock so callers can iterate without holding it. Windows added
// afterwards are not in the copy.
std::vector<std::shared_ptr<WindowRecord>> AppCore::all_windows() {
  std::lock_guard lock(mutex);
  std::vector<std::shared_ptr<WindowRecord>> all;
  for (auto& [label, record] : windows) all.push_back(record);
  return all;
}

// Refuses a label already in the map before asking the back end, so no back-end window is made for
// it. The record is inserted only after the back end succeeds. Callers reach this through
// query_on_main.
Result<std::shared_ptr<WindowRecord>> AppCore::create_window_now(const WindowOptions& options) {
  if (find_window(options.label)) return fail(fmt::format("a window labelled `{}` already exists", options.label));
  auto made = backend->create_window(options);
  if (!made) return std::unexpected(made.error());
  auto record = std::make_shared<WindowRecord>();
  record->label = options.label;
  record->backend = std::move(*made);
  std::lock_guard lock(mutex);
  windows.emplace(options.label, record);
  return record;
}

Result<void> AppCore::emit(std::optional<std::string_view> target, std::string_view event,
                           std::string payload) {
  // Every emit is noted with the back end before receivers are chosen, even one that no window
  // ends up hearing.
  backend->note_emit(EmitRecord{std::string(event), target ? std::optional<std::string>(*target) : std::nullopt,
                                payload});
  std::vector<std::shared_ptr<WindowRecord>> receivers;
  // An unknown target label leaves the receiver list empty. The emit still succeeds and nobody
  // hears it.
  if (target) {
    if (auto record = find_window(*target)) receivers.push_back(std::move(record));
  } else {
    receivers = all_windows();
  }
  // Receivers are fixed now, on the calling thread, and delivery runs later on the main thread,
  // where window back ends are used. A window whose page does not listen for the name is skipped.
  // A failed delivery is only logged, so the returned result says just whether the task could be
  // scheduled.
  return on_main([receivers = std::move(receivers), event = std::string(event),
                  payload = std::move(payload)] {
    for (const auto& record : receivers) {
      if (!record->listens(event)) continue;
      if (auto delivered = record->backend->deliver_event(event, payload); !delivered)
        log::failure("failed to deliver {} to {}: {}", event, record->label, delivered.error().message);
    }
  });
}

void AppCore::window_event(std::string_view window_label, WindowEvent& event) {
  auto record = find_window(window_label);
  // Events for a label with no record are dropped, handler included.
  if (!record) return;
  // The window's own page hears of its focus changes and close requests.
  switch (event.kind()) {
    // Payloads are JSON text, here `true`, `false` and `null`. Emit failures are discarded because
    // this event path has no caller to report them to.
    case WindowEventKind::Focused: (void)emit(window_label, "shell://focus", "true"); break;
    case WindowEventKind::Unfocused: (void)emit(window_label, "shell://focus", "false"); break;
    case WindowEventKind::CloseRequested: (void)emit(window_label, "shell://close-requested", "null"); break;
    // A page reload or hide reaches only the handler, with no page event.
    case WindowEventKind::PageLoadedAgain:
    case WindowEventKind::Hidden: break;
  }
  // The handler is copied under the record's lock and called after the lock is released, so it
  // runs without holding that mutex and may take it itself.
  WindowEventHandler handler;
  {
    std::lock_guard lock(record->mutex);
    handler = record->event_handler;
  }
  if (handler) handler(handle(), event);
}

void AppCore::menu_event(const MenuEvent& event) {
  // Same pattern as window events: copy under the core's mutex, call outside it.
  std::function<void(const App&, const MenuEvent&)> handler;
  {
    std::lock_guard lock(mutex);
    handler = menu_handler;
  }
  if (handler) handler(handle(), event);
}

void AppCore::shortcut_event(Chord chord, ShortcutState state) {
  // Read without a lock: the handler is set while plugins initialise and only read afterwards.
  if (shortcut_handler) shortcut_handler(handle(), chord, state);
}

// Finds the path in the compiled-in page table, decompresses the body and attaches the window's
// page policy, or the fallback policy when the window has none.
Result<ServedPage> AppCore::serve_page(std::string_view window_label, std::string_view path) {
  if (!context.pages) return fail("no pages are compiled in");
  const PageFile* file = context.pages->find(path);
  if (!file) return fail(fmt::format("no page at {}", path));
  auto body = decompress(*file);
  if (!body) return std::unexpected(body.error());
  return ServedPage{std::string(file->mime), std::move(*body), context.page_policies.for_window(window_label)};
}

bool AppCore::navigation_allowed(std::string_view url) {
  auto within = [url](std::string_view origin) {
    // The development server's address is configured with its trailing slash.
    if (origin.ends_with('/')) origin.remove_suffix(1);
    return url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/');
  };
  // The page origin is always allowed, and the development server only when one is configured.
  if (within(kPageOrigin)) return true;
  return context.dev_url && within(*context.dev_url);
}

}  // namespace detail

using detail::AppCore;

const Context& App::context() const { return core_->context; }

bool App::on_main_thread() const { return core_->backend->is_main_thread(); }

// Same rule as on_main: runs inline on the main thread and is queued otherwise.
Result<void> App::run_on_main(std::move_only_function<void()> task) const {
  return core_->on_main(std::move(task));
}

// Unlike run_on_main, this posts even when already on the main thread, so the task runs after the
// current callback returns.
Result<void> App::post_to_main(std::move_only_function<void()> task) const {
  if (!core_->backend->post(std::move(task))) return fail("the event loop is not running");
  return {};
}

void App::exit(int code) const {
  // The task holds its own copy of the back-end pointer. If the loop has already ended, the post
  // is refused and the request is dropped without a report.
  auto backend = core_->backend;
  (void)core_->on_main([backend, code] { backend->exit_loop(code); });
}

Result<void> App::emit(std::string_view event, std::string payload_json) const {
  return core_->emit(std::nullopt, event, std::move(payload_json));
}

Result<void> App::emit_to(std::string_view label, std::string_view event, std::string payload_json) const {
  return core_->emit(label, event, std::move(payload_json));
}

// Returns nullopt for an unknown label. The Window keeps both the core and the record alive.
std::optional<Window> App::window(std::string_view label) const {
  auto record = core_->find_window(label);
  if (!record) return std::nullopt;
  return Window(core_, std::move(record));
}

// Creation runs on the main thread and this call waits for its result. A duplicate label fails
// there and comes back as this call's error.
Result<Window> App::create_window(WindowOptions options) const {
  auto core = core_;
  auto made = core->query_on_main<std::shared_ptr<detail::WindowRecord>>(
      [core, options = std::move(options)] { return core->create_window_now(options); });
  if (!made) return std::unexpected(made.error());
  return Window(core_, std::move(*made));
}

Result<std::vector<Monitor>> App::available_monitors() const {
  auto backend = core_->backend;
  // Monitors are asked for on the main thread on each call; no list is cached.
  return core_->query_on_main<std::vector<Monitor>>([backend] { return backend->monitors(); });
}

Result<std::optional<Monitor>> App::primary_monitor() const {
  auto monitors = available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  // Returns the first monitor flagged primary, or nullopt when none is flagged. A failure to list
  // monitors is passed on.
  for (const auto& monitor : *monitors)
    if (monitor.primary) return monitor;
  return std::nullopt;
}

Result<std::optional<Monitor>> App::monitor_from_point(LogicalPosition point) const {
  auto monitors = available_monitors();
  if (!monitors) return std::unexpected(monitors.error());
  // Returns the first monitor, in the back end's order, whose area holds the point, so overlapping
  // areas resolve to the earlier one.
  for (const auto& monitor : *monitors)
    if (monitor.contains(point)) return monitor;
  return std::nullopt;
}

Result<void> App::set_main_window_listing(MainWindowListing listing) const {
  auto backend = core_->backend;
  return core_->query_on_main<void>([backend, listing] { return backend->set_main_window_listing(listing); });
}

Result<Tray> App::create_tray(TrayOptions options) const {
  auto core = core_;
  auto made = core->query_on_main<std::shared_ptr<detail::TrayRecord>>(
      [core, options = std::move(options)]() -> Result<std::shared_ptr<detail::TrayRecord>> {
        auto backend = core->backend->create_tray(options);
        if (!backend) return std::unexpected(backend.error());
        auto record = std::make_shared<detail::TrayRecord>(detail::TrayRecord{options.id, std::move(*backend)});
        std::lock_guard lock(core->mutex);
        // A repeated id makes the map point at the new record. Tray handles already made keep the
        // record they hold.
        core->trays[options.id] = record;
        return record;
      });
  if (!made) return std::unexpected(made.error());
  return Tray(core_, std::move(*made));
}

std::optional<Tray> App::tray_by_id(std::string_view id) const {
  // Looked up under the core's mutex because create_tray writes the map from the main thread.
  std::lock_guard lock(core_->mutex);
  auto found = core_->trays.find(std::string(id));
  if (found == core_->trays.end()) return std::nullopt;
  return Tray(core_, found->second);
}

void App::on_menu_event(std::function<void(const App&, const MenuEvent&)> handler) const {
  // Replaces any earlier handler. The lock pairs with menu_event, which copies the handler under
  // the same mutex.
  std::lock_guard lock(core_->mutex);
  core_->menu_handler = std::move(handler);
}

Result<std::unique_ptr<InputSimulator>> App::create_input_simulator() const {
  return core_->backend->create_input_simulator();
}

FrontApp& App::front_app() const { return core_->backend->front_app(); }

int App::run() const {
  auto core = core_;
  // Blocks in the back end's loop until it ends. The setup hook runs from the loop's start
  // callback, and a failing hook aborts the process instead of returning.
  int code = core->backend->run_loop([core] {
    if (!core->setup) return;
    auto app = core->handle();
    if (auto done = core->setup(app); !done) {
      log::failure("Failed to setup app: error encountered during setup hook: {}", done.error().message);
      std::abort();
    }
  });
  // After the loop, the credential worker is stopped, so queued calls are refused and the worker
  // is joined before the exit code is returned.
  core->credential_calls.stop();
  return code;
}

void* App::find_state(std::type_index type) const {
  // Read without a lock because only the builder fills the map. Returns null for an unmanaged
  // type.
  auto found = core_->states.find(type);
  return found == core_->states.end() ? nullptr : found->second.get();
}

// Logs the type's name and aborts when the type is unmanaged, so callers never see null.
void* App::require_state(std::type_index type) const {
  void* object = find_state(type);
  if (!object) {
    log::failure("state of type {} is not managed", type.name());
    std::abort();
  }
  return object;
}

std::shared_ptr<void> App::find_facility(std::type_index type) const {
  auto found = core_->facilities.find(type);
  return found == core_->facilities.end() ? nullptr : found->second;
}

// ---- builder ----

Builder::Builder(std::shared_ptr<Backend> backend) : core_(std::make_shared<AppCore>(std::move(backend))) {}

Builder& Builder::plugin(Plugin plugin) {
  // Plugins are only stored here; their init runs in build, in the order they were added.
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage_any(std::type_index type, std::shared_ptr<void> object) {
  // A second object of the same type is not stored. The error is kept for build to report, so the
  // builder chain continues.
  if (!core_->states.emplace(type, std::move(object)).second)
    errors_.push_back(fmt::format("state of type {} is managed twice", type.name()));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  // Each of these setters replaces whatever was set before.
  core_->command_handler = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  core_->setup = std::move(hook);
  return *this;
}

Builder& Builder::on_second_start(std::function<void(const App&)> handler) {
  core_->second_start_handler = std::move(handler);
  return *this;
}

Result<InstanceClaim> Builder::claim_instance(const Context& context) {
  // Weak: the back end keeps this hand-over for as long as the process runs.
  return core_->backend->claim_instance(context.identity.identifier, [weak = core_->weak_from_this()] {
    auto core = weak.lock();
    if (core && core->second_start_handler) core->second_start_handler(core->handle());
  });
}

Result<App> Builder::build(Context context) {
  // Fails with the first recorded builder error before the back end is touched.
  if (!errors_.empty()) return fail(errors_.front());
  // The context must be stored before attach and before plugin init, since both read it.
  core_->context = std::move(context);
  core_->backend->attach(*core_, core_->context);
  App app = core_->handle();
  // The first failing plugin stops the build, and later plugins do not run.
  for (auto& plugin : plugins_) {
    if (auto ready = plugin.init(app); !ready)
      return fail(fmt::format("plugin {} failed to initialise: {}", plugin.name, ready.error().message));
  }
  // Cleared only after every plugin succeeded, so a later build cannot initialise them again.
  plugins_.clear();
  auto core = core_;
  // The main window is made on the main thread from context.main_window. Its record stays in the
  // core, so only the App is returned.
  auto main = core->query_on_main<std::shared_ptr<detail::WindowRecord>>(
      [core] { return core->create_window_now(core->context.main_window); });
  if (!main) return std::unexpected(main.error());
  return app;
}

// ---- plugins ----

Result<void> detail::ShellSelfRelaunch::relaunch() {
  // After the core is gone this reports failure instead of reaching the back end.
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  return core->query_on_main<void>(
      [backend = core->backend, executable = executable_] { return backend->exec_self(executable); });
}

namespace {

// Wraps a factory as a plugin whose init builds the facility and files it under the facility's
// type, replacing any earlier one of that type. The lambda is mutable because calling a
// move_only_function is non-const.
template <class Facility>
Plugin facility_plugin(std::string name,
                       std::move_only_function<Result<std::shared_ptr<Facility>>(Backend&, const Context&)> make) {
  return Plugin{name, [make = std::move(make)](const App& app) mutable -> Result<void> {
                  AppCore& core = detail::core_of(app);
                  auto facility = make(*core.backend, core.context);
                  if (!facility) return std::unexpected(facility.error());
                  core.facilities[typeid(Facility)] = std::move(*facility);
                  return {};
                }};
}

}  // namespace

namespace plugins {

Plugin clipboard() {
  return facility_plugin<Clipboard>("clipboard", [](Backend& backend, const Context&) { return backend.make_clipboard(); });
}

Plugin opener() {
  return facility_plugin<Opener>("opener", [](Backend& backend, const Context& context) {
    return backend.make_opener(context.opener_scope);
  });
}

Plugin self_relaunch() {
  return Plugin{"updater", [](const App& app) -> Result<void> {
                  AppCore& core = detail::core_of(app);
                  auto executable = core.backend->executable_path();
                  if (!executable) return std::unexpected(executable.error());
                  // The executable path is read once, at init, and relaunch runs that path. The
                  // core is held weakly since the core's facility map owns this object.
                  core.facilities[typeid(SelfRelaunch)] = std::make_shared<detail::ShellSelfRelaunch>(core.weak_from_this(), std::move(*executable));
                  return {};
                }};
}

Plugin permissions() {
  return facility_plugin<Permissions>("permissions", [](Backend& backend, const Context&) { return backend.make_permissions(); });
}

Plugin login_item(LoginItemSettings settings) {
  return facility_plugin<LoginItem>("login-item", [settings = std::move(settings)](Backend& backend, const Context&) {
    return backend.make_login_item(settings);
  });
}

Plugin global_shortcut(ShortcutHandler handler) {
  Plugin plugin = facility_plugin<GlobalShortcut>(
      "global-shortcut", [](Backend& backend, const Context&) { return backend.make_global_shortcut(); });
  // The shortcut handler is stored before the facility is built, so it is already in place when
  // the back end can report shortcuts.
  return Plugin{plugin.name, [init = std::move(plugin.init), handler = std::move(handler)](const App& app) mutable {
                  detail::core_of(app).shortcut_handler = std::move(handler);
                  return init(app);
                }};
}

Plugin credential_store() {
  return facility_plugin<CredentialStore>("credential-store",
                                          [](Backend& backend, const Context&) { return backend.make_credential_store(); });
}

Plugin editor_control() {
  return facility_plugin<EditorControl>("editor-control",
                                        [](Backend& backend, const Context&) { return backend.make_editor_control(); });
}

}  // namespace plugins

}  // namespace parlune::shell
