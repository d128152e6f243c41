#pragma once
// Replacing a file so that a reader sees either the old or the new one, never a half-written file,
// and the new one survives a crash once this answers.

#include <cstdint>
#include <span>
#include <string>

#include "parlune/shell/error.hpp"

namespace parlune {

// Writes `bytes` beside `target` under a temporary name with the target's permission bits, flushes
// it to disk, renames it over `target` and flushes the directory. On any failure before the rename
// the temporary file is removed and `target` is left as it was.
shell::Result<void> replace_file(const std::string& target, std::span<const std::uint8_t> bytes);

}  // namespace parlune
