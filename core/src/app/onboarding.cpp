#include "app/onboarding.hpp"

#include "app/autostart.hpp"
#include "app/main_window.hpp"
#include "parlune/shell/log.hpp"
#include "support/files.hpp"
#include "support/json_writer.hpp"

namespace parlune {

constexpr log::Topic kAutostartLog{"autostart"};

namespace {

bool trusted(const App& app) {
  auto permissions = app.facility<shell::Permissions>();
  return permissions && permissions->accessibility_trusted();
}

shell::Result<void> enable_open_at_login(const App& app) {
  auto item = login_item(app);
  if (!item) return std::unexpected(item.error());
  return (*item)->enable();
}

}  // namespace

std::string platform_info_payload(bool onboarding_finished) {
  JsonObject payload;
  payload.add("os", "linux").add("onboardingComplete", false).add("onboardingFinished", onboarding_finished);
  return payload.text();
}

rt::Task<void> accessibility_watch_loop(App app, rt::Duration interval) {
  // A permission fixed for the life of the process gives the watch nothing to see: its passes would
  // only wake the program every few seconds.
  if (auto permissions = app.facility<shell::Permissions>(); permissions && !permissions->can_change()) co_return;
  bool previous = true;
  for (;;) {
    co_await rt::sleep(interval);
    const bool now = trusted(app);
    // Once per loss: a pass that still finds it missing does not show the window again. Without a
    // main window there is nothing to bring back.
    if (!now && previous) (void)show_main_window(app);
    previous = now;
  }
}

rt::Task<CommandResult> platform_info(App app, const Invocation&) {
  // The marker is looked at only when the process is trusted.
  const bool finished = trusted(app) && marker_exists(kOnboardingCompleteMarker);
  co_return platform_info_payload(finished);
}

CommandResult finish_onboarding(const App& app, const Invocation&) {
  hide_main_window(app);
  const bool was_there = marker_exists(kOnboardingCompleteMarker);
  write_marker(kOnboardingCompleteMarker);
  // Only the first completion turns open at login on, so a user who later turns it off keeps it off.
  if (!was_there) {
    if (auto enabled = enable_open_at_login(app); !enabled)
      kAutostartLog.failure("could not enable open-at-login: {}", enabled.error().message);
  }
  return answer_null();
}

CommandResult open_accessibility_settings(const App& app, const Invocation&) {
  auto opener = app.facility<shell::Opener>();
  if (!opener) return answer_error(shell::Error{"the opener facility is not available"});
  if (auto opened = opener->open_accessibility_settings(); !opened) return answer_error(opened.error());
  return answer_null();
}

}  // namespace parlune
