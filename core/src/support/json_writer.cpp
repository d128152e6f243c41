/*
 * Turns text and values into JSON. json_quote makes a string literal from any bytes, sending text
 * that is not valid UTF-8 through repaired before append_escaped. JsonObject grows body_ from "{"
 * by one pair per add, each going through key; text() closes a copy, so adding may go on
 * afterwards.
 */
#include "support/json_writer.hpp"

#include <cmath>

#include <fmt/format.h>

#include "support/text.hpp"

namespace parlune {

namespace {

void append_escaped(std::string& out, std::string_view text) {
  // Read as unsigned char, so bytes of 0x80 and above, parts of multi-byte characters, reach the
  // default branch and are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out += static_cast<char>(c);
    }
  }
}

// Replaces each piece that does not form a character (a byte that cannot start one, or a lead with
// the continuation bytes that fit it) with one U+FFFD, as the shell's quoter and browsers do.
std::string repaired(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8(text, at);
    if (step.status == Utf8Step::Status::Whole)
      out.append(text.substr(at, step.length));
    else
      out += "\xEF\xBF\xBD";
    at += step.length;
  }
  return out;
}

}  // namespace

std::string json_quote(std::string_view text) {
  std::string out = "\"";
  if (is_valid_utf8(text))
    append_escaped(out, text);
  else
    append_escaped(out, repaired(text));
  out += '"';
  return out;
}

void JsonObject::key(std::string_view name) {
  // body_ is only "{" before the first pair, so every pair but the first is preceded by a comma.
  if (body_.size() > 1) body_ += ',';
  body_ += json_quote(name);
  body_ += ':';
}

JsonObject& JsonObject::add(std::string_view name, std::string_view value) {
  key(name);
  body_ += json_quote(value);
  return *this;
}

JsonObject& JsonObject::add(std::string_view name, const std::optional<std::string>& value) {
  return value ? add(name, std::string_view(*value)) : add_null(name);
}

JsonObject& JsonObject::add(std::string_view name, bool value) { return add_raw(name, value ? "true" : "false"); }

JsonObject& JsonObject::add(std::string_view name, std::uint64_t value) { return add_raw(name, fmt::format("{}", value)); }

JsonObject& JsonObject::add(std::string_view name, double value) {
  // NaN and the infinities have no JSON form.
  if (!std::isfinite(value)) return add_null(name);
  return add_raw(name, fmt::format("{}", value));
}

JsonObject& JsonObject::add_null(std::string_view name) { return add_raw(name, "null"); }

JsonObject& JsonObject::add_raw(std::string_view name, std::string_view json) {
  key(name);
  body_ += json;
  return *this;
}

}  // namespace parlune
