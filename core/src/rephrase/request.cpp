#include "rephrase/request.hpp"

#include <utility>

#include "app/launch_options.hpp"
#include "app/locale.hpp"
#include "app/names.hpp"
#include "parlune/shell/log.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/generation.hpp"
#include "rephrase/popup_events.hpp"
#include "rephrase/tone.hpp"
#include "support/text.hpp"

namespace parlune {

const ModeInfo& mode_row(std::string_view name) { return name == kExplainMode.mode ? kExplainMode : kRephraseMode; }

std::string_view source_name(RequestSource source) {
  switch (source) {
    case RequestSource::Picker: return "picker";
    case RequestSource::Direct: return "direct";
    case RequestSource::Replay: return "replay";
  }
  return "picker";
}

namespace {

bool can_send_requests(const App& app) { return mock_backend_enabled(app) || current_auth_token(app).has_value(); }

// The account page takes the place of the picker; no popup is shown, since a show already queued
// would bring the popup back after the sign-in prompt hid it.
void sign_in_instead(const App& app) {
  if (auto picker = app.window(kPickerWindow)) (void)picker->hide();
  prompt_sign_in(app);
}

}  // namespace

shell::Result<void> begin_request(const App& app, std::uint64_t request_id, const ModeInfo& mode,
                                  RequestSource source, std::string text, WindowAnchor anchor) {
  app.state<CurrentRequest>().set(RequestRecord{text, std::nullopt, mode.mode, source});
  if (!can_send_requests(app)) {
    sign_in_instead(app);
    return {};
  }
  if (auto shown = show_popup(app, anchor); !shown) return shown;

  if (mode.mode == kExplainMode.mode) {
    // A word or three is ambiguous: the popup asks which language to explain it in first.
    const std::size_t words = count_words(text);
    if (words >= 1 && words <= 3)
      return emit_popup_event(app, events::kNeedsLanguage,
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
  if (!token && !mock) return prompt_sign_in(app);
  std::optional<std::string> tone;
  if (mode == kRephraseMode.mode) {
    auto saved = read_saved_tone();
    // An unreadable tone file does not stop the request; it goes out untoned, and the log says why.
    if (!saved) log::failure("saved tone not applied: {}", saved.error().message);
    if (saved) tone = std::move(*saved);
  }

  GenerationInput input{.app = app,
                        .request_id = request_id,
                        .text = std::move(text),
                        .mode = std::string(mode),
                        .source = source,
                        .previous_output = std::move(previous_output),
                        .tone = std::move(tone),
                        .token = std::move(token),
                        .language = std::move(language),
                        .mock = mock};
  auto handle = rt::spawn(run_generation(std::move(input)));
  auto& current = app.state<CurrentGenerationTask>();
  auto replaced = current.replace(std::move(handle));
  if (!replaced || replaced->is_finished()) return;
  auto beyond = current.superseded.with([&](std::vector<rt::TaskHandle>& running) {
    std::erase_if(running, [](const rt::TaskHandle& task) { return task.is_finished(); });
    running.push_back(std::move(*replaced));
    std::vector<rt::TaskHandle> oldest;
    while (running.size() > kSupersededLimit) {
      oldest.push_back(std::move(running.front()));
      running.erase(running.begin());
    }
    return oldest;
  });
  for (const auto& task : beyond) task.abort();
}

void stop_generation(const App& app) {
  auto& current = app.state<CurrentGenerationTask>();
  if (auto handle = current.take()) handle->abort();
  auto superseded = current.superseded.with([](std::vector<rt::TaskHandle>& running) { return std::exchange(running, {}); });
  for (const auto& task : superseded) task.abort();
}

CommandResult stop_generation_command(const App& app, const Invocation&) {
  stop_generation(app);
  return answer_null();
}

}  // namespace parlune
