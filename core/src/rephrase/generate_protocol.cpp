// Kept apart from the socket code so that the fuzz targets link it alone.

#include "rephrase/generate_protocol.hpp"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/json_writer.hpp"
#include "support/text.hpp"

namespace parlune {

namespace {

using Json = nlohmann::json;

// This is called only after the opening brace is in `out`: a size above one means a member is
// already there, so a comma goes first. Both the key and the value are quoted.
void append_member(std::string& out, std::string_view key, std::string_view value) {
  if (out.size() > 1) out += ',';
  out += json_quote(key);
  out += ':';
  out += json_quote(value);
}

// Only unsigned JSON integers up to 4294967295 pass; a negative, fractional or larger number gives
// none, so 5000000000 is rejected.
std::optional<std::uint32_t> as_u32(const Json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  auto number = value.get<std::uint64_t>();
  if (number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

// Gives a record only when `limit` is a valid u32. `length` may be absent or null, but a value
// present that is not a valid u32 rejects the whole record, and the caller then falls back to a
// Status error.
std::optional<GenerateError::TooLong> read_too_long(const Json& object) {
  auto limit = object.find("limit");
  if (limit == object.end()) return std::nullopt;
  auto limit_value = as_u32(*limit);
  if (!limit_value) return std::nullopt;
  GenerateError::TooLong record{*limit_value, std::nullopt};
  if (auto length = object.find("length"); length != object.end() && !length->is_null()) {
    record.length = as_u32(*length);
    if (!record.length) return std::nullopt;
  }
  return record;
}

}  // namespace

std::string write_generate_request(const GenerateRequest& request) {
  std::string out;
  out.reserve(128);
  out += '{';
  append_member(out, "text", request.text);
  append_member(out, "mode", request.mode);
  append_member(out, "source", request.source);
  if (request.previous_output) append_member(out, "previousOutput", *request.previous_output);
  if (request.language) append_member(out, "language", *request.language);
  if (request.tone) append_member(out, "tone", *request.tone);
  out += '}';
  return out;
}

// The message is chosen by the alternative the variant holds. For TooLong only the limit appears:
// a limit of 5000 gives "input over the 5000-character limit".
std::string GenerateError::display_text() const {
  struct Text {
    std::string operator()(const Transport& error) const {
      return fmt::format("couldn't reach the rephrase server: {}", error.description);
    }
    std::string operator()(const Status& error) const {
      return fmt::format("rephrase server returned {}: {}", error.code, error.message);
    }
    std::string operator()(const TooLong& error) const {
      return fmt::format("input over the {}-character limit", error.limit);
    }
  };
  return std::visit(Text{}, value);
}

std::optional<std::uint16_t> GenerateError::status_code() const {
  if (const auto* status = std::get_if<Status>(&value)) return status->code;
  return std::nullopt;
}

GenerateError::Status status_fallback(std::uint16_t status) {
  return {status, fmt::format("request failed with status {}", status)};
}

GenerateError read_generate_error_body(std::uint16_t status, std::string_view body) {
  // Read as one whole value first, so a member named twice counts with its last occurrence.
  auto value = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Text that does not parse, or JSON that is not an object, such as an array, yields the generic
  // "request failed with status N" message.
  if (value.is_discarded() || !value.is_object()) return {status_fallback(status)};
  auto error = value.find("error");
  if (error == value.end() || !error->is_string()) return {status_fallback(status)};
  const auto& code = error->get_ref<const std::string&>();
  // The too-long reading applies only with status 400. If its fields are bad, the error falls
  // through to a Status whose message is the code string "input_too_long".
  if (status == 400 && code == "input_too_long") {
    if (auto too_long = read_too_long(value)) return {*too_long};
  }
  return {GenerateError::Status{status, code}};
}

std::optional<std::string> answer_language(std::optional<std::string_view> first_header_value) {
  if (!first_header_value) return std::nullopt;
  // A control byte other than tab, DEL, or any non-ASCII byte rejects the whole value; nothing is
  // trimmed.
  for (unsigned char c : *first_header_value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return std::string(*first_header_value);
}

std::string generate_url(std::string_view base_url) { return fmt::format("{}/generate", base_url); }

Utf8Splitter::Step Utf8Splitter::feed(std::string_view piece) {
  std::string_view bytes = piece;
  if (!pending_.empty()) {
    // Only the start of one character waits here: join it with the new piece so that the
    // character goes out whole at the start of this chunk.
    joined_.assign(pending_);
    joined_.append(piece);
    pending_.clear();
    bytes = joined_;
  }
  auto scan = scan_utf8(bytes);
  // When the scan stops on a character cut short, the bytes after the valid prefix are kept and
  // joined to the front of the next piece. An Invalid stop keeps nothing.
  if (scan.stop == Utf8Scan::Stop::CutShort) pending_.assign(bytes.substr(scan.valid));
  return {bytes.substr(0, scan.valid), scan.stop == Utf8Scan::Stop::Invalid};
}

std::string chunk_payload(std::uint64_t request_id, std::string_view text) {
  return JsonObject().add("requestId", request_id).add("text", text).text();
}

}  // namespace parlune
