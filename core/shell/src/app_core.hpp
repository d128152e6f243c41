#pragma once
// The shared state behind every `App` handle. Private to the shell.

#include <functional>
#include <mutex>
#include <set>
#include <typeindex>
#include <unordered_map>

#include "parlune/shell/app.hpp"
#include "parlune/shell/backend.hpp"
#include "credential_calls.hpp"
#include "parlune/shell/log.hpp"

namespace parlune::shell::detail {

struct WindowRecord {
  std::string label;
  std::unique_ptr<WindowBackend> backend;  // used on the main thread only

  std::mutex mutex;                     // guards the two members below
  WindowEventHandler event_handler;
  std::set<std::string, std::less<>> listened_events;

  bool listens(std::string_view event);
};

struct TrayRecord {
  std::string id;
  std::unique_ptr<TrayBackend> backend;  // used on the main thread only
};

struct AppCore final : PageHost, std::enable_shared_from_this<AppCore> {
  explicit AppCore(std::shared_ptr<Backend> backend) : backend(std::move(backend)) {}

  App handle() { return App(shared_from_this()); }

  // Runs at once on the main thread, else queues; fails once the loop has ended.
  Result<void> on_main(std::move_only_function<void()> task);

  // Runs on the main thread and waits for the answer (at once when already there).
  template <class T>
  Result<T> query_on_main(std::move_only_function<Result<T>()> query);

  std::shared_ptr<WindowRecord> find_window(std::string_view label);
  std::vector<std::shared_ptr<WindowRecord>> all_windows();
  Result<std::shared_ptr<WindowRecord>> create_window_now(const WindowOptions& options);

  Result<void> emit(std::optional<std::string_view> target, std::string_view event, std::string payload);

  // PageHost
  void page_message(std::string_view window_label, std::span<char> message,
                    Responder::Reply reply) override;
  void window_event(std::string_view window_label, WindowEvent& event) override;
  void menu_event(const MenuEvent& event) override;
  void shortcut_event(Chord chord, ShortcutState state) override;
  Result<ServedPage> serve_page(std::string_view window_label, std::string_view path) override;
  bool navigation_allowed(std::string_view url) override;

  // Answers a call of one of the shell's own operations ("plugin:...").
  void shell_operation(std::string_view window_label, std::string_view operation, Payload payload,
                       Responder responder);

  std::shared_ptr<Backend> backend;
  Context context;

  // Filled while the application is built, read-only afterwards.
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;
  std::unordered_map<std::type_index, std::shared_ptr<void>> facilities;
  CommandHandler command_handler;
  ShortcutHandler shortcut_handler;
  SetupHook setup;
  std::function<void(const App&)> second_start_handler;
  // The credential store's calls, on the application's own worker; stopped when the loop ends.
  CredentialCalls credential_calls;

  std::mutex mutex;  // guards the three members below
  std::unordered_map<std::string, std::shared_ptr<WindowRecord>> windows;
  std::unordered_map<std::string, std::shared_ptr<TrayRecord>> trays;
  std::function<void(const App&, const MenuEvent&)> menu_handler;
};

// The relaunch facility: the same on every back end, over the back end's two hooks.
class ShellSelfRelaunch final : public SelfRelaunch {
 public:
  ShellSelfRelaunch(std::weak_ptr<AppCore> core, std::string executable)
      : core_(std::move(core)), executable_(std::move(executable)) {}

  const std::string& executable() const override { return executable_; }
  Result<void> relaunch() override;

 private:
  std::weak_ptr<AppCore> core_;  // weak: the core owns this facility
  std::string executable_;
};

// Runs a change of a window or tray at once on the main thread, else queues it; a queued change's
// failure can reach nobody, so it is logged as "failed to <what>: reason".
template <class Record>
Result<void> change_on_main(AppCore& core, std::shared_ptr<Record> record, std::string_view what,
                            std::move_only_function<Result<void>(decltype(*record->backend)&)> operation) {
  if (core.backend->is_main_thread()) return operation(*record->backend);
  return core.on_main([record = std::move(record), what = std::string(what), operation = std::move(operation)]() mutable {
    if (auto changed = operation(*record->backend); !changed)
      log::failure("failed to {}: {}", what, changed.error().message);
  });
}

template <class T>
Result<T> AppCore::query_on_main(std::move_only_function<Result<T>()> query) {
  return answer_on_main<T>(handle(), std::move(query), std::nullopt);
}

}  // namespace parlune::shell::detail
