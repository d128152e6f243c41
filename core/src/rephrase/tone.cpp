/*
 * Serves the tone commands. get_tone answers the saved tone or null. apply_tone saves a new tone,
 * then replays the current rephrase request under a fresh request id.
 */
#include "rephrase/tone.hpp"

#include <fmt/format.h>

#include "rephrase/generation.hpp"
#include "rephrase/popup_events.hpp"
#include "rephrase/request.hpp"
#include "rephrase/saved_tone.hpp"

namespace parlune {

CommandResult get_tone(const App&, const Invocation&) {
  auto tone = read_saved_tone();
  if (!tone) return answer_error(tone.error());
  // A null answer covers both a missing file and content outside the four tones.
  return *tone ? answer_string(**tone) : answer_null();
}

CommandResult apply_tone(const App& app, const Invocation& call) {
  auto tone = shell::arg_optional_string(call, "tone");
  if (!tone) return answer_error(tone.error());
  // The config dir is checked before saving, so without one nothing is written.
  if (!tone_file_path()) return shell::fail("no app config dir");
  // The tone is saved before the request is checked, so it persists even when there is no request
  // to re-run or the request is an explanation.
  if (auto saved = save_tone(*tone); !saved) return answer_error(saved.error());

  auto request = app.state<CurrentRequest>().get();
  if (!request) return shell::fail("no active request to apply a tone to");
  if (request->mode != kRephraseMode.mode)
    return shell::fail(fmt::format("tones don't apply to mode {}", request->mode));

  const std::uint64_t request_id = take_request_id(app);
  // The loading event must succeed before the replay's generation starts.
  if (auto emitted = emit_rephrase_loading(app, request_id, kRephraseMode, request->source_text, false); !emitted)
    return answer_error(emitted.error());
  // The tone reaches the request through the file just written or removed.
  start_generation(app, request_id, kRephraseMode.mode, RequestSource::Replay, std::move(request->source_text),
                   std::nullopt, std::nullopt);
  return answer_null();
}

}  // namespace parlune
