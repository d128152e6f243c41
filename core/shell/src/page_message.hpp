#pragma once
// Reading the message a page posts: {"cmd", "args"} or {"cmd", "bytes"}, bounded in size and depth
// before the JSON parser sees it. Private to the shell.

#include <span>
#include <string>

#include "parlune/shell/invoke.hpp"

namespace parlune::shell::detail {

struct PageCall {
  std::string command;
  Payload payload;
};

// The call that `message` holds, which this overwrites while reading it in place; an error
// "malformed call: ..." for anything else.
Result<PageCall> read_page_call(std::span<char> message);

}  // namespace parlune::shell::detail
