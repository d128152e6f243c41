#pragma once
// The shell's one JSON-string quoter, private to the shell and its back ends: the text as a JSON
// string, with bytes that are not UTF-8 replaced by U+FFFD.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace parlune::shell::detail {

inline std::string json_string(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace parlune::shell::detail
