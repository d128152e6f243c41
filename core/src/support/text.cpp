/*
 * Decodes UTF-8 one character at a time and builds validation, trimming, counting and splitting on
 * that single decoder. scan_utf8 stops at the first step that is not whole. trim, count_scalars
 * and count_words instead step over bytes that do not decode as one unit, so malformed input still
 * moves them forward. The two splitters look only at ASCII bytes and return views into the
 * caller's text, which must outlive the pieces.
 */
#include "support/text.hpp"

namespace parlune {

namespace {

// Both bounds are inclusive.
bool in(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the character at `at` is white space; `length` gets its length, 1 for a byte that does not decode.
bool is_white_space_at(std::string_view text, std::size_t at, std::size_t& length) {
  const Utf8Step step = decode_utf8(text, at);
  const bool whole = step.status == Utf8Step::Status::Whole;
  length = whole ? step.length : 1;
  return whole && is_white_space(step.code_point);
}

}  // namespace

Utf8Step decode_utf8(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {Utf8Step::Status::Whole, 1, lead};
  // The range of the second byte depends on the lead (no overlong forms, no surrogates, nothing
  // above U+10FFFF); every later byte is a plain continuation byte.
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t code_point = 0;
  // C0 and C1 are left out because they could only begin overlong two-byte forms; the lead's
  // payload bits seed the code point.
  if (in(lead, 0xC2, 0xDF)) {
    length = 2, code_point = lead & 0x1F;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3, code_point = lead & 0x0F;
    // E0 needs a second byte of at least A0 to rule out overlong forms, and ED stops at 9F to rule
    // out surrogates; F0 and F4 below do the same for overlong forms and values above U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4, code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes (80 to BF), C0, C1 and F5 to FF each count as one invalid byte.
    return {Utf8Step::Status::Invalid, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    // The length counts the lead and the continuation bytes that fitted so far.
    if (at + i >= bytes.size()) return {Utf8Step::Status::CutShort, i};
    const bool fits = i == 1 ? in(byte(at + i), low, high) : in(byte(at + i), 0x80, 0xBF);
    // The offending byte is not included in the length, so it can start the next character.
    if (!fits) return {Utf8Step::Status::Invalid, i};
    // Six payload bits per byte: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    code_point = (code_point << 6) | (byte(at + i) & 0x3F);
  }
  return {Utf8Step::Status::Whole, length, code_point};
}

Utf8Scan scan_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Step step = decode_utf8(bytes, at);
    // The valid prefix ends where the failing step began.
    if (step.status == Utf8Step::Status::CutShort) return {at, Utf8Scan::Stop::CutShort};
    if (step.status == Utf8Step::Status::Invalid) return {at, Utf8Scan::Stop::Invalid};
    at += step.length;
  }
  return {at, Utf8Scan::Stop::End};
}

bool is_valid_utf8(std::string_view bytes) { return scan_utf8(bytes).stop == Utf8Scan::Stop::End; }

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t length = 0;
  while (begin < text.size() && is_white_space_at(text, begin, length)) begin += length;
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The trim stops unless a whole white-space character ends exactly at `end`. A lone trailing
    // 0x85 backs up to the byte before it, whose decoded length falls short of `end`, so it is
    // kept. U+0085 as a character is C2 85.
    if (!is_white_space_at(text, start, length) || start + length != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::uint32_t count_scalars(std::string_view text) {
  std::uint32_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    const Utf8Step step = decode_utf8(text, at);
    at += step.status == Utf8Step::Status::Whole ? step.length : 1;
  }
  return count;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  std::size_t length = 0;
  // is_white_space_at always sets `length` to at least 1, so the loop always advances.
  for (std::size_t at = 0; at < text.size(); at += length) {
    const bool space = is_white_space_at(text, at, length);
    // A word is counted at each change from space to non-space: "a  b" gives 2.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    // With no separator left, substr takes the rest. Empty text therefore gives one empty piece,
    // and a trailing separator gives an empty last piece.
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::vector<std::string_view> split_after_spaces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    // "ab cd " gives "ab " and "cd "; the loop ends on empty text, so no piece is empty.
    const std::size_t length = space == std::string_view::npos ? text.size() : space + 1;
    pieces.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return pieces;
}

}  // namespace parlune
