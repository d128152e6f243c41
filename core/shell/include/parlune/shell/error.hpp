#pragma once
// Errors as values: every fallible shell operation answers a Result whose error carries a message
// text, and a kind for the callers that act differently on some failures.

#include <expected>
#include <string>
#include <utility>

namespace parlune::shell {

enum class ErrorKind {
  Failed,      // any failure that no caller tells apart
  TimedOut,    // the peer (a selection's owner, the main thread) did not answer in time
  Refused,     // the peer answered, but does not offer what was asked for
  Unsupported  // this desktop cannot do it (a keyboard layout without the key, for instance)
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Failed;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Failed) {
  return std::unexpected<Error>(Error{std::move(message), kind});
}

}  // namespace parlune::shell
