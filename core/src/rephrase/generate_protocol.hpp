#pragma once
// The transport-free half of the generation call: the request body, the answer's outcome and error
// kinds, the error-body reading, the language header, the URL join, the streamed-UTF-8 splitter and
// the chunk payload; public so that they can be tested and fuzzed without a socket.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace parlune {

// The JSON body of the generation post. Optional members are written only when given (an empty
// string counts as given).
struct GenerateRequest {
  std::string_view text;
  std::string_view mode;    // "rephrase" or "explain"
  std::string_view source;  // "picker", "direct" or "replay"
  std::optional<std::string_view> previous_output;
  std::optional<std::string_view> language;
  std::optional<std::string_view> tone;
};

// Compact JSON, members in the order text, mode, source, previousOutput, language, tone.
std::string write_generate_request(const GenerateRequest& request);

// The result of a call that got a 2xx answer.
struct GenerateOutcome {
  // The answer ended cleanly and every byte was forwarded.
  struct Complete {
    std::optional<std::string> language;  // from the answer's content-language header
    friend bool operator==(const Complete&, const Complete&) = default;
  };
  // Bytes that are not UTF-8, an answer that ended inside a character, or a read that failed.
  struct Incomplete {
    friend bool operator==(const Incomplete&, const Incomplete&) = default;
  };

  std::variant<Complete, Incomplete> value;
  friend bool operator==(const GenerateOutcome&, const GenerateOutcome&) = default;
};

// The result of a call that got no 2xx answer.
struct GenerateError {
  struct Transport {
    std::string description;  // the HTTP client's description of the failure
    friend bool operator==(const Transport&, const Transport&) = default;
  };
  struct Status {
    std::uint16_t code = 0;
    std::string message;
    friend bool operator==(const Status&, const Status&) = default;
  };
  struct TooLong {
    std::uint32_t limit = 0;
    std::optional<std::uint32_t> length;
    friend bool operator==(const TooLong&, const TooLong&) = default;
  };

  std::variant<Transport, Status, TooLong> value;
  friend bool operator==(const GenerateError&, const GenerateError&) = default;

  // What the popup shows when the generation task reports this error.
  std::string display_text() const;
  // The status code of a `Status` error, none for the other kinds.
  std::optional<std::uint16_t> status_code() const;
};

using GenerateResult = std::expected<GenerateOutcome, GenerateError>;

// Reads the body that came with a status outside 200..299 (as far as the core reads it: `error`, and
// `limit`/`length` for "input_too_long" with status 400) into the error the call ends with.
GenerateError read_generate_error_body(std::uint16_t status, std::string_view body);

// The status fallback when the error body cannot be read or says nothing usable.
GenerateError::Status status_fallback(std::uint16_t status);

// The language of a 2xx answer from its first content-language header value: the value unchanged
// when every byte is a tab or printable ASCII, otherwise (or without the header) none.
std::optional<std::string> answer_language(std::optional<std::string_view> first_header_value);

// The generation endpoint under a backend base URL.
std::string generate_url(std::string_view base_url);

// Turns a body arriving in arbitrary pieces into chunks of whole UTF-8 characters. Between pieces it
// holds back at most the first three bytes of one character whose remaining bytes have not arrived.
class Utf8Splitter {
 public:
  struct Step {
    std::string_view chunk;  // whole characters to forward now; empty when there is nothing to send
    bool invalid = false;    // a byte sequence that no further bytes can complete: stop reading
  };

  // The returned chunk refers to `piece` or to the splitter's own buffer and is valid until the
  // next call. After an invalid step the splitter must not be fed again.
  Step feed(std::string_view piece);
  // True when bytes of an unfinished character are held back (the answer must not end here).
  bool holds_bytes() const { return !pending_.empty(); }

 private:
  std::string pending_;
  std::string joined_;
};

// The `rephrase:chunk` payload: {"requestId":<id>,"text":"<text>"}.
std::string chunk_payload(std::uint64_t request_id, std::string_view text);

}  // namespace parlune
