// The JSON quoter: escapes, and text that is not UTF-8 repaired the same way as the shell's quoter
// repairs it, so that a payload reads the same whichever side wrote it.

#include <gtest/gtest.h>

#include "json_string.hpp"
#include "support/json_writer.hpp"

namespace parlune {
namespace {

#define REPLACEMENT "\xEF\xBF\xBD"

struct QuoteCase {
  std::string_view text;
  std::string_view quoted;
};

const QuoteCase kQuoteCases[] = {
    {"plain", "\"plain\""},
    {"say \"hi\"\\", R"("say \"hi\"\\")"},
    {"\x01\t\n\x1f\x7f", "\"\\u0001\\t\\n\\u001f\x7f\""},
    {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
    // A character cut short is one replacement, whatever follows it.
    {"\xE2\x82" "A", "\"" REPLACEMENT "A\""},
    {"\xE2\x82", "\"" REPLACEMENT "\""},
    {"\xF0\x9F\x98" "\"", "\"" REPLACEMENT "\\\"\""},
    {"\xE0\xA0" "x", "\"" REPLACEMENT "x\""},
    // A byte that cannot start a character, or that does not fit its lead, is one replacement each.
    {"\x80\xBF", "\"" REPLACEMENT REPLACEMENT "\""},
    {"\xC0\xAF", "\"" REPLACEMENT REPLACEMENT "\""},
    {"\xE0\x80\x80", "\"" REPLACEMENT REPLACEMENT REPLACEMENT "\""},              // overlong
    {"\xED\xA0\x80", "\"" REPLACEMENT REPLACEMENT REPLACEMENT "\""},              // a surrogate
    {"\xF4\x90\x80\x80", "\"" REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT "\""},  // above U+10FFFF
    {"a\xFF" "b", "\"a" REPLACEMENT "b\""},
};

TEST(JsonQuote, EscapesAndRepairsLikeTheShellsQuoter) {
  for (std::size_t i = 0; i < std::size(kQuoteCases); ++i) {
    const auto& c = kQuoteCases[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(json_quote(c.text), c.quoted);
    EXPECT_EQ(shell::detail::json_string(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace parlune
