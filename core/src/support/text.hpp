#pragma once
// UTF-8 text helpers.

#include <string_view>

namespace parlune {

bool is_valid_utf8(std::string_view bytes);

// Removes white space (the Unicode White_Space characters) at both ends of valid UTF-8 text.
std::string_view trim(std::string_view text);

}  // namespace parlune
