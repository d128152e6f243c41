#pragma once
// The local mock backend of `--mock-backend`: it echoes the request back in pieces, paced like a
// stream, or answers "too long" while MOCK_INPUT_TOO_LONG is set. Setup puts it in the generation's
// seam.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rephrase/generation.hpp"

namespace parlune {

inline constexpr std::uint32_t kMockTooLongLimit = 3000;
inline constexpr std::chrono::milliseconds kMockPacing{60};

// The generation seam's call that runs the mock backend, one piece every `pacing`.
GenerationSettings::Generate mock_generate(rt::Duration pacing = kMockPacing);

// Streams the echo to the popup, one piece every `pacing`, and answers as the backend would.
rt::Task<GenerateResult> run_mock_backend(const GenerationInput& input, rt::Duration pacing);

// The text the mock backend streams back for a request.
std::string mock_echo_text(std::string_view text, std::string_view mode, bool has_previous_output,
                           const std::optional<std::string>& tone);

}  // namespace parlune
