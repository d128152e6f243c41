#pragma once
// Ratings of results and the once-a-day prompt for a reason when a result is dismissed unrated.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace parlune {

inline constexpr std::int64_t kRatingPromptIntervalSeconds = 86400;

// `RatingBody`: mode, rating, source, reasonCode (null when none), appVersion, platform.
std::string rating_body(std::string_view mode, std::string_view rating, std::string_view source,
                        const std::optional<std::string>& reason_code, std::string_view app_version);

// The prompt is due when no valid time is stored or 86400 s have passed since it; then the current
// time is stored, and only a stored time grants it.
bool should_show_dismiss_rating_prompt(std::uint64_t now_unix_seconds);

// `submit_rating` against the backend at `base_url`.
rt::Task<CommandResult> submit_rating_to(App app, const Invocation& call, std::string base_url);

// Commands.
rt::Task<CommandResult> submit_rating(App app, const Invocation& call);
CommandResult should_show_dismiss_rating_prompt_command(const App& app, const Invocation& call);

}  // namespace parlune
