/*
 * Implements the reply side of a page call and the helpers that pull typed arguments out of its
 * payload. A Responder sends one JSON reply, either {"ok":...} or {"err":...}, and rejects by
 * itself if it is destroyed or overwritten before answering. The arg helpers share one lookup that
 * refuses raw byte bodies and non-object arguments. They then check the value's JSON type and turn
 * each failure into an Error naming the command and key.
 */
#include "parlune/shell/invoke.hpp"

#include <fmt/format.h>

#include "json_string.hpp"

namespace parlune::shell {

using detail::json_string;

// ---- responder ----

Responder::Responder(std::string command, Reply reply) : command_(std::move(command)), reply_(std::move(reply)) {}

// Moving empties the source's reply, so only the new responder can answer and the source's
// destructor stays silent.
Responder::Responder(Responder&& other) noexcept
    : command_(std::move(other.command_)), reply_(std::exchange(other.reply_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // An unanswered call held here is rejected before being replaced, so its page is not left
    // waiting.
    if (reply_) reject(fmt::format("command {} was dropped without an answer", command_));
    command_ = std::move(other.command_);
    reply_ = std::exchange(other.reply_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (reply_) reject(fmt::format("command {} was dropped without an answer", command_));
}

// Answers at most once: the reply is cleared before it is called, so later resolve or reject calls
// do nothing, including ones made from inside the reply.
void Responder::send(std::string reply_json) {
  if (!reply_) return;
  auto reply = std::exchange(reply_, nullptr);
  reply(std::move(reply_json));
}

// value_json is inserted unchecked, so it must already be valid JSON text.
void Responder::resolve_json(std::string value_json) { send("{\"ok\":" + value_json + "}"); }

void Responder::resolve(const Json& value) {
  // Dumps compact JSON and replaces invalid UTF-8 instead of throwing.
  resolve_json(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The message is quoted and escaped through json_string before being placed in the reply.
void Responder::reject(std::string_view message) { send("{\"err\":" + json_string(message) + "}"); }

Error not_allowed(std::string_view command, std::string_view window_label) {
  return Error{fmt::format("{} not allowed on window {}", command, window_label)};
}

// ---- argument extraction ----

Error invalid_argument(const Invocation& call, std::string_view key, std::string_view reason) {
  return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, reason)};
}

namespace {

Error missing_key(const Invocation& call, std::string_view key) {
  return Error{fmt::format("command {} missing required key {}", call.command, key)};
}

Error bytes_payload(const Invocation& call, std::string_view key) {
  return Error{fmt::format("command {} expected a JSON object with key {} but received a raw byte body",
                           call.command, key)};
}

// The value under `key`, or null when it is missing; errors for a body that is not a JSON object.
Result<const Json*> lookup(const Invocation& call, std::string_view key) {
  // A raw byte body has no keys, so every keyed lookup fails with its own message.
  if (std::holds_alternative<Bytes>(call.payload)) return std::unexpected(bytes_payload(call, key));
  const Json& args = std::get<Json>(call.payload);
  if (!args.is_object()) return std::unexpected(invalid_argument(call, key, "the arguments are not a JSON object"));
  auto found = args.find(key);
  // A missing key gives a null pointer, not an error. require turns that into an error, while the
  // optional readers accept it.
  return found == args.end() ? nullptr : &*found;
}

Result<const Json*> require(const Invocation& call, std::string_view key) {
  auto value = lookup(call, key);
  if (value && !*value) return std::unexpected(missing_key(call, key));
  return value;
}

Result<const std::string*> string_under(const Invocation& call, std::string_view key) {
  auto value = require(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(invalid_argument(call, key, "expected a string"));
  // The returned pointer points into the call's payload and is valid only while the call is alive
  // and unchanged.
  return &(*value)->get_ref<const std::string&>();
}

}  // namespace

Result<std::string> arg_string(const Invocation& call, std::string_view key) {
  auto text = string_under(call, key);
  if (!text) return std::unexpected(text.error());
  return **text;
}

// Moves the string out of the payload, leaving a valid but unspecified value in the call. Use
// arg_string when the call will be read again.
Result<std::string> take_arg_string(Invocation& call, std::string_view key) {
  auto text = string_under(call, key);
  if (!text) return std::unexpected(text.error());
  // The call is the caller's own: the lookup's const is only that of the shared lookup.
  return std::move(const_cast<std::string&>(**text));
}

Result<std::optional<std::string>> arg_optional_string(const Invocation& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return std::unexpected(value.error());
  // A missing key and an explicit JSON null both give an empty optional.
  if (!*value || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string()) return std::unexpected(invalid_argument(call, key, "expected a string or null"));
  return (*value)->get<std::string>();
}

Result<std::uint64_t> arg_u64(const Invocation& call, std::string_view key) {
  auto value = require(call, key);
  if (!value) return std::unexpected(value.error());
  const Json& number = **value;
  // Only integers parsed as non-negative fit; floats, negatives and numbers past 2^64 - 1 do not.
  if (!number.is_number_unsigned())
    return std::unexpected(invalid_argument(call, key, "expected a non-negative integer that fits in 64 bits"));
  return number.get<std::uint64_t>();
}

Result<bool> arg_bool(const Invocation& call, std::string_view key) {
  auto value = require(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(invalid_argument(call, key, "expected a boolean"));
  return (*value)->get<bool>();
}

// Copies the value. A missing key gives nullopt, while a JSON null gives an optional holding null.
Result<std::optional<Json>> arg_json(const Invocation& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::optional<Json>();
  return std::optional<Json>(**value);
}

}  // namespace parlune::shell
