/*
 * Builds and posts rating submissions, and decides whether the dismiss-rating prompt is due.
 * submit_rating reads the mode, rating, source and optional reasonCode arguments. It turns them
 * into JSON with rating_body, adding the app version and platform, and posts that to
 * /response-ratings through post_to_backend. submit_rating_to takes the base URL as a parameter.
 * The prompt decision compares the time stored in kRatingPromptFile with the current Unix time,
 * and stores the new time only when it grants the prompt.
 */
#include "rephrase/rating.hpp"

#include <charconv>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "parlune/shell/log.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/backend_posts.hpp"
#include "support/build_settings.hpp"
#include "support/files.hpp"
#include "support/json_writer.hpp"

namespace parlune {

namespace {

// An optional plus sign, then one or more decimal digits that fit in 64 bits.
std::optional<std::uint64_t> parse_last_shown(std::string_view text) {
  // The sign is dropped first so that "+42" parses as 42; a lone "+" leaves empty text and yields
  // none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars accepts digits only for an unsigned target, and a value past 2^64-1 sets an
  // out-of-range error, which yields none.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters fail too: in "123abc" parsing stops at "a", so end falls short of the
  // text's end.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint64_t unix_now() {
  // A clock set before the epoch gives a negative count, which is clamped to 0 instead of wrapping
  // to a huge unsigned value.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return seconds.count() < 0 ? 0 : static_cast<std::uint64_t>(seconds.count());
}

}  // namespace

std::string rating_body(std::string_view mode, std::string_view rating, std::string_view source,
                        const std::optional<std::string>& reason_code, std::string_view app_version) {
  return JsonObject()
      .add("mode", mode)
      .add("rating", rating)
      .add("source", source)
      .add("reasonCode", reason_code)
      .add("appVersion", app_version)
      .add("platform", kPlatformName)
      .text();
}

bool should_show_dismiss_rating_prompt(std::uint64_t now) {
  // Without a config directory there is nowhere to record the time, so the prompt is never shown.
  if (!config_file_path(kRatingPromptFile)) return false;
  auto stored = read_setting_text(kRatingPromptFile);
  // When the last time cannot be read the prompt might not be due: never risk showing it twice.
  if (!stored) {
    log::failure("rating prompt withheld: {}", stored.error().message);
    return false;
  }
  // An absent file and an unparsable time both leave last empty, and an empty last makes the
  // prompt due.
  auto last = *stored ? parse_last_shown(**stored) : std::nullopt;
  // A time in the future counts as no time passed.
  if (last && (now <= *last || now - *last < static_cast<std::uint64_t>(kRatingPromptIntervalSeconds)))
    return false;
  // The prompt is granted only if the new time is written, so after a failed write nothing is
  // shown. Example: with last 1000 and now 87399, 86399 s have passed and the prompt is withheld;
  // at now 87400 it writes 87400 and answers true.
  return write_setting(kRatingPromptFile, fmt::format("{}", now)).has_value();
}

rt::Task<CommandResult> submit_rating_to(App app, const Invocation& call, std::string base_url) {
  auto mode = shell::arg_string(call, "mode");
  // The arguments are checked in order, and the first missing or mistyped one ends the command
  // with its error.
  if (!mode) co_return answer_error(mode.error());
  auto rating = shell::arg_string(call, "rating");
  if (!rating) co_return answer_error(rating.error());
  auto source = shell::arg_string(call, "source");
  if (!source) co_return answer_error(source.error());
  auto reason_code = shell::arg_optional_string(call, "reasonCode");
  if (!reason_code) co_return answer_error(reason_code.error());
  auto body = rating_body(*mode, *rating, *source, *reason_code, app.context().identity.version);
  co_return co_await post_to_backend(app, "/response-ratings", std::move(body), "rating submit failed with status",
                                     std::move(base_url));
}

rt::Task<CommandResult> submit_rating(App app, const Invocation& call) {
  // The base URL comes from the build settings.
  return submit_rating_to(std::move(app), call, std::string(build::backend_base_url()));
}

CommandResult should_show_dismiss_rating_prompt_command(const App&, const Invocation&) {
  // The wall clock is read only here, so should_show_dismiss_rating_prompt itself can be driven
  // with any time.
  return answer_bool(should_show_dismiss_rating_prompt(unix_now()));
}

}  // namespace parlune
