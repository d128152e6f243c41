#include "rephrase/request.hpp"

#include <utility>

#include "app/launch_options.hpp"
#include "app/locale.hpp"
#include "app/names.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/generation.hpp"
#include "rephrase/popup_events.hpp"
#include "support/text.hpp"

namespace parlune {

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

}  // namespace parlune
