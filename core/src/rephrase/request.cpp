#include "rephrase/request.hpp"

#include <cstdlib>

#include "app/launch_options.hpp"
#include "app/locale.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/generation.hpp"
#include "rephrase/popup_events.hpp"
#include "rephrase/tone.hpp"

namespace parlune {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The character at `at` and its length; a byte that does not start a character counts as itself.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (at + length > s.size()) length = 1;
  if (length == 1) return {lead, 1};
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return {c, length};
}

}  // namespace

const ModeInfo& mode_row(std::string_view name) { return name == EXPLAIN_MODE.mode ? EXPLAIN_MODE : REPHRASE_MODE; }

std::string_view source_name(RequestSource source) {
  switch (source) {
    case RequestSource::Picker: return "picker";
    case RequestSource::Direct: return "direct";
    case RequestSource::Replay: return "replay";
  }
  return "picker";
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t at = 0; at < text.size();) {
    auto [c, length] = decode(text, at);
    at += length;
    const bool space = is_white_space(c);
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

shell::Result<void> begin_request(const App& app, std::uint64_t request_id, const ModeInfo& mode,
                                  RequestSource source, std::string text, WindowAnchor anchor) {
  app.state<CurrentRequest>().set(RequestRecord{text, std::nullopt, mode.mode, source});
  if (auto shown = show_popup(app, anchor); !shown) return shown;

  if (mode.mode == EXPLAIN_MODE.mode) {
    // A word or three is ambiguous: the popup asks which language to explain it in first.
    const std::size_t words = count_words(text);
    if (words >= 1 && words <= 3)
      return emit_popup_event(app, "rephrase:needsLanguage",
                              needs_language_payload(request_id, text, system_language()));
  }
  if (auto emitted = emit_rephrase_loading(app, request_id, mode, text, false); !emitted) return emitted;
  start_generation(app, request_id, mode.mode, source, std::move(text), std::nullopt, std::nullopt);
  return {};
}

void start_generation(App app, std::uint64_t request_id, std::string_view mode, RequestSource source,
                      std::string text, std::optional<std::string> previous_output,
                      std::optional<std::string> language) {
  const bool mock = mock_backend_enabled(app);
  auto token = mock ? std::nullopt : current_auth_token(app);
  auto tone = mode == REPHRASE_MODE.mode ? read_saved_tone() : std::nullopt;
  if (!token && !mock) return prompt_sign_in(app);

  GenerationInput input{app,  request_id,           std::move(text), std::string(mode), source,
                        std::move(previous_output), std::move(tone), std::move(token), std::move(language), mock};
  auto handle = rt::spawn(run_generation(std::move(input)));
  app.state<CurrentGenerationTask>().set(std::move(handle));
}

CommandResult stop_generation_command(const App& app, const Invocation&) {
  if (auto handle = app.state<CurrentGenerationTask>().take()) handle->abort();
  return answer_null();
}

}  // namespace parlune
