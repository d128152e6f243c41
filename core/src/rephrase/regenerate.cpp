/*
 * Re-runs the current request as a replay in the same mode and language, passing the popup's
 * previous output to the new generation.
 */
#include "rephrase/regenerate.hpp"

#include "rephrase/generation.hpp"
#include "rephrase/popup_events.hpp"
#include "rephrase/request.hpp"

namespace parlune {

CommandResult regenerate(const App& app, const Invocation& call) {
  auto previous_output = shell::arg_string(call, "previousOutput");
  if (!previous_output) return answer_error(previous_output.error());

  auto request = app.state<CurrentRequest>().get();
  if (!request) return shell::fail("no active request to regenerate");
  const ModeInfo& mode = mode_row(request->mode);
  // Each re-run takes a fresh request id.
  const std::uint64_t request_id = take_request_id(app);
  // The loading event must go out before generation starts; if it fails, no generation is started.
  if (auto emitted = emit_rephrase_loading(app, request_id, mode, request->source_text, false); !emitted)
    return answer_error(emitted.error());
  start_generation(app, request_id, mode.mode, RequestSource::Replay, std::move(request->source_text),
                   std::move(*previous_output), std::move(request->language));
  return answer_null();
}

}  // namespace parlune
