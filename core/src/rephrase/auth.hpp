#pragma once
// The signed-in user's bearer token (in memory only) and the forced refreshes waiting for a page.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "support/runtime.hpp"
#include "support/state.hpp"

namespace parlune {

// Each change is noticed, so that the refresh loop can wait without a timer while none is held.
class AuthToken {
 public:
  std::optional<std::string> get() const { return token_.get(); }
  void set(std::optional<std::string> token) {
    token_.set(std::move(token));
    changed_->notify();
  }
  const std::shared_ptr<rt::Notice>& changed() const { return changed_; }

 private:
  Guarded<std::optional<std::string>> token_;
  std::shared_ptr<rt::Notice> changed_ = std::make_shared<rt::Notice>();
};

// Each waiting forced refresh by refresh identifier, with the channel that carries its fresh token.
struct PendingRefreshes : Guarded<std::map<std::uint64_t, rt::OneshotSender<std::optional<std::string>>>> {};

// Refresh identifiers, one per forced token refresh.
struct RefreshIds : IdCounter {};

// A copy of the held token, or none. An empty string counts as a held token.
std::optional<std::string> current_auth_token(const App& app);

// Holds the token and writes the `signed-in` marker.
void store_auth_token(const App& app, std::string token);
// Drops the token, removes the `signed-in` marker and tells the main page with `auth:signed-out`.
void clear_auth_token(const App& app);

// Shows the main window's account page with the sign-in reason and hides the popup.
void prompt_sign_in(const App& app);

// An event without payload to the main window only; the caller decides what a failure means.
shell::Result<void> emit_to_main(const App& app, std::string_view event);

inline constexpr std::chrono::seconds kTokenRefreshPeriod{50};

// Every `period`, while a token is held, asks the main page for a fresh one; while none is, it waits
// for one without a timer. Never ends.
rt::Task<void> token_refresh_loop(App app, rt::Duration period = kTokenRefreshPeriod);

// Commands.
CommandResult refresh_auth_token_command(const App& app, const Invocation& call);
CommandResult clear_auth_token_command(const App& app, const Invocation& call);
CommandResult resolve_force_refresh_command(const App& app, const Invocation& call);

}  // namespace parlune
