#pragma once
// The small posts to the backend that ratings, feedback and the picker's dismissal report share.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace parlune {

// The `platform` member of every report.
inline constexpr std::string_view kPlatformName = "linux";

// "500 Internal Server Error"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_with_reason(std::uint16_t status);

// Posts `body` to the backend path with the held token; fails with the client's error text, or with
// `failure_text` holding the status and its phrase when the answer is not 2xx. In mock mode nothing
// is sent and the answer is null.
rt::Task<CommandResult> post_to_backend(App app, std::string path, std::string body, std::string_view failure_text,
                                        std::string base_url);

}  // namespace parlune
