#pragma once
// The events that tell the popup page what to show. Every payload is one compact JSON object whose
// first key is `requestId`; the key orders are fixed, and an omitted optional key is left out
// entirely (never null) unless its type includes null. `rephrase:chunk` is the server module's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/names.hpp"
#include "parlune/shell/app.hpp"
#include "rephrase/modes.hpp"
#include "support/json_writer.hpp"

namespace parlune {

// An object whose first entry is the request identifier; the payloads go on from it.
JsonObject serialize_request_id_entry(std::uint64_t request_id);

std::string loading_payload(std::uint64_t request_id, const ModeInfo& mode, std::string_view source_text,
                            bool tutorial);
std::string needs_language_payload(std::uint64_t request_id, std::string_view source_text,
                                   const std::optional<std::string>& os_locale_hint);
std::string done_payload(std::uint64_t request_id, bool incomplete, const std::optional<std::string>& language);
std::string error_payload(std::uint64_t request_id, std::string_view message);
std::string too_long_payload(std::uint64_t request_id, std::uint32_t limit, std::optional<std::uint32_t> length);
std::string notice_payload(std::uint64_t request_id, std::string_view message);

// Each sends its event to the popup window only.
shell::Result<void> emit_rephrase_loading(const shell::App& app, std::uint64_t request_id, const ModeInfo& mode,
                                          std::string_view source_text, bool tutorial);
shell::Result<void> emit_rephrase_done(const shell::App& app, std::uint64_t request_id, bool incomplete,
                                       const std::optional<std::string>& language);
shell::Result<void> emit_popup_event(const shell::App& app, std::string_view event, std::string payload);

// A failed emission of a generation, as "failed to emit <what>: reason"; on standard output, one
// line each, beside the generation's other lines.
void log_emit_failure(std::string_view what, const shell::Result<void>& emitted);

}  // namespace parlune
