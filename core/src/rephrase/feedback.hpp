#pragma once
// Feedback from the main window's feedback page, and the popup's way there.

#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace parlune {

// `FeedbackBody`: message, category, appVersion, platform.
std::string feedback_body(std::string_view message, std::string_view category, std::string_view app_version);

// `submit_feedback` against the backend at `base_url`.
rt::Task<CommandResult> submit_feedback_to(App app, const Invocation& call, std::string base_url);

// Commands.
rt::Task<CommandResult> submit_feedback(App app, const Invocation& call);
CommandResult open_feedback(const App& app, const Invocation& call);

}  // namespace parlune
