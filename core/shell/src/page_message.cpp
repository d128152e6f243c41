#include "page_message.hpp"

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "json_in_place.hpp"
#include "parlune/shell/base64.hpp"

namespace parlune::shell::detail {

namespace {

std::optional<unsigned> hex4(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text.substr(0, 4)) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

bool is_high_surrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xD800 && *unit <= 0xDBFF; }
bool is_low_surrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xDC00 && *unit <= 0xDFFF; }

// What the JSON parser would only call invalid, said plainly, and what must not reach it at all: a
// message past the size bound, or nesting past the depth bound (the copies and the text of a JSON
// value recurse once per level, so a deep one overflows the stack). One pass over the text,
// stepping over strings; anything else malformed is left to the parser.
std::optional<std::string> call_problem(std::string_view message) {
  if (message.size() > kPageCallLimit) return fmt::format("larger than {} bytes", kPageCallLimit);
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      if ((c == '[' || c == '{') && ++depth > kPageCallDepth)
        return fmt::format("nested deeper than {} levels", kPageCallDepth);
      if ((c == ']' || c == '}') && depth > 0) --depth;
    } else if (c == '"') {
      in_string = false;
    } else if (c == '\\' && i + 1 < message.size() && message[i + 1] == 'u') {
      auto unit = hex4(message.substr(i + 2));
      // A JavaScript string may hold half of a pair, which is no Unicode text at all.
      if (is_high_surrogate(unit)) {
        if (message.substr(i + 6, 2) != "\\u" || !is_low_surrogate(hex4(message.substr(i + 8))))
          return std::string("a string holds a lone surrogate, which is not Unicode text");
        i += 6;
      } else if (is_low_surrogate(unit)) {
        return std::string("a string holds a lone surrogate, which is not Unicode text");
      }
      i += 5;
    } else if (c == '\\') {
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<PageCall> read_page_call(std::span<char> message) {
  if (auto problem = call_problem(std::string_view(message.data(), message.size())))
    return fail("malformed call: " + *problem);
  // A name or a body given twice would leave it to the parser which of them runs.
  auto read = parse_json_in_place(message, kPageCallDepth, TopKeys::Unique);
  if (!read) return fail("malformed call: " + read.error().message);
  Json& parsed = *read;
  if (!parsed.is_object()) return fail("malformed call: not a JSON object");
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return fail("malformed call: no command name");
  PageCall call{cmd->get<std::string>(), Json::object()};
  if (auto bytes = parsed.find("bytes"); bytes != parsed.end()) {
    auto decoded = bytes->is_string() ? decode_base64(bytes->get_ref<const std::string&>()) : std::nullopt;
    if (!decoded) return fail("malformed call: the byte body is not base64");
    call.payload = std::move(*decoded);
  } else if (auto args = parsed.find("args"); args != parsed.end()) {
    call.payload = std::move(*args);
  }
  return call;
}

}  // namespace parlune::shell::detail
