// The shell's argument extraction, which every command relies on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parlune/shell/invoke.hpp"

namespace parlune::shell {
namespace {

using ::testing::HasSubstr;

// Builds a call to command "copy_result" whose body is the given JSON text. The error messages
// checked below name that command.
Invocation call_with(std::string_view args_json) {
  return Invocation{"copy_result", Json::parse(args_json), "popup", Responder()};
}

// Builds the same call with a raw byte body instead of JSON, for the extraction-failure test.
Invocation call_with_bytes() { return Invocation{"copy_result", Bytes{1, 2}, "popup", Responder()}; }

enum class Outcome { Value, Missing, Invalid, BytesBody };

// Sorts errors by substrings of their message, and anything unmatched counts as Invalid. Rewording
// either message would therefore turn Missing or BytesBody cases into Invalid.
Outcome outcome_of(const Error& error) {
  if (error.message.find("missing required key") != std::string::npos) return Outcome::Missing;
  if (error.message.find("raw byte body") != std::string::npos) return Outcome::BytesBody;
  return Outcome::Invalid;
}

template <class T>
Outcome classify(const Result<T>& result) {
  return result ? Outcome::Value : outcome_of(result.error());
}

// Gives the expected outcome of each of the four extractors for one argument document, all reading
// key "k".
struct Case {
  const char* args;
  Outcome string_outcome;
  Outcome optional_outcome;
  Outcome u64_outcome;
  Outcome bool_outcome;
};

class Extraction : public ::testing::TestWithParam<Case> {};

TEST_P(Extraction, ByArgumentType) {
  const auto& c = GetParam();
  auto call = call_with(c.args);
  EXPECT_EQ(classify(arg_string(call, "k")), c.string_outcome) << c.args;
  EXPECT_EQ(classify(arg_optional_string(call, "k")), c.optional_outcome) << c.args;
  EXPECT_EQ(classify(arg_u64(call, "k")), c.u64_outcome) << c.args;
  EXPECT_EQ(classify(arg_bool(call, "k")), c.bool_outcome) << c.args;
}

using O = Outcome;
INSTANTIATE_TEST_SUITE_P(
    Table, Extraction,
    ::testing::Values(Case{R"({})", O::Missing, O::Value, O::Missing, O::Missing},
                      Case{R"({"k":null})", O::Invalid, O::Value, O::Invalid, O::Invalid},
                      Case{R"({"k":"text"})", O::Value, O::Value, O::Invalid, O::Invalid},
                      Case{R"({"k":""})", O::Value, O::Value, O::Invalid, O::Invalid},
                      Case{R"({"k":7})", O::Invalid, O::Invalid, O::Value, O::Invalid},
                      Case{R"({"k":0})", O::Invalid, O::Invalid, O::Value, O::Invalid},
                      Case{R"({"k":18446744073709551615})", O::Invalid, O::Invalid, O::Value, O::Invalid},
                      Case{R"({"k":18446744073709551616})", O::Invalid, O::Invalid, O::Invalid, O::Invalid},
                      Case{R"({"k":-1})", O::Invalid, O::Invalid, O::Invalid, O::Invalid},
                      Case{R"({"k":1.5})", O::Invalid, O::Invalid, O::Invalid, O::Invalid},
                      Case{R"({"k":1.0})", O::Invalid, O::Invalid, O::Invalid, O::Invalid},
                      Case{R"({"k":true})", O::Invalid, O::Invalid, O::Invalid, O::Value},
                      Case{R"({"k":"true"})", O::Value, O::Value, O::Invalid, O::Invalid},
                      Case{R"({"k":[]})", O::Invalid, O::Invalid, O::Invalid, O::Invalid},
                      Case{R"({"K":"case"})", O::Missing, O::Value, O::Missing, O::Missing},
                      Case{R"([1,2])", O::Invalid, O::Invalid, O::Invalid, O::Invalid}));

TEST(Extraction, ValuesAreThoseSent) {
  // The extra key is ignored. The escaped quote comes back decoded, and null reads as nullopt.
  auto call = call_with(R"({"s":"a\"b","o":null,"n":18446744073709551615,"b":false,"extra":{}})");
  EXPECT_EQ(arg_string(call, "s").value(), "a\"b");
  EXPECT_EQ(arg_optional_string(call, "o").value(), std::nullopt);
  EXPECT_EQ(arg_u64(call, "n").value(), 18446744073709551615ull);
  EXPECT_EQ(arg_bool(call, "b").value(), false);
}

TEST(Extraction, ErrorsNameTheCommandAndTheKey) {
  auto call = call_with(R"({"text":"x"})");
  // A missing key gives this exact wording. A wrong type gives a different message that quotes the
  // key and command in backticks.
  EXPECT_EQ(arg_string(call, "html").error().message, "command copy_result missing required key html");
  auto wrong = call_with(R"({"html":3})");
  EXPECT_THAT(arg_string(wrong, "html").error().message, HasSubstr("`html` for command `copy_result`"));
}

// With a byte body, every keyed extractor fails with the byte-body error, arg_json included.
TEST(Extraction, RawByteBodyFailsEveryKeyedExtraction) {
  auto call = call_with_bytes();
  EXPECT_EQ(classify(arg_string(call, "k")), Outcome::BytesBody);
  EXPECT_EQ(classify(arg_optional_string(call, "k")), Outcome::BytesBody);
  EXPECT_EQ(classify(arg_u64(call, "k")), Outcome::BytesBody);
  EXPECT_EQ(classify(arg_bool(call, "k")), Outcome::BytesBody);
  EXPECT_EQ(classify(arg_json(call, "k")), Outcome::BytesBody);
}

// Only the first answer is sent, and later resolves or rejects do nothing. Resolving inserts its
// text as raw JSON under "ok". Moving an answered responder sends nothing more. An unanswered one
// sends a single rejection when the holder it was moved into is destroyed, and its moved-from
// source sends none.
TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  std::vector<std::string> replies;
  {
    Responder first("c", [&](std::string reply) { replies.push_back(std::move(reply)); });
    first.resolve_json("1");
    first.resolve_json("2");
    first.reject("late");
    Responder moved_into = std::move(first);  // already answered: nothing left to answer
  }
  {
    Responder unanswered("c", [&](std::string reply) { replies.push_back(std::move(reply)); });
    Responder holder = std::move(unanswered);
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], R"({"ok":1})");
  EXPECT_EQ(replies[1], R"({"err":"command c was dropped without an answer"})");
}

// The rejection text is escaped as a JSON string, so parsing the reply gives back the quotes and
// newline unchanged.
TEST(Responder, ErrorTextsAreEscaped) {
  std::string reply;
  Responder("c", [&](std::string r) { reply = std::move(r); }).reject("bad \"quote\"\n");
  EXPECT_EQ(Json::parse(reply)["err"], "bad \"quote\"\n");
}

}  // namespace
}  // namespace parlune::shell
