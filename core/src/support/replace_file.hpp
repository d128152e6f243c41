#pragma once
// Replacing a file so that a reader sees either the old or the new one, never a half-written file,
// and the new one survives a crash once this answers.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "parlune/shell/error.hpp"

namespace parlune {

// Writes `bytes` beside `target` under a temporary name with the target's permission bits, flushes
// it to disk, renames it over `target` and flushes the directory. On any failure before the rename
// the temporary file is removed and `target` is left as it was.
shell::Result<void> replace_file(const std::string& target, std::span<const std::uint8_t> bytes);

// Whether `replace_file` could write beside `target`: creates and removes one temporary file there.
shell::Result<void> check_writable_beside(const std::string& target);

// Removes the temporary files that an interrupted `replace_file` of `target` left beside it: regular
// files named exactly as its temporary files are, never what a link of that name points to. Answers
// the names removed; a file that cannot be removed is logged and left.
std::vector<std::string> remove_leftover_replacements(const std::string& target);

}  // namespace parlune
