#pragma once
// A request: one run of the backend on one captured text in one mode. Its start (remember it, bring up
// the popup, then ask for an explanation language or start the generation), the start and stop of a
// generation, and the mode table that the whole pipeline shares.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "rephrase/popup.hpp"
#include "support/runtime.hpp"
#include "support/state.hpp"

namespace parlune {

// Where a request came from; sent to the backend as `source`.
enum class RequestSource : std::uint8_t { Picker = 0, Direct = 1, Replay = 2 };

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

// The running generation task or tutorial stream. A replaced task runs on (the popup ignores its
// events) among the `superseded`, oldest first; past kSupersededLimit the oldest is aborted, so that
// chords in quick succession cannot pile up open connections.
inline constexpr std::size_t kSupersededLimit = 2;
struct CurrentGenerationTask : Guarded<std::optional<rt::TaskHandle>> {
  Guarded<std::vector<rt::TaskHandle>> superseded;
};

// One row of the mode table.
struct ModeInfo {
  std::string_view mode;
  std::string_view label;
  bool replaces_selection;

  friend constexpr bool operator==(const ModeInfo&, const ModeInfo&) = default;
};

inline constexpr ModeInfo kRephraseMode{"rephrase", "Rephrase", true};
inline constexpr ModeInfo kExplainMode{"explain", "Explain", false};

// "explain" gives the explain row; every other name the rephrase row.
const ModeInfo& mode_row(std::string_view name);

std::string_view source_name(RequestSource source);


// Replaces the current request, shows the popup at `anchor` and either asks the popup for the
// language of a short explanation or starts the generation.
shell::Result<void> begin_request(const App& app, std::uint64_t request_id, const ModeInfo& mode,
                                  RequestSource source, std::string text, WindowAnchor anchor);

// Spawns the generation task, or sends the user to sign in when no token is held outside mock mode.
// The handle it replaces is dropped, not aborted: that task runs on and the popup ignores it.
void start_generation(App app, std::uint64_t request_id, std::string_view mode, RequestSource source,
                      std::string text, std::optional<std::string> previous_output,
                      std::optional<std::string> language);

// Aborts the running generation and every one it replaced: nothing of them streams on unseen.
void stop_generation(const App& app);

// Commands.
CommandResult stop_generation_command(const App& app, const Invocation& call);

}  // namespace parlune
