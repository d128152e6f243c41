/*
 * Builds each popup event's JSON payload by starting from a requestId entry and appending keys in
 * a fixed order, and sends events to the popup window alone. Optional values are added only when
 * present, except the too-long length, which is written as null. Emission results go back to the
 * callers, who can pass a failure to log_emit_failure.
 */
#include "rephrase/popup_events.hpp"

#include "app/names.hpp"
#include "parlune/shell/log.hpp"

#include <cstdio>

namespace parlune {

JsonObject serialize_request_id_entry(std::uint64_t request_id) {
  JsonObject object;
  object.add("requestId", request_id);
  return object;
}

std::string loading_payload(std::uint64_t request_id, const ModeInfo& mode, std::string_view source_text,
                            bool tutorial) {
  auto payload = serialize_request_id_entry(request_id);
  // The mode row's three fields go out as given, so the page learns whether the answer replaces
  // the selection.
  payload.add("mode", mode.mode)
      .add("label", mode.label)
      .add("replacesSelection", mode.replaces_selection)
      .add("sourceText", source_text);
  // tutorial appears only when true; a false value is left out, not written.
  if (tutorial) payload.add("tutorial", true);
  return payload.text();
}

std::string needs_language_payload(std::uint64_t request_id, std::string_view source_text,
                                   const std::optional<std::string>& os_locale_hint) {
  auto payload = serialize_request_id_entry(request_id);
  // This payload always uses the explain row's mode and label and has no replacesSelection key.
  payload.add("mode", kExplainMode.mode).add("label", kExplainMode.label).add("sourceText", source_text);
  if (os_locale_hint) payload.add("osLocaleHint", std::string_view(*os_locale_hint));
  return payload.text();
}

std::string done_payload(std::uint64_t request_id, bool incomplete, const std::optional<std::string>& language) {
  auto payload = serialize_request_id_entry(request_id);
  payload.add("incomplete", incomplete);
  if (language) payload.add("language", std::string_view(*language));
  return payload.text();
}

std::string error_payload(std::uint64_t request_id, std::string_view message) {
  return serialize_request_id_entry(request_id).add("message", message).text();
}

std::string too_long_payload(std::uint64_t request_id, std::uint32_t limit, std::optional<std::uint32_t> length) {
  auto payload = serialize_request_id_entry(request_id);
  // Widened to 64 bits for the writer; limit 3000 with an unknown length gives keys requestId,
  // limit and length in that order, with length null.
  payload.add("limit", std::uint64_t{limit});
  if (length)
    payload.add("length", std::uint64_t{*length});
  else
    payload.add_null("length");
  return payload.text();
}

std::string notice_payload(std::uint64_t request_id, std::string_view message) {
  return serialize_request_id_entry(request_id).add("message", message).text();
}

shell::Result<void> emit_popup_event(const shell::App& app, std::string_view event, std::string payload) {
  return app.emit_to(kPopupWindow, event, std::move(payload));
}

shell::Result<void> emit_rephrase_loading(const shell::App& app, std::uint64_t request_id, const ModeInfo& mode,
                                          std::string_view source_text, bool tutorial) {
  return emit_popup_event(app, events::kLoading, loading_payload(request_id, mode, source_text, tutorial));
}

shell::Result<void> emit_rephrase_done(const shell::App& app, std::uint64_t request_id, bool incomplete,
                                       const std::optional<std::string>& language) {
  return emit_popup_event(app, events::kDone, done_payload(request_id, incomplete, language));
}

void log_emit_failure(std::string_view what, const shell::Result<void>& emitted) {
  if (emitted) return;
  log::failure("failed to emit {}: {}", what, emitted.error().message);
  // Standard output is flushed so that the line appears at once beside the generation's other
  // output.
  std::fflush(stdout);
}

}  // namespace parlune
