/*
 * Runs one generation request and reports it to the popup: either a mock that echoes the input in
 * pieces spaced by a sleep, or a call through the settings' generate function. An unauthorized
 * answer leads to one forced refresh: the main page is asked for a new token, which comes back
 * over a oneshot channel kept in PendingRefreshes under a fresh refresh identifier, and the call
 * is retried once with it. `finish` then turns the result into a done, tooLong or error event, or
 * clears the token and asks for sign-in.
 */
#include "generation.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "auth.hpp"
#include "json_writer.hpp"
#include "popup_events.hpp"
#include "request.hpp"
#include "text.hpp"

namespace parlune {

namespace {

// Emission failures of the task go to standard output, one line each.
void log_emit_failure(std::string_view what, const shell::Result<void>& emitted) {
  // Success stays silent; the flush makes each failure line show at once even when standard output
  // is buffered.
  if (emitted) return;
  fmt::print(stdout, "failed to emit {}: {}\n", what, emitted.error().message);
  std::fflush(stdout);
}

// Any non-empty UTF-8 value turns the mock's too-long answer on.
bool mock_too_long_requested() {
  const char* value = std::getenv("MOCK_INPUT_TOO_LONG");
  return value && *value && is_valid_utf8(value);
}

rt::Task<GenerateResult> run_mock(const GenerationInput& input, rt::Duration pacing) {
  // With the variable set, the mock fails as if the input were over MOCK_TOO_LONG_LIMIT, giving
  // the input's scalar count as its length.
  if (mock_too_long_requested())
    co_return std::unexpected(GenerateError{GenerateError::TooLong{MOCK_TOO_LONG_LIMIT, count_scalars(input.text)}});
  const std::string echo = mock_echo_text(input.text, input.mode, input.previous_output.has_value(), input.tone);
  bool first = true;
  for (std::string_view piece : split_after_spaces(echo)) {
    // The pause comes between pieces, never before the first: three pieces sleep twice.
    if (!first) co_await rt::sleep(pacing);
    first = false;
    log_emit_failure("rephrase chunk", emit_rephrase_chunk(input.app, input.request_id, piece));
  }
  co_return GenerateOutcome{GenerateOutcome::Complete{"en"}};
}

rt::Task<GenerateResult> call_backend(const GenerationInput& input, std::optional<std::string> token) {
  return request_generate(input.app, input.request_id, input.text, input.mode, std::string(source_name(input.source)),
                          input.previous_output, input.language, input.tone, std::move(token));
}

bool is_unauthorized(const GenerateResult& result) {
  // Only an error that carries status 401 counts; a success, or an error without a status code,
  // does not.
  return !result && result.error().status_code() == std::optional<std::uint16_t>(401);
}

// Asks the main page for a fresh token and waits for it; none when the page answers null, goes
// away, stays silent past the deadline, or cannot be told.
rt::Task<std::optional<std::string>> force_refresh(const shell::App& app, rt::Duration deadline) {
  const std::uint64_t refresh_id = take_refresh_id();
  auto [sender, receiver] = rt::oneshot<std::optional<std::string>>();
  auto& pending = app.state<PendingRefreshes>();
  // The sender is stored before the page is asked, so an answer that comes back at once finds its
  // entry.
  pending.with([&](auto& table) { table.insert_or_assign(refresh_id, std::move(sender)); });
  auto remove_entry = [&] { pending.with([&](auto& table) { table.erase(refresh_id); }); };

  auto asked = app.emit_to("main", "auth:force-refresh", serialize_request_id_entry(refresh_id).text());
  if (!asked) {
    remove_entry();
    co_return std::nullopt;
  }
  auto answer = co_await receiver.recv_for(deadline);
  // The entry is removed whether an answer came or the deadline passed; an answer of null also
  // yields no token.
  remove_entry();
  if (!answer) co_return std::nullopt;
  co_return std::move(*answer);
}

void finish(const GenerationInput& input, const GenerateResult& result) {
  const auto& app = input.app;
  const std::uint64_t id = input.request_id;
  if (result) {
    // A Complete outcome reports its language; any other outcome is sent as done with the flag set
    // and no language.
    if (auto* complete = std::get_if<GenerateOutcome::Complete>(&result->value))
      log_emit_failure("rephrase done", emit_rephrase_done(app, id, false, complete->language));
    else
      log_emit_failure("rephrase done", emit_rephrase_done(app, id, true, std::nullopt));
    return;
  }
  const GenerateError& error = result.error();
  if (is_unauthorized(result)) {
    // The sign-in has to be repeated: the account page replaces the popup, which gets no closing event.
    clear_auth_token(app);
    prompt_sign_in(app);
  } else if (auto* too_long = std::get_if<GenerateError::TooLong>(&error.value)) {
    log_emit_failure("rephrase tooLong",
                     emit_popup_event(app, "rephrase:tooLong", too_long_payload(id, too_long->limit, too_long->length)));
  } else {
    log_emit_failure("rephrase error", emit_popup_event(app, "rephrase:error", error_payload(id, error.display_text())));
  }
}

}  // namespace

rt::Task<void> run_generation(GenerationInput input, GenerationSettings settings) {
  // Without a generate function in the settings, the backend call is used.
  if (!settings.generate) settings.generate = call_backend;
  if (input.mock) {
    finish(input, co_await run_mock(input, settings.mock_pacing));
    co_return;
  }
  GenerateResult result = co_await settings.generate(input, input.token);
  // There is at most one retry: a second 401 goes straight to `finish`, which clears the token and
  // prompts for sign-in.
  if (is_unauthorized(result)) {
    // The task only uses the fresh token; `resolve_force_refresh` has already stored it.
    if (auto fresh = co_await force_refresh(input.app, settings.refresh_deadline))
      result = co_await settings.generate(input, std::move(fresh));
  }
  finish(input, result);
}

// Only backslash, quote, newline, carriage return and tab are escaped; a"b becomes a\"b.
std::string escape_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

std::string mock_echo_text(std::string_view text, std::string_view mode, bool has_previous_output,
                           const std::optional<std::string>& tone) {
  // Explain mode answers with a JSON passage: text hi with no previous output gives
  // {"kind":"passage","summary":"[mock explain] hi","keyPoints":[]}.
  if (mode == EXPLAIN_MODE.mode) {
    std::string_view label = has_previous_output ? "[mock explain retry]" : "[mock explain]";
    return fmt::format(R"({{"kind":"passage","summary":"{} {}","keyPoints":[]}})", label, escape_json_string(text));
  }
  std::string_view prefix = has_previous_output ? "[mock retry]" : "[mock]";
  // Tone "formal" and text "hi" give "[mock] [formal] hi".
  if (tone) return fmt::format("{} [{}] {}", prefix, *tone, text);
  return fmt::format("{} {}", prefix, text);
}

// Each piece keeps its trailing space, so the pieces joined give back the text: "a b  c" splits
// into "a ", "b ", " ", "c"; empty text gives none.
std::vector<std::string_view> split_after_spaces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::size_t length = space == std::string_view::npos ? text.size() : space + 1;
    pieces.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return pieces;
}

// Counts each byte that is not a UTF-8 continuation byte (0x80 to 0xBF), which for valid UTF-8 is
// the scalar count: "é", two bytes, counts 1.
std::uint32_t count_scalars(std::string_view text) {
  std::uint32_t count = 0;
  for (unsigned char byte : text)
    if (byte < 0x80 || byte > 0xBF) ++count;
  return count;
}

}  // namespace parlune
