#pragma once
// Reading a small file that anyone may have put in the way (a settings file, the autostart entry, a
// test build's fixture) without blocking on it or reading it whole.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "parlune/shell/error.hpp"

namespace parlune::shell {

// At most the first `count` bytes of `file`, so that a caller who asks for one byte more than it
// accepts can tell a longer file; none when the file is missing. An error "cannot read {path}:
// {reason}" when it cannot be opened or read, or is not a regular file: a pipe or a device is refused
// before a byte is read, and opening a pipe that has no writer returns at once.
Result<std::optional<std::string>> read_file_start(const std::filesystem::path& file, std::size_t count);

}  // namespace parlune::shell
