#pragma once
// The program's one log. A line that tells what the program does goes to standard output; a failure,
// or work left undone because of one, goes to standard error. A topic, where a line has one, leads
// it: "tray: ...". Each line is one write, so that lines from several threads never mix.

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace parlune::log {

enum class Kind { Info, Failure };

// Writes "text" or "topic: text" and a line feed to the stream of `kind`.
void write(Kind kind, std::string_view topic, std::string_view text);

template <class... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
  write(Kind::Info, {}, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void failure(fmt::format_string<Args...> format, Args&&... args) {
  write(Kind::Failure, {}, fmt::format(format, std::forward<Args>(args)...));
}

// The lines of one part of the program, led by its name.
class Topic {
 public:
  constexpr explicit Topic(std::string_view name) : name_(name) {}

  template <class... Args>
  void failure(fmt::format_string<Args...> format, Args&&... args) const {
    write(Kind::Failure, name_, fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  std::string_view name_;
};

}  // namespace parlune::log
