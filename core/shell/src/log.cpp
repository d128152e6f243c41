/*
 * Writes one line per call, to standard output for Info and to standard error for every other
 * kind, prefixed by "topic: " when a topic is given.
 */
#include "parlune/shell/log.hpp"

#include <cstdio>

namespace parlune::log {

void write(Kind kind, std::string_view topic, std::string_view text) {
  std::FILE* stream = kind == Kind::Info ? stdout : stderr;
  if (topic.empty())
    fmt::print(stream, "{}\n", text);
  else
    fmt::print(stream, "{}: {}\n", topic, text);
}

}  // namespace parlune::log
