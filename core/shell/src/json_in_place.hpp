#pragma once
// Reading a large JSON text without the copies of a growing buffer: strings are decoded where they
// stand in the text, then each is copied once into the value. A page call may carry megabytes of
// text (an accepted answer), and every fresh buffer of that size costs its page faults.

#include <cstddef>
#include <span>

#include "parlune/shell/invoke.hpp"

namespace parlune::shell::detail {

// Whether the keys of the outermost object may repeat (the last value wins, as everywhere inside it).
enum class TopKeys { MayRepeat, Unique };

// The value of `text`, which this overwrites; an error saying why when it is not one valid JSON value
// (invalid UTF-8 included), nests deeper than `max_depth`, or repeats a key of the outermost object
// where `top_keys` forbids it.
Result<Json> parse_json_in_place(std::span<char> text, std::size_t max_depth, TopKeys top_keys = TopKeys::MayRepeat);

}  // namespace parlune::shell::detail
