#pragma once
// The saved tone of rephrase requests: the `tone` file and its four values.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "parlune/shell/app.hpp"

namespace parlune {

inline constexpr std::array<std::string_view, 4> kTones{"shorter", "polite", "firmer", "friendlier"};

std::optional<std::filesystem::path> tone_file_path();
// The `tone` file's trimmed content when it is exactly one of the four tones, else none; an error
// when the file cannot be read.
shell::Result<std::optional<std::string>> read_saved_tone();
// Writes the trimmed tone, or removes the file for none; a name outside the four is refused.
shell::Result<void> save_tone(const std::optional<std::string>& tone);

}  // namespace parlune
