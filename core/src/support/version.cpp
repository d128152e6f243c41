/*
 * Parses semantic version text into a Version and orders two Versions by precedence. parse_version
 * works from the right. It checks the build part after the first '+' and then drops it. Next, it
 * checks the pre-release after the first remaining '-' and splits it into identifiers. What is
 * left must be exactly three dotted numbers. compare_versions ranks by those numbers, then by the
 * pre-release identifiers through compare_identifiers.
 */
#include "support/version.hpp"

#include <charconv>

#include <fmt/format.h>

#include "support/text.hpp"

namespace parlune {

namespace {

// Longer input is rejected before any parsing, and the error message quotes at most this many
// bytes.
constexpr std::size_t kMaxVersionBytes = 256;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// A numeric field: digits only, no leading zero (except "0" itself), within 64 bits.
bool parse_number(std::string_view text, std::uint64_t& value) {
  // "0" passes and "01" fails. A value past 18446744073709551615 makes from_chars report
  // result_out_of_range, so it fails too.
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (auto part : split_at(text, '.')) {
    if (part.empty()) return false;
    for (char c : part)
      if (!is_identifier_char(c)) return false;
    // Only pre-release numbers forbid a leading zero. The build part accepts "001", while the
    // pre-release rejects "01" but keeps "0a", which is not all digits.
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

// For example, "2" against "11": both are numeric with lengths 1 and 2, so "2" is less. "1"
// against "alpha" is less because numeric identifiers rank first.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros, a longer number is a larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

shell::Result<Version> parse_version(std::string_view text) {
  auto malformed = [&] {
    return shell::fail(fmt::format("malformed version: \"{}\"", text.substr(0, kMaxVersionBytes)));
  };
  if (text.size() > kMaxVersionBytes) return malformed();
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(rest.substr(plus + 1), false)) return malformed();
    rest = rest.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // "1.0.0-x-y" gives the pre-release "x-y": only the first dash splits, and later ones belong to
  // the identifiers.
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    has_pre = true;
    pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return malformed();
    rest = rest.substr(0, dash);
  }
  auto numbers = split_at(rest, '.');
  Version version;
  if (numbers.size() != 3 || !parse_number(numbers[0], version.major) || !parse_number(numbers[1], version.minor) ||
      !parse_number(numbers[2], version.patch))
    return malformed();
  if (has_pre)
    for (auto part : split_at(pre, '.')) version.pre_release.emplace_back(part);
  return version;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-release: with only a's list empty, true <=> false gives greater,
  // and both empty gives equal.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() <=> b.pre_release.empty();
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i)
    if (auto c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // With all shared identifiers equal, the longer list wins, so "alpha" is below "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace parlune
