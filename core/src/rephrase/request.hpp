#pragma once
// A request: one run of the backend on one captured text in one mode, and its start: remember it,
// bring up the popup, then ask for an explanation language or start the generation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "rephrase/generation.hpp"  // what a request runs, started and stopped by its callers too
#include "rephrase/modes.hpp"
#include "rephrase/popup.hpp"
#include "support/state.hpp"

namespace parlune {

struct RequestRecord {
  std::string source_text;
  std::optional<std::string> language;
  std::string_view mode;  // one of the constant mode names "rephrase" and "explain"
  RequestSource source = RequestSource::Picker;
};

struct CurrentRequest : Guarded<std::optional<RequestRecord>> {};

// Request identifiers, one per capture or re-run.
struct RequestIds : IdCounter {};
inline std::uint64_t take_request_id(const shell::App& app) { return app.state<RequestIds>().take(); }

// Replaces the current request, shows the popup at `anchor` and either asks the popup for the
// language of a short explanation or starts the generation.
shell::Result<void> begin_request(const App& app, std::uint64_t request_id, const ModeInfo& mode,
                                  RequestSource source, std::string text, WindowAnchor anchor);

}  // namespace parlune
