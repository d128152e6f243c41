#pragma once
// Page → core calls. A page calls a command by name with a JSON object of arguments (or a raw byte
// body); the core answers exactly once with a JSON value or an error text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "parlune/shell/error.hpp"

namespace parlune::shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The most a page call may carry: big enough for an accepted answer of the largest size a request
// brings, with its HTML copy beside it, and far below what would exhaust memory.
inline constexpr std::size_t kPageCallLimit = 128u << 20;
// The deepest nesting of arrays and objects a page call may carry; the pages send a few levels.
inline constexpr std::size_t kPageCallDepth = 64;

// What a page sent: a JSON object of arguments, or a raw byte body.
using Payload = std::variant<Json, Bytes>;

// Answers one page call. Move-only; the first answer wins and later ones are ignored. A responder
// destroyed without an answer rejects the call, so no page promise is ever left pending.
// Safe to use from any thread: the answer is handed to the main thread by the shell.
class Responder {
 public:
  using Reply = std::move_only_function<void(std::string reply_json)>;

  Responder() = default;
  Responder(std::string command, Reply reply);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&&) noexcept;
  ~Responder();

  // Answers with a JSON value given as its exact text ("null", "true", "\"text\"", "{...}").
  void resolve_json(std::string value_json);
  void resolve(const Json& value);
  void resolve_null() { resolve_json("null"); }
  void reject(std::string_view message);

  bool answered() const { return !reply_; }

 private:
  void send(std::string reply_json);

  std::string command_;
  Reply reply_;
};

// One page call as the shell hands it to the application's command handler.
struct Invocation {
  std::string command;
  Payload payload;
  std::string window_label;  // the window whose page called
  Responder responder;
};

// Argument extraction. The errors name the command and the key; the texts are the shell's own.
Result<std::string> arg_string(const Invocation& call, std::string_view key);
// The same string moved out of the call instead of copied, for a text that may run to megabytes.
Result<std::string> take_arg_string(Invocation& call, std::string_view key);
Result<std::optional<std::string>> arg_optional_string(const Invocation& call, std::string_view key);
Result<std::uint64_t> arg_u64(const Invocation& call, std::string_view key);
Result<bool> arg_bool(const Invocation& call, std::string_view key);
// The raw value of a key (for structured arguments), or none when it is missing.
Result<std::optional<Json>> arg_json(const Invocation& call, std::string_view key);
// The shell's refusal of a command or operation that the calling window may not use.
Error not_allowed(std::string_view command, std::string_view window_label);
// The shell's invalid-arguments error, for structured arguments that a caller checks itself.
Error invalid_argument(const Invocation& call, std::string_view key, std::string_view reason);

}  // namespace parlune::shell
