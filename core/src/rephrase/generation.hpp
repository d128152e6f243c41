#pragma once
// The task that produces one request's result, through the generation the application chose (the
// backend's endpoint, or the local mock), with one forced token refresh after a 401, ending in
// exactly one closing popup event (done, error or tooLong) or in the sign-in prompt; and the start
// and stop of that task.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "parlune/shell/app.hpp"
#include "rephrase/generate_client.hpp"
#include "rephrase/modes.hpp"
#include "support/runtime.hpp"
#include "support/state.hpp"

namespace parlune {

struct GenerationInput {
  shell::App app;
  std::uint64_t request_id = 0;
  std::string text{};
  std::string mode{};  // "rephrase" or "explain"
  RequestSource source = RequestSource::Picker;
  std::optional<std::string> previous_output{};
  std::optional<std::string> tone{};   // rephrase only
  std::optional<std::string> token{};  // none in mock mode
  std::optional<std::string> language{};
};

// What the task talks to and how long it waits; setup puts the mock backend in, tests their own.
struct GenerationSettings {
  // One call of the generation endpoint with the input and the given token.
  using Generate = std::function<rt::Task<GenerateResult>(const GenerationInput&, std::optional<std::string>)>;
  Generate generate;  // empty: `request_generate` against the compiled-in backend
  rt::Duration refresh_deadline = std::chrono::seconds(5);
};

// The settings every request's generation runs with.
struct ChosenGeneration : Guarded<GenerationSettings> {};

rt::Task<void> run_generation(GenerationInput input, GenerationSettings settings = {});

// The running generation task or tutorial stream. A replaced task runs on (the popup ignores its
// events) among the `superseded`, oldest first; past kSupersededLimit the oldest is aborted, so that
// chords in quick succession cannot pile up open connections.
inline constexpr std::size_t kSupersededLimit = 2;
struct CurrentGenerationTask : Guarded<std::optional<rt::TaskHandle>> {
  Guarded<std::vector<rt::TaskHandle>> superseded;
};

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
