#pragma once
// The task that produces one request's result: from the local mock backend or the backend's
// generation endpoint, with one forced token refresh after a 401, ending in exactly one closing
// popup event (done, error or tooLong) or in the sign-in prompt.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/shell/app.hpp"
#include "rephrase/generate_client.hpp"
#include "rephrase/request.hpp"
#include "support/runtime.hpp"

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
  bool mock = false;
};

// What the task talks to and how long it waits; tests put in their own.
struct GenerationSettings {
  // One call of the generation endpoint with the input and the given token.
  using Generate = std::function<rt::Task<GenerateResult>(const GenerationInput&, std::optional<std::string>)>;
  Generate generate;  // empty: `request_generate` against the compiled-in backend
  rt::Duration mock_pacing = std::chrono::milliseconds(60);
  rt::Duration refresh_deadline = std::chrono::seconds(5);
};

rt::Task<void> run_generation(GenerationInput input, GenerationSettings settings = {});

}  // namespace parlune
