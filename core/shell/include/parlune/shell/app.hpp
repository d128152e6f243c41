#pragma once
// The application handle and its builder.
//
// Thread safety: an `App` is cheap to copy and every method may be called from any thread. Window,
// tray and platform work runs on the main thread: called there it happens at once, called elsewhere it
// is queued (queries wait for their answer). `run` must be called on the main thread.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "parlune/shell/context.hpp"
#include "parlune/shell/error.hpp"
#include "parlune/shell/facilities.hpp"
#include "parlune/shell/invoke.hpp"
#include "parlune/shell/tray.hpp"
#include "parlune/shell/window.hpp"

namespace parlune::shell {

class App;
class Backend;

namespace detail {
AppCore& core_of(const App& app);
}  // namespace detail

// Whether the main window is listed in the taskbar and the window switcher.
enum class MainWindowListing { Listed, Unlisted };

// What claiming the application's one instance in the user's session came to (Builder::claim_instance).
enum class InstanceClaim {
  Claimed,     // this process is the instance; later starts hand over to it
  HandedOver,  // another instance runs and has been told of this start
};

class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  // Managed state: exactly one object per type, registered before the application is built.
  template <class T>
  T& state() const {
    return *static_cast<T*>(require_state(typeid(T)));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }

  // A registered facility, or null when its plugin was not registered.
  template <class F>
  std::shared_ptr<F> facility() const {
    return std::static_pointer_cast<F>(find_facility(typeid(F)));
  }

  const Context& context() const;

  bool on_main_thread() const;
  // Runs `task` at once on the main thread, or queues it; fails once the event loop has ended.
  Result<void> run_on_main(std::move_only_function<void()> task) const;
  // Queues `task` for the main thread even when called there, so that it runs after the current
  // work; fails once the event loop has ended.
  Result<void> post_to_main(std::move_only_function<void()> task) const;
  // Runs `query` on the main thread (at once when called there) and waits at most `limit` for its
  // answer; fails once the event loop has ended or when no answer came within `limit` (the query
  // may then still run).
  template <class T>
  Result<T> query_on_main(std::move_only_function<Result<T>()> query, std::chrono::milliseconds limit) const;
  // Ends the event loop; `run` then returns `code`.
  void exit(int code) const;

  // Core → page events; the payload is the exact JSON text.
  Result<void> emit(std::string_view event, std::string payload_json) const;
  Result<void> emit_to(std::string_view label, std::string_view event, std::string payload_json) const;

  std::optional<Window> window(std::string_view label) const;
  Result<Window> create_window(WindowOptions options) const;

  Result<std::vector<Monitor>> available_monitors() const;
  Result<std::optional<Monitor>> primary_monitor() const;
  Result<std::optional<Monitor>> monitor_from_point(LogicalPosition point) const;
  Result<void> set_main_window_listing(MainWindowListing listing) const;

  Result<Tray> create_tray(TrayOptions options) const;
  std::optional<Tray> tray_by_id(std::string_view id) const;
  // Receives every click on an item of the application's menus, on the main thread.
  void on_menu_event(std::function<void(const App&, const MenuEvent&)> handler) const;

  Result<std::unique_ptr<InputSimulator>> create_input_simulator() const;
  FrontApp& front_app() const;

  // Runs the event loop on the calling (main) thread until `exit`; answers the exit code.
  int run() const;

 private:
  void* require_state(std::type_index type) const;
  void* find_state(std::type_index type) const;
  std::shared_ptr<void> find_facility(std::type_index type) const;

  friend detail::AppCore& detail::core_of(const App& app);

  std::shared_ptr<detail::AppCore> core_;
};

namespace detail {

// The one hand-over that waits for a main-thread answer; without a limit it waits while the loop runs.
template <class T>
Result<T> answer_on_main(const App& app, std::move_only_function<Result<T>()> query,
                         std::optional<std::chrono::milliseconds> limit) {
  if (app.on_main_thread()) return query();
  auto answer = std::make_shared<std::promise<Result<T>>>();
  auto future = answer->get_future();
  auto queued = app.run_on_main([answer, query = std::move(query)]() mutable { answer->set_value(query()); });
  if (!queued) return std::unexpected(queued.error());
  if (limit && future.wait_for(*limit) != std::future_status::ready)
    return fail("the main thread did not answer in time");
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("the event loop ended before the query ran");
  }
}

}  // namespace detail

template <class T>
Result<T> App::query_on_main(std::move_only_function<Result<T>()> query, std::chrono::milliseconds limit) const {
  return detail::answer_on_main<T>(*this, std::move(query), limit);
}

using CommandHandler = std::function<bool(const App&, Invocation&)>;
using SetupHook = std::move_only_function<Result<void>(const App&)>;

// A platform facility registered with the builder; plugins are initialised in their order of
// registration when the application is built.
struct Plugin {
  std::string name;
  std::move_only_function<Result<void>(const App&)> init;
};

namespace plugins {
Plugin clipboard();
Plugin opener();
// The `SelfRelaunch` facility (registered under the configuration's name "updater").
Plugin self_relaunch();
Plugin permissions();
Plugin login_item(LoginItemSettings settings);
Plugin global_shortcut(ShortcutHandler handler);
Plugin credential_store();
Plugin editor_control();
}  // namespace plugins

class Builder {
 public:
  explicit Builder(std::shared_ptr<Backend> backend);

  Builder& plugin(Plugin plugin);

  // Registers one object of type T; a second object of the same type makes `build` fail.
  template <class T>
  Builder& manage(std::shared_ptr<T> object) {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(object)));
  }

  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // Runs on the main thread of the instance that runs each time a later start hands over to it.
  Builder& on_second_start(std::function<void(const App&)> handler);

  // Makes this process the application's one instance in the user's session, under the context's
  // identifier, before anything is built. HandedOver: another instance runs and has been told of this
  // start, so this process has nothing to build and should end. Only the user's own processes can
  // hand over, and an instance that ended, however it ended, holds nothing that stops a new start.
  Result<InstanceClaim> claim_instance(const Context& context);

  // Initialises the plugins in order and creates the main window (hidden unless configured visible).
  Result<App> build(Context context);

 private:
  Builder& manage_any(std::type_index type, std::shared_ptr<void> object);

  std::shared_ptr<detail::AppCore> core_;
  std::vector<Plugin> plugins_;
  std::vector<std::string> errors_;
};

}  // namespace parlune::shell
