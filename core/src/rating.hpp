#pragma once
// Ratings of results, the once-a-day prompt for a reason when a result is dismissed unrated, and the
// backend posts that ratings and feedback share.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "commands.hpp"

namespace parlune {

inline constexpr std::string_view PLATFORM_NAME = "linux";
inline constexpr std::int64_t RATING_PROMPT_INTERVAL_SECONDS = 86400;

// `RatingBody`: mode, rating, source, reasonCode (null when none), appVersion, platform.
std::string rating_body(std::string_view mode, std::string_view rating, std::string_view source,
                        const std::optional<std::string>& reason_code, std::string_view app_version);

// "500 Internal Server Error"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_with_reason(std::uint16_t status);

// Posts `body` to the backend path with the held token; fails with the client's error text, or with
// `failure_text` holding the status and its phrase when the answer is not 2xx.
rt::Task<CommandResult> post_to_backend(App app, std::string path, std::string body, std::string_view failure_text,
                                        std::string base_url);

// The prompt is due when no valid time is stored or 86400 s have passed since it; then the current
// time is stored, and only a stored time grants it.
bool should_show_dismiss_rating_prompt(std::uint64_t now_unix_seconds);

// `submit_rating` against the backend at `base_url`.
rt::Task<CommandResult> submit_rating_to(App app, const Invocation& call, std::string base_url);

// Commands.
rt::Task<CommandResult> submit_rating(App app, const Invocation& call);
CommandResult should_show_dismiss_rating_prompt_command(const App& app, const Invocation& call);

}  // namespace parlune
