#pragma once
// Reading a large JSON text without the copies of a growing buffer: strings are decoded where they
// stand in the text, then each is copied once into the value. A page call may carry megabytes of
// text (an accepted answer), and every fresh buffer of that size costs its page faults.

#include <cstddef>
#include <optional>
#include <span>

#include "parlune/shell/invoke.hpp"

namespace parlune::shell::detail {

// The value of `text`, which this overwrites; nullopt when it is not one valid JSON value (invalid
// UTF-8 included) or nests deeper than `max_depth`.
std::optional<Json> parse_json_in_place(std::span<char> text, std::size_t max_depth);

}  // namespace parlune::shell::detail
