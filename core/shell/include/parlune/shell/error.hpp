#pragma once
// Errors as values: every fallible shell operation answers a Result whose error carries a message text.

#include <expected>
#include <string>
#include <utility>

namespace parlune::shell {

struct Error {
  std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace parlune::shell
