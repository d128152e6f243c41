#pragma once
// Onboarding's side in the core: what the pages learn about the platform and the onboarding state,
// the end of onboarding, the accessibility settings page, and the watch that brings the main window
// back when the permission to post input is lost.

#include <chrono>
#include <string>

#include "app/commands.hpp"

namespace parlune {

// How often the watch asks whether the process may still post input.
inline constexpr std::chrono::seconds kAccessibilityWatchInterval{3};

// The `platform_info` answer: `os`, `onboardingComplete` and `onboardingFinished` (trusted and the
// `onboarding-complete` marker exists), in that order. `onboardingComplete` is always false: it is
// kept so that the answer has the record's documented shape, and no page reads it (the main page
// decides on `onboardingFinished` alone).
std::string platform_info_payload(bool onboarding_finished);

// Checks the permission every `interval` and shows the main window on each pass that finds it lost
// after a pass that found it granted (the permission counts as granted before the first pass).
// Never ends, unless the permission cannot change while the process runs: then it ends at once.
rt::Task<void> accessibility_watch_loop(App app, rt::Duration interval = kAccessibilityWatchInterval);

// Commands.
rt::Task<CommandResult> platform_info(App app, const Invocation& call);
CommandResult finish_onboarding(const App& app, const Invocation& call);
CommandResult open_accessibility_settings(const App& app, const Invocation& call);

}  // namespace parlune
