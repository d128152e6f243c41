/*
 * Handles the popup's choice of language for an explanation. It records the language on the
 * current request, tells the popup that the explanation is loading under the page's request
 * identifier, and starts the explain generation in that language.
 */
#include "rephrase/explain_language.hpp"

#include "rephrase/generation.hpp"
#include "rephrase/popup_events.hpp"
#include "rephrase/request.hpp"

namespace parlune {

CommandResult confirm_explain_language(const App& app, const Invocation& call) {
  auto request_id = shell::arg_u64(call, "requestId");
  if (!request_id) return answer_error(request_id.error());
  auto language = shell::arg_string(call, "language");
  if (!language) return answer_error(language.error());

  // The language is stored under the lock and a copy of the request comes out, so the text can be
  // moved from that copy afterwards.
  auto request = app.state<CurrentRequest>().with([&](std::optional<RequestRecord>& current) {
    if (current) current->language = *language;
    return current;
  });
  if (!request) return shell::fail("no active request to confirm a language for");
  // The page's identifier is reused as it is: the page compares it with the one it asked under.
  if (auto emitted = emit_rephrase_loading(app, *request_id, kExplainMode, request->source_text, false); !emitted)
    return answer_error(emitted.error());
  start_generation(app, *request_id, kExplainMode.mode, request->source, std::move(request->source_text),
                   std::nullopt, std::move(*language));
  return answer_null();
}

}  // namespace parlune
