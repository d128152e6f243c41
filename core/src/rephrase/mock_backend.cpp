/*
 * Stands in for the generation backend. A request either fails at once with a too-long error, or
 * has its echo text sent to the popup piece by piece with a pause of `pacing` between pieces and
 * then completes. mock_generate wraps run_mock_backend in the seam's callable, and mock_echo_text
 * builds the string that the stream is cut from.
 */
#include "rephrase/mock_backend.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "rephrase/modes.hpp"
#include "rephrase/popup_events.hpp"
#include "support/json_writer.hpp"
#include "support/text.hpp"

namespace parlune {

namespace {

// Any non-empty UTF-8 value turns the mock's too-long answer on.
bool mock_too_long_requested() {
  const char* value = std::getenv("MOCK_INPUT_TOO_LONG");
  return value && *value && is_valid_utf8(value);
}

}  // namespace

rt::Task<GenerateResult> run_mock_backend(const GenerationInput& input, rt::Duration pacing) {
  // The too-long error always carries the fixed limit 3000 and the scalar count of the input,
  // whether or not the text is actually that long.
  if (mock_too_long_requested())
    co_return std::unexpected(GenerateError{GenerateError::TooLong{kMockTooLongLimit, count_scalars(input.text)}});
  const std::string echo = mock_echo_text(input.text, input.mode, input.previous_output.has_value(), input.tone);
  bool first = true;
  for (std::string_view piece : split_after_spaces(echo)) {
    // The pause comes only between pieces, so n pieces take n-1 pauses and the first goes out at
    // once.
    if (!first) co_await rt::sleep(pacing);
    first = false;
    // A failed emit is only logged; the loop goes on and the request still completes.
    log_emit_failure("rephrase chunk", emit_rephrase_chunk(input.app, input.request_id, piece));
  }
  co_return GenerateOutcome{GenerateOutcome::Complete{"en"}};
}

GenerationSettings::Generate mock_generate(rt::Duration pacing) {
  // The seam's second argument is ignored.
  return [pacing](const GenerationInput& input, std::optional<std::string>) { return run_mock_backend(input, pacing); };
}

std::string mock_echo_text(std::string_view text, std::string_view mode, bool has_previous_output,
                           const std::optional<std::string>& tone) {
  // In explain mode the echo is a JSON object whose quoted summary is the label plus the text;
  // text "hi" gives summary "[mock explain] hi".
  if (mode == kExplainMode.mode) {
    std::string_view label = has_previous_output ? "[mock explain retry]" : "[mock explain]";
    return fmt::format(R"({{"kind":"passage","summary":{},"keyPoints":[]}})", json_quote(fmt::format("{} {}", label, text)));
  }
  std::string_view prefix = has_previous_output ? "[mock retry]" : "[mock]";
  // With tone "calm" and text "hi" on a first try this gives "[mock] [calm] hi".
  if (tone) return fmt::format("{} [{}] {}", prefix, *tone, text);
  return fmt::format("{} {}", prefix, text);
}

}  // namespace parlune
