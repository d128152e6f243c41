#pragma once
// The saved tone of rephrase requests, and re-running the current request in a newly chosen tone.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"

namespace parlune {

inline constexpr std::array<std::string_view, 4> kTones{"shorter", "polite", "firmer", "friendlier"};

std::optional<std::filesystem::path> tone_file_path();
// The `tone` file's trimmed content when it is exactly one of the four tones, else none; an error
// when the file cannot be read.
shell::Result<std::optional<std::string>> read_saved_tone();

// Commands.
CommandResult get_tone(const App& app, const Invocation& call);
CommandResult apply_tone(const App& app, const Invocation& call);

}  // namespace parlune
