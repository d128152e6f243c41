// The seven popup events' payloads: exact texts, key orders, omitted keys against null ones, escaping.

#include <gtest/gtest.h>

#include "rephrase/generate_client.hpp"
#include "rephrase/popup_events.hpp"

namespace parlune {
namespace {

// Each pair holds a payload built by the popup_events functions and the exact text it must equal.
// Comparing whole strings pins the key order and the choice between leaving a key out and writing
// null. An absent osLocaleHint, a false tutorial flag and an absent done language drop their keys,
// while an absent too_long length is written as null. The largest 64-bit request id,
// 18446744073709551615, must be printed in full.
TEST(PopupEvents, PayloadsAreExactTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {loading_payload(1, kRephraseMode, "hi", false),
       R"({"requestId":1,"mode":"rephrase","label":"Rephrase","replacesSelection":true,"sourceText":"hi"})"},
      {loading_payload(2, kExplainMode, "hi", true),
       R"({"requestId":2,"mode":"explain","label":"Explain","replacesSelection":false,"sourceText":"hi","tutorial":true})"},
      {needs_language_payload(3, "word", std::string("fr-CA")),
       R"({"requestId":3,"mode":"explain","label":"Explain","sourceText":"word","osLocaleHint":"fr-CA"})"},
      {needs_language_payload(3, "word", std::nullopt),
       R"({"requestId":3,"mode":"explain","label":"Explain","sourceText":"word"})"},
      {chunk_payload(4, "piece "), R"({"requestId":4,"text":"piece "})"},
      {done_payload(3, false, std::nullopt), R"({"requestId":3,"incomplete":false})"},
      {done_payload(3, true, std::string("en")), R"({"requestId":3,"incomplete":true,"language":"en"})"},
      {error_payload(5, "rephrase server returned 500: overloaded"),
       R"({"requestId":5,"message":"rephrase server returned 500: overloaded"})"},
      {too_long_payload(6, 3000, std::nullopt), R"({"requestId":6,"limit":3000,"length":null})"},
      {too_long_payload(6, 3000, 3512u), R"({"requestId":6,"limit":3000,"length":3512})"},
      {notice_payload(18446744073709551615u, "Select"), R"({"requestId":18446744073709551615,"message":"Select"})"},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(payload, expected);
}

TEST(PopupEvents, TextArrivesUnchangedOnceParsed) {
  // The text holds a quote, a backslash, a newline, a tab, accented letters, an em dash and
  // Japanese characters, so it covers JSON escapes and multi-byte UTF-8 alike.
  const std::string text = "say \"hi\"\\ \n\tbien sûr \u2014 日本";
  // Parsing the payload back and comparing field values checks that the escaping survives a round
  // trip, whatever the exact escaped form is.
  auto parsed = shell::Json::parse(loading_payload(1, kRephraseMode, text, false));
  EXPECT_EQ(parsed["sourceText"], text);
  EXPECT_EQ(shell::Json::parse(chunk_payload(1, text))["text"], text);
}

}  // namespace
}  // namespace parlune
