#pragma once
// UTF-8 text helpers, all built on one decoder.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace parlune {

// One step of decoding: a whole character, the start of one that the bytes end inside, or bytes that
// no further byte can make well-formed (overlong forms, surrogates and values above U+10FFFF too).
struct Utf8Step {
  enum class Status { Whole, CutShort, Invalid };
  Status status = Status::Whole;
  // Of a whole character; otherwise of the bytes that stand for one replacement character: the lead
  // and the continuation bytes that fit it (at least one byte).
  std::size_t length = 0;
  char32_t code_point = 0;  // of a whole character
};

// Decodes the character that starts at `at` (< bytes.size()).
Utf8Step decode_utf8(std::string_view bytes, std::size_t at);

// How far a byte string is UTF-8: the length of its longest valid prefix, and why it stops there.
struct Utf8Scan {
  enum class Stop { End, CutShort, Invalid };
  std::size_t valid = 0;
  Stop stop = Stop::End;
};

Utf8Scan scan_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Removes white space (the Unicode White_Space characters) at both ends of valid UTF-8 text.
std::string_view trim(std::string_view text);

// The number of Unicode scalar values; a byte that does not decode counts as one.
std::uint32_t count_scalars(std::string_view text);

// The pieces between runs of Unicode white space; a byte that does not decode is not white space.
std::size_t count_words(std::string_view text);

// The pieces between the separators, empty ones included: "a..b" cut at '.' is "a", "", "b".
std::vector<std::string_view> split_at(std::string_view text, char separator);

// Cut after every space (U+0020): each piece ends with its space except possibly the last; no piece
// is empty. The mock backend and the tutorial stream their text in these pieces.
std::vector<std::string_view> split_after_spaces(std::string_view text);

}  // namespace parlune
