/*
 * Tests the client that posts a text to the rephrase server's /generate endpoint and streams the
 * answer to a popup window as "rephrase:chunk" events. Pure pieces are checked first: the JSON
 * request body, the chunk payload, the UTF-8 splitter that forwards only whole characters, the
 * error-body classifier, and the language and URL checks. GenerateCallTest then builds a headless
 * shell app with a listening popup and runs request_generate against an in-process TestServer. It
 * covers framings, statuses, aborts, time and size bounds, and TLS. Most call tests need a test
 * build, because only such a build accepts plain http to 127.0.0.1.
 */
#include "rephrase/generate_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/eventually.hpp"
#include "fixtures/test_server.hpp"
#include "parlune/shell/headless.hpp"
#include "support/build_settings.hpp"
#include "support/http.hpp"

namespace parlune {

// Readable failure messages for the result types.
void PrintTo(const GenerateOutcome& outcome, std::ostream* out) {
  // Complete prints its language in quotes, or "none" when absent; any other alternative prints as
  // Incomplete, so a failed comparison names the outcome that came back.
  if (const auto* complete = std::get_if<GenerateOutcome::Complete>(&outcome.value)) {
    *out << "Complete(" << (complete->language ? "\"" + *complete->language + "\"" : "none") << ")";
  } else {
    *out << "Incomplete";
  }
}
// An error prints the same text the user would be shown.
void PrintTo(const GenerateError& error, std::ostream* out) { *out << error.display_text(); }

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ScriptedAnswer;
using testing::TestServer;

// Carries no language, so it matches only answers without a usable Content-Language header.
const GenerateOutcome kComplete{GenerateOutcome::Complete{}};
const GenerateOutcome kIncomplete{GenerateOutcome::Incomplete{}};

GenerateError status_error(std::uint16_t code, std::string message) {
  return {GenerateError::Status{code, std::move(message)}};
}
// length stays empty when the server omits it or sends null.
GenerateError too_long(std::uint32_t limit, std::optional<std::uint32_t> length) {
  return {GenerateError::TooLong{limit, length}};
}

using testing::eventually;
using testing::stays_true;

// ---- the request body ----

struct BodyCase {
  const char* name;
  GenerateRequest request;
  // The exact body bytes, compared as a string, so key order and spacing both count.
  const char* expected;
};

class RequestBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RequestBodyTest, IsCompactWithFixedKeyOrder) {
  EXPECT_EQ(write_generate_request(GetParam().request), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RequestBodyTest,
    ::testing::Values(
        BodyCase{"picker_rephrase_with_tone",
                 {"see you soon", "rephrase", "picker", std::nullopt, std::nullopt, "polite"},
                 R"({"text":"see you soon","mode":"rephrase","source":"picker","tone":"polite"})"},
        BodyCase{"every_member",
                 {"t", "explain", "replay", "before", "fr", "firmer"},
                 R"({"text":"t","mode":"explain","source":"replay","previousOutput":"before","language":"fr","tone":"firmer"})"},
        BodyCase{"empty_previous_output_is_present",
                 {"t", "rephrase", "replay", "", std::nullopt, std::nullopt},
                 R"({"text":"t","mode":"rephrase","source":"replay","previousOutput":""})"},
        BodyCase{"escaping",
                 {"q\"b\\\b\t\n\f\r\x01\x1f\x7f é😀", "rephrase", "direct", std::nullopt, std::nullopt,
                  std::nullopt},
                 "{\"text\":\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f é😀\",\"mode\":\"rephrase\","
                 "\"source\":\"direct\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// requestId comes before text, and the text is escaped as in the request body.
TEST(ChunkPayloadTest, CarriesIdThenEscapedText) {
  EXPECT_EQ(chunk_payload(42, "a \"b\"\n"), R"({"requestId":42,"text":"a \"b\"\n"})");
}

// ---- the streamed-UTF-8 splitter ----

struct SplitCase {
  const char* name;
  // The pieces as they arrive.
  std::vector<std::string> pieces;
  // The non-empty chunks expected, in order.
  std::vector<std::string> chunks;
  bool invalid;     // an invalid sequence stopped the stream
  bool holds_bytes; // the stream stopped inside a character
};

class SplitterTest : public ::testing::TestWithParam<SplitCase> {};

// Feeds pieces one at a time and keeps every non-empty chunk. After an invalid step nothing more
// is fed, and holds_bytes is only asked of streams that stayed valid.
TEST_P(SplitterTest, ForwardsWholeCharactersAtOnce) {
  const auto& c = GetParam();
  Utf8Splitter splitter;
  std::vector<std::string> chunks;
  bool invalid = false;
  for (const auto& piece : c.pieces) {
    auto step = splitter.feed(piece);
    // An empty chunk means every byte so far was held back, so nothing is recorded for it.
    if (!step.chunk.empty()) chunks.emplace_back(step.chunk);
    if (step.invalid) {
      invalid = true;
      break;
    }
  }
  EXPECT_THAT(chunks, ElementsAreArray(c.chunks));
  EXPECT_EQ(invalid, c.invalid);
  if (!invalid) {
    EXPECT_EQ(splitter.holds_bytes(), c.holds_bytes);
  }
}

// Whole-character text is forwarded as it comes. A character split across pieces is held and sent
// at the head of the next chunk. An invalid byte ends the stream after the valid text before it,
// even inside one piece. Overlong forms, surrogates and values past the Unicode range are invalid,
// and a three-byte overlong prefix is refused before its last byte arrives.
INSTANTIATE_TEST_SUITE_P(
    Pieces, SplitterTest,
    ::testing::Values(
        SplitCase{"ascii_pieces_kept_apart", {"Hello, ", "world"}, {"Hello, ", "world"}, false, false},
        SplitCase{"two_byte_character_split", {"caf\xC3", "\xA9!"}, {"caf", "\xC3\xA9!"}, false, false},
        SplitCase{"three_byte_start_alone_yields_nothing", {"\xE2\x82", "\xAC"}, {"\xE2\x82\xAC"}, false, false},
        SplitCase{"four_byte_character_over_three_pieces",
                  {"a\xF0", "\x9F\x98", "\x80z"},
                  {"a", "\xF0\x9F\x98\x80z"},
                  false,
                  false},
        SplitCase{"zero_byte_piece_yields_nothing", {"ab", "", "cd"}, {"ab", "cd"}, false, false},
        SplitCase{"invalid_byte_stops_after_valid_text", {"ab", "\xFF", "cd"}, {"ab"}, true, false},
        SplitCase{"invalid_byte_inside_a_piece", {"ok\xFFnot sent"}, {"ok"}, true, false},
        SplitCase{"first_byte_invalid", {"\xFF" "abc"}, {}, true, false},
        SplitCase{"continuation_without_lead", {"\x80"}, {}, true, false},
        SplitCase{"overlong_form", {"\xC0\xAF"}, {}, true, false},
        SplitCase{"overlong_three_byte_prefix_fails_at_once", {"\xE0\x80"}, {}, true, false},
        SplitCase{"surrogate", {"\xED\xA0\x80"}, {}, true, false},
        SplitCase{"above_unicode_range", {"\xF4\x90\x80\x80"}, {}, true, false},
        SplitCase{"held_start_then_bad_continuation", {"x\xC3", "(y"}, {"x"}, true, false},
        SplitCase{"ends_after_first_byte", {"ok", "\xE2"}, {"ok"}, false, true},
        SplitCase{"ends_inside_four_byte_character", {"\xF0\x9F\x98"}, {}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the error body ----

struct ErrorBodyCase {
  const char* name;
  std::uint16_t status;
  const char* body;
  // The classification read_generate_error_body must return for this status and body.
  GenerateError expected;
};

class ErrorBodyTest : public ::testing::TestWithParam<ErrorBodyCase> {};

TEST_P(ErrorBodyTest, Classifies) {
  EXPECT_EQ(read_generate_error_body(GetParam().status, GetParam().body), GetParam().expected);
}

// Only status 400 with error "input_too_long" and a whole-number limit within 32 bits becomes
// TooLong. So 4294967295 passes and 4294967296 does not. length is optional and may be null. Any
// other shape keeps the error string as a Status message. A body that is not exactly one JSON
// object with a string "error" falls back to "request failed with status N", and a duplicate key
// takes its last value.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ErrorBodyTest,
    ::testing::Values(
        ErrorBodyCase{"too_long_without_length", 400, R"({"error":"input_too_long","limit":3000})",
                      too_long(3000, std::nullopt)},
        ErrorBodyCase{"too_long_with_length", 400, R"({"error":"input_too_long","limit":3000,"length":3512})",
                      too_long(3000, 3512)},
        ErrorBodyCase{"too_long_null_length", 400, R"({"error":"input_too_long","limit":0,"length":null})",
                      too_long(0, std::nullopt)},
        ErrorBodyCase{"too_long_largest_limit", 400, R"({"error":"input_too_long","limit":4294967295})",
                      too_long(4294967295u, std::nullopt)},
        ErrorBodyCase{"limit_as_string", 400, R"({"error":"input_too_long","limit":"3000"})",
                      status_error(400, "input_too_long")},
        ErrorBodyCase{"negative_limit", 400, R"({"error":"input_too_long","limit":-1})",
                      status_error(400, "input_too_long")},
        ErrorBodyCase{"limit_over_32_bits", 400, R"({"error":"input_too_long","limit":4294967296})",
                      status_error(400, "input_too_long")},
        ErrorBodyCase{"fractional_limit", 400, R"({"error":"input_too_long","limit":3000.5})",
                      status_error(400, "input_too_long")},
        ErrorBodyCase{"missing_limit", 400, R"({"error":"input_too_long","length":3})",
                      status_error(400, "input_too_long")},
        ErrorBodyCase{"length_as_string", 400, R"({"error":"input_too_long","limit":3,"length":"4"})",
                      status_error(400, "input_too_long")},
        ErrorBodyCase{"too_long_needs_status_400", 413, R"({"error":"input_too_long","limit":3000})",
                      status_error(413, "input_too_long")},
        ErrorBodyCase{"last_duplicate_wins", 500, R"({"error":"first","error":"second"})",
                      status_error(500, "second")},
        ErrorBodyCase{"other_code", 500, R"({"error":"overloaded","detail":1})", status_error(500, "overloaded")},
        ErrorBodyCase{"expired", 401, R"({"error":"expired"})", status_error(401, "expired")},
        ErrorBodyCase{"html", 502, "<html><body>Bad Gateway</body></html>",
                      status_error(502, "request failed with status 502")},
        ErrorBodyCase{"empty", 401, "", status_error(401, "request failed with status 401")},
        ErrorBodyCase{"not_an_object", 500, R"(["error"])", status_error(500, "request failed with status 500")},
        ErrorBodyCase{"error_not_a_string", 500, R"({"error":7})",
                      status_error(500, "request failed with status 500")},
        ErrorBodyCase{"trailing_garbage", 500, R"({"error":"x"} y)",
                      status_error(500, "request failed with status 500")}),
    [](const auto& info) { return std::string(info.param.name); });

// Each kind words itself differently: Transport follows a fixed prefix with its own text, Status
// names the code and message, and TooLong names only the limit, so 3512 does not appear.
TEST(GenerateErrorTest, DisplayTexts) {
  EXPECT_EQ(GenerateError{GenerateError::Transport{"connecting: refused"}}.display_text(),
            "couldn't reach the rephrase server: connecting: refused");
  EXPECT_EQ(status_error(500, "overloaded").display_text(), "rephrase server returned 500: overloaded");
  EXPECT_EQ(too_long(3000, 3512).display_text(), "input over the 3000-character limit");
}

// ---- the language header and the URL ----

TEST(AnswerLanguageTest, CopiesPrintableAsciiOnly) {
  // Passes the value through byte for byte, spaces and tab included; a byte of 0x7F or above gives
  // nullopt, an empty value stays empty and an absent one stays absent.
  EXPECT_EQ(answer_language("en-US"), "en-US");
  EXPECT_EQ(answer_language(" fr\tCA "), " fr\tCA ");  // unchanged: no trimming, no case change
  EXPECT_EQ(answer_language(""), "");
  EXPECT_EQ(answer_language(std::nullopt), std::nullopt);
  EXPECT_EQ(answer_language("fr\xC3\xA9"), std::nullopt);
  EXPECT_EQ(answer_language("a\x7F"), std::nullopt);
}

TEST(UrlTest, GenerateEndpointIsAppended) {
  // "/generate" is appended to the base. The parsed URL shows that https sets tls, and that the
  // port is kept as a string.
  EXPECT_EQ(generate_url("https://api.example.com"), "https://api.example.com/generate");
  auto url = http::parse_url(generate_url("https://api.example.com:8443"));
  ASSERT_TRUE(url.has_value());
  EXPECT_TRUE(url->tls);
  EXPECT_EQ(url->host, "api.example.com");
  EXPECT_EQ(url->port, "8443");
  EXPECT_EQ(url->target, "/generate");
}

TEST(UrlTest, PlainHttpOnlyToThisMachineInTestBuilds) {
  EXPECT_FALSE(http::parse_url("http://example.com/generate").has_value());
  EXPECT_FALSE(http::parse_url("http://127.0.0.2/generate").has_value());
  EXPECT_EQ(http::parse_url("http://127.0.0.1:8080/generate").has_value(), build::test_build());
  EXPECT_FALSE(http::parse_url("ftp://example.com").has_value());
  EXPECT_FALSE(http::parse_url("https://exa mple.com").has_value());
  EXPECT_FALSE(http::parse_url("https://example.com:99999").has_value());
}

// ---- calls against the in-process server ----

// A headless application with a popup window that listens for chunks.
class GenerateCallTest : public ::testing::Test {
 protected:
  // The popup gets the event-listen permission and subscribes to "rephrase:chunk", so emitted
  // chunks have a listener. A failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    shell::Context context;
    context.main_window.label = "main";
    context.permissions.grant("plugin:event|listen", {"popup"});
    auto built = shell::Builder(backend_).build(std::move(context));
    ASSERT_TRUE(built.has_value()) << built.error().message;
    app_.emplace(*built);
    shell::WindowOptions popup;
    popup.label = "popup";
    ASSERT_TRUE(app_->create_window(popup).has_value());
    backend_->listen("popup", "rephrase:chunk");
  }

  void TearDown() override { backend_->pump(); }

  rt::Task<GenerateResult> call(const std::string& base_url, std::optional<std::string> token = std::nullopt,
                                std::optional<std::string> tone = std::nullopt) {
    // The request id is fixed at 7, and chunks() checks every payload for that id.
    return request_generate({.app = *app_,
                             .request_id = 7,
                             .text = "some text",
                             .mode = "rephrase",
                             .source = "picker",
                             .tone = std::move(tone),
                             .token = std::move(token),
                             .base_url = base_url});
  }
  GenerateResult run(const std::string& base_url, std::optional<std::string> token = std::nullopt) {
    // Blocks until the call ends; for tests that need no tone.
    return rt::block_on(call(base_url, std::move(token)));
  }

  // The texts of the chunks emitted so far, checking each payload's shape on the way.
  std::vector<std::string> chunks() const {
    std::vector<std::string> texts;
    for (const auto& record : backend_->emitted()) {
      if (record.event != "rephrase:chunk") continue;
      // Every chunk must be addressed to the popup alone.
      EXPECT_EQ(record.target, std::optional<std::string>("popup"));
      auto payload = nlohmann::json::parse(record.payload);
      EXPECT_EQ(payload.at("requestId"), 7);
      texts.push_back(payload.at("text").get<std::string>());
    }
    return texts;
  }
  std::size_t chunk_count() const { return chunks().size(); }

  // Keeps the server's pieces apart: piece i goes out once `expected` chunks have been emitted.
  std::function<void(std::size_t)> after_chunks(std::vector<std::size_t> expected) {
    // Before the piece at index i goes out, the server waits until expected[i - 1] chunks have
    // been emitted. With {1, 2, 3}, pieces 1, 2 and 3, counting from 0, wait for one, two and
    // three chunks, so none can merge with the one before it.
    return [this, expected](std::size_t i) { eventually([&] { return chunk_count() >= expected[i - 1]; }); };
  }

  std::string joined() const {
    std::string all;
    for (const auto& chunk : chunks()) all += chunk;
    return all;
  }

  // Shared with the app built from it, so the test can read the emitted events and drive the event
  // loop after SetUp.
  std::shared_ptr<shell::HeadlessBackend> backend_ = std::make_shared<shell::HeadlessBackend>();
  std::optional<shell::App> app_;
};

// Plain http to 127.0.0.1 is for test builds; the other calls need it.
#define REQUIRE_TEST_BUILD()                                                            \
  do {                                                                                  \
    if (!build::test_build()) GTEST_SKIP() << "needs a build with -DPARLUNE_TEST_BUILD=ON"; \
  } while (false)

// Checks the wire: one POST to /generate with the exact body including the tone, a JSON content
// type, and the token as a Bearer header. Headers are looked up by lower-case name.
TEST_F(GenerateCallTest, PostsTheBodyWithJsonTypeAndBearerToken) {
  REQUIRE_TEST_BUILD();
  TestServer server(ScriptedAnswer{});
  auto result = rt::block_on(call(server.base_url(), "tok-123", "polite"));
  ASSERT_EQ(result, GenerateResult(kComplete));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/generate");
  EXPECT_EQ(requests[0].body, R"({"text":"some text","mode":"rephrase","source":"picker","tone":"polite"})");
  auto header = [&](const std::string& name) {
    auto found = requests[0].headers.find(name);
    return found == requests[0].headers.end() ? std::string("<none>") : found->second;
  };
  EXPECT_EQ(header("content-type"), "application/json");
  EXPECT_EQ(header("authorization"), "Bearer tok-123");
}

TEST_F(GenerateCallTest, SendsNoAuthorizationWithoutToken) {
  REQUIRE_TEST_BUILD();
  TestServer server(ScriptedAnswer{});
  ASSERT_EQ(run(server.base_url()), GenerateResult(kComplete));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headers.count("authorization"), 0u);
}

TEST_F(GenerateCallTest, TokenWithControlByteFailsBeforeConnecting) {
  REQUIRE_TEST_BUILD();
  TestServer server(ScriptedAnswer{});
  // The NUL row is built with an explicit length of 8, so the byte and what follows it are kept.
  for (const auto& token : std::vector<std::string>{"line\nfeed", "carriage\rreturn", std::string("nul\0byte", 8), "del\x7F"}) {
    auto result = run(server.base_url(), token);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<GenerateError::Transport>(result.error().value));
    EXPECT_THAT(result.error().display_text(), Not(HasSubstr(token)));
  }
  // Every token with a line feed, carriage return, NUL or DEL fails as Transport before any
  // connection is made, and its error text never contains the token.
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(GenerateCallTest, TokenNeverReachesStdoutOrStderr) {
  REQUIRE_TEST_BUILD();
  const std::string token = "secret-token-4711";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    // Every failure path that might log is taken with the same token. They are an expired status,
    // a refused port, a token with a line break, and an untrusted certificate; neither captured
    // stream may contain it.
    TestServer ok(ScriptedAnswer{.status = 401, .pieces = {R"({"error":"expired"})"}});
    (void)run(ok.base_url(), token);
    (void)run("http://127.0.0.1:1", token);  // nothing listens there
    (void)run(ok.base_url(), token + "\n");
    // A freshly made self-signed certificate forces the TLS failure path.
    TestServer untrusted(ScriptedAnswer{}, testing::make_self_signed_certificate("IP:127.0.0.1"));
    (void)run(untrusted.base_url(), token);
  }
  auto out = ::testing::internal::GetCapturedStdout();
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, Not(HasSubstr(token)));
  EXPECT_THAT(err, Not(HasSubstr(token)));
}

TEST_F(GenerateCallTest, ConnectionRefusedIsTransport) {
  REQUIRE_TEST_BUILD();
  std::string base;
  {
    // The server is destroyed at the end of this block, so its port has no listener and the
    // connect is refused.
    TestServer gone(ScriptedAnswer{});
    base = gone.base_url();
  }
  auto result = run(base);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<GenerateError::Transport>(result.error().value));
  EXPECT_THAT(result.error().display_text(), HasSubstr("couldn't reach the rephrase server: "));
}

TEST_F(GenerateCallTest, RefusedUrlIsTransport) {
  // A URL that parse_url refuses also fails as Transport, and this case needs no test build.
  auto result = run("http://example.com");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<GenerateError::Transport>(result.error().value));
}

// Streaming through a real connection, with each framing the backend may use.
struct StreamCase {
  const char* name;
  std::vector<std::string> pieces;
  std::string forwarded;  // every chunk joined
  // Complete with no language, or Incomplete.
  GenerateOutcome outcome;
};

std::string framing_name(ScriptedAnswer::Framing framing) {
  switch (framing) {
    case ScriptedAnswer::Framing::chunked: return "chunked";
    case ScriptedAnswer::Framing::content_length: return "content_length";
    case ScriptedAnswer::Framing::until_close: return "until_close";
  }
  // Reached only for a value outside the three framings; it keeps the function from ending without
  // a return.
  return "unknown";
}

class StreamTest : public GenerateCallTest,
                   public ::testing::WithParamInterface<std::tuple<StreamCase, ScriptedAnswer::Framing>> {};

// Each body runs under each framing. The joined chunks must match, and no emitted chunk may be
// empty.
TEST_P(StreamTest, ForwardsValidatedText) {
  REQUIRE_TEST_BUILD();
  const auto& [c, framing] = GetParam();
  TestServer server(ScriptedAnswer{.pieces = c.pieces, .framing = framing});
  EXPECT_EQ(run(server.base_url()), GenerateResult(c.outcome));
  EXPECT_EQ(joined(), c.forwarded);
  for (const auto& chunk : chunks()) EXPECT_FALSE(chunk.empty());
}

// An invalid byte, or a body ending mid-character, ends Incomplete with the text before it. An
// empty body is Complete with no chunks, under all three framings.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StreamTest,
    ::testing::Combine(
        ::testing::Values(StreamCase{"plain", {"Hello, ", "world"}, "Hello, world", kComplete},
                          StreamCase{"split_character", {"caf\xC3", "\xA9 au lait"}, "caf\xC3\xA9 au lait", kComplete},
                          StreamCase{"four_byte_character", {"\xF0\x9F", "\x98\x80!"}, "\xF0\x9F\x98\x80!", kComplete},
                          StreamCase{"invalid_byte", {"ab", "\xFF", "cd"}, "ab", kIncomplete},
                          StreamCase{"invalid_first_byte", {"\xFF" "abc"}, "", kIncomplete},
                          StreamCase{"ends_mid_character", {"ok", "\xE2\x82"}, "ok", kIncomplete},
                          StreamCase{"empty_body", {}, "", kComplete}),
        ::testing::Values(ScriptedAnswer::Framing::chunked, ScriptedAnswer::Framing::content_length,
                          ScriptedAnswer::Framing::until_close)),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + framing_name(std::get<1>(info.param)); });

// after_chunks keeps the four pieces apart. The split two-byte character is held back from "thr"
// and leads the last chunk.
TEST_F(GenerateCallTest, EachPieceSentApartBecomesOneChunk) {
  REQUIRE_TEST_BUILD();
  TestServer server(ScriptedAnswer{.pieces = {"one ", "two ", "thr\xC3", "\xA9" "e"},
                                   .before_piece = after_chunks({1, 2, 3})});
  EXPECT_EQ(run(server.base_url()), GenerateResult(kComplete));
  EXPECT_THAT(chunks(), ElementsAre("one ", "two ", "thr", "\xC3\xA9" "e"));
}

// Exactly one event with the exact payload bytes: id 7 first, then the escaped text.
TEST_F(GenerateCallTest, ExactChunkPayload) {
  REQUIRE_TEST_BUILD();
  TestServer server(ScriptedAnswer{.pieces = {"say \"hi\"\n"}});
  ASSERT_EQ(run(server.base_url()), GenerateResult(kComplete));
  auto emitted = backend_->emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].event, "rephrase:chunk");
  EXPECT_EQ(emitted[0].payload, R"({"requestId":7,"text":"say \"hi\"\n"})");
}

// A declared trailer field after the body changes nothing: the text is forwarded and the call
// completes.
TEST_F(GenerateCallTest, TrailerFieldsAreIgnored) {
  REQUIRE_TEST_BUILD();
  TestServer server(ScriptedAnswer{.headers = {{"Trailer", "X-Checksum"}},
                                   .pieces = {"text"},
                                   .trailer = "X-Checksum: 1234\r\n"});
  EXPECT_EQ(run(server.base_url()), GenerateResult(kComplete));
  EXPECT_EQ(joined(), "text");
}

TEST_F(GenerateCallTest, BodyCutShortIsIncomplete) {
  REQUIRE_TEST_BUILD();
  // until_close has no length to fall short of, so only the two other framings are cut.
  for (auto framing : {ScriptedAnswer::Framing::chunked, ScriptedAnswer::Framing::content_length}) {
    TestServer server(ScriptedAnswer{.pieces = {"partial"}, .framing = framing, .cut_short = true});
    EXPECT_EQ(run(server.base_url()), GenerateResult(kIncomplete));
  }
  // joined() collects over both servers, hence "partial" twice. What arrived is still forwarded
  // even though each call ends Incomplete.
  EXPECT_EQ(joined(), "partialpartial");
}

struct LanguageCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
  // The language Complete must carry.
  std::optional<std::string> language;
};

class LanguageHeaderTest : public GenerateCallTest, public ::testing::WithParamInterface<LanguageCase> {};

// The Content-Language header comes back only inside Complete. The first of two headers wins and
// an empty value stays empty; a non-ASCII value or no header gives nullopt.
TEST_P(LanguageHeaderTest, ComesWithComplete) {
  REQUIRE_TEST_BUILD();
  TestServer server(ScriptedAnswer{.headers = GetParam().headers, .pieces = {"x"}});
  EXPECT_EQ(run(server.base_url()), GenerateResult(GenerateOutcome{GenerateOutcome::Complete{GetParam().language}}));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LanguageHeaderTest,
    ::testing::Values(LanguageCase{"present", {{"Content-Language", "en-US"}}, "en-US"},
                      LanguageCase{"first_of_two", {{"Content-Language", "de"}, {"Content-Language", "fr"}}, "de"},
                      LanguageCase{"empty", {{"Content-Language", ""}}, ""},
                      LanguageCase{"non_ascii", {{"Content-Language", "fr\xC3\xA9"}}, std::nullopt},
                      LanguageCase{"missing", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
  const char* name;
  std::uint16_t status;
  std::vector<std::string> pieces;
  // The whole result, success or error.
  GenerateResult expected;
};

class StatusTest : public GenerateCallTest, public ::testing::WithParamInterface<StatusCase> {};

// Any 2xx is Complete, even an empty 204. From 300 up the answer is an error classified from its
// body, and no chunk is emitted.
TEST_P(StatusTest, ClassifiesTheAnswer) {
  REQUIRE_TEST_BUILD();
  TestServer server(ScriptedAnswer{.status = GetParam().status, .pieces = GetParam().pieces});
  EXPECT_EQ(run(server.base_url()), GetParam().expected);
  if (GetParam().status >= 300) {
    EXPECT_THAT(chunks(), IsEmpty());  // an error body is never forwarded
  }
}

// The too_long row splits its JSON across two pieces, so the error body is gathered whole before
// it is classified.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusTest,
    ::testing::Values(
        StatusCase{"ok_201", 201, {"made"}, kComplete},
        StatusCase{"ok_299", 299, {"edge"}, kComplete},
        StatusCase{"no_content_204", 204, {}, kComplete},
        StatusCase{"redirect_300_is_an_error", 300, {}, std::unexpected(status_error(300, "request failed with status 300"))},
        StatusCase{"too_long_in_pieces", 400, {R"({"error":"input_t)", R"(oo_long","limit":3000,"length":3512})"},
                   std::unexpected(too_long(3000, 3512))},
        StatusCase{"unauthorized_empty", 401, {}, std::unexpected(status_error(401, "request failed with status 401"))},
        StatusCase{"unauthorized_expired", 401, {R"({"error":"expired"})"},
                   std::unexpected(status_error(401, "expired"))},
        StatusCase{"overloaded", 500, {R"({"error":"overloaded"})"}, std::unexpected(status_error(500, "overloaded"))},
        StatusCase{"html_page", 502, {"<html>bad gateway</html>"},
                   std::unexpected(status_error(502, "request failed with status 502"))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GenerateCallTest, ErrorBodyCutShortFallsBack) {
  REQUIRE_TEST_BUILD();
  TestServer server(ScriptedAnswer{.status = 500, .pieces = {R"({"error":"overloaded"})"}, .cut_short = true});
  // A cut-short error body is not classified, though the JSON in it is whole; the result is the
  // generic status message.
  EXPECT_EQ(run(server.base_url()), GenerateResult(std::unexpected(status_error(500, "request failed with status 500"))));
}

TEST_F(GenerateCallTest, EmitFailureIsReportedOnStandardErrorAndStreamGoesOn) {
  REQUIRE_TEST_BUILD();
  // Once the event loop has ended, the shell can no longer deliver.
  std::thread loop([&] { backend_->run_loop([this] { backend_->exit_loop(0); }); });
  loop.join();
  TestServer server(ScriptedAnswer{.pieces = {"a", "b"}});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto result = run(server.base_url());
  auto err = ::testing::internal::GetCapturedStderr();
  auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, GenerateResult(kComplete));
  EXPECT_THAT(err, HasSubstr("failed to emit rephrase chunk: "));
  EXPECT_THAT(out, Not(HasSubstr("failed to emit")));
  // The call must still complete and log each failed emit to stderr only, and both chunks are
  // still recorded as emitted.
  EXPECT_EQ(joined(), "ab");  // both were attempted
}

TEST_F(GenerateCallTest, AbortStopsTheStreamWithNoFurtherChunk) {
  REQUIRE_TEST_BUILD();
  // Shared and atomic because the server's thread reads it while the test writes it.
  auto released = std::make_shared<std::atomic<bool>>(false);
  TestServer server(ScriptedAnswer{.pieces = {"first", "second"},
                                   .stall = true,
                                   .before_piece = [released](std::size_t) {
                                     // The server sends "first" after this returns, then stalls
                                     // before "second" until released.
                                     eventually([&] { return released->load(); });
                                   }});
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // finished shows whether the awaited call ever handed control back to this coroutine.
  auto task = [](rt::Task<GenerateResult> call, std::shared_ptr<std::atomic<bool>> finished) -> rt::Task<void> {
    (void)co_await std::move(call);
    *finished = true;  // never reached: the abort ends the task inside the call
  };
  auto handle = rt::spawn(task(call(server.base_url()), finished));
  ASSERT_TRUE(eventually([&] { return chunk_count() == 1; }));
  // Aborted after one chunk; the server is released only once the task has finished, so a second
  // chunk could come only from a call still running.
  handle.abort();
  ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
  *released = true;
  // stays_true keeps checking for a while that no second chunk appears after the release.
  EXPECT_TRUE(stays_true([&] { return chunk_count() == 1; }));  // the second must not come
  EXPECT_THAT(chunks(), ElementsAre("first"));
  EXPECT_FALSE(finished->load());
}

// ---- bounds: time, size, events ----

// A listening socket on 127.0.0.1 that never accepts: the kernel completes the connection, and the
// peer then says nothing, like a backend that accepts and never answers. With `fill_backlog` the
// accept queue is full first, so a further connection is never completed at all.
class SilentListener {
 public:
  explicit SilentListener(bool fill_backlog = false) {
    // Non-blocking, so connections() can drain the queue without waiting.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so the kernel picks a free port, read back by getsockname below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 64 queues the client under test; 0 is used when the queue is to be filled.
    EXPECT_EQ(::listen(fd_, fill_backlog ? 0 : 64), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // A backlog of 0 still queues one connection; two more leave a SYN of ours unanswered.
    for (int i = 0; fill_backlog && i < 3; ++i) {
      int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      (void)::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.push_back(client);
    }
    // The first filler's handshake fills the queue: wait until the kernel reports it complete.
    if (fill_backlog) {
      // POLLOUT on a connecting socket means its handshake finished. 20'000 ms gives a slow
      // machine room.
      pollfd first{.fd = fillers_.front(), .events = POLLOUT, .revents = 0};
      EXPECT_EQ(::poll(&first, 1, 20'000), 1) << "the first filler never connected";
    }
  }
  ~SilentListener() {
    for (int fd : fillers_) ::close(fd);
    for (int fd : accepted_) ::close(fd);
    ::close(fd_);
  }
  std::string url(const char* scheme = "http") const { return fmt::format("{}://127.0.0.1:{}", scheme, port_); }
  // Takes what waits in the backlog and answers how many clients have connected so far; it never
  // reads from them.
  std::size_t connections() {
    // accept4 on the non-blocking socket returns -1 once the queue is empty, which ends the loop.
    // Accepted sockets stay open until the destructor, so clients are never closed on.
    for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) accepted_.push_back(client);
    return accepted_.size();
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
  std::vector<int> accepted_;
};

// Both limits at 300 ms, the value the expected error texts quote.
constexpr http::Limits kShortLimits{.connect = 300ms, .idle = 300ms};

struct StallCase {
  const char* name;
  // Builds the base URL from the listener, choosing the scheme.
  std::function<std::string(SilentListener&)> url;
  bool fill_backlog;
  const char* error;  // the end of the transport error text
  // Whether name lookups stall for this case.
  bool silent_name_server = false;
  // The lookup, the connection and the handshake share the connect limit: a stall in the handshake
  // needs a limit that the steps before it keep well within, even in a sanitizer build.
  http::Limits limits = kShortLimits;
};

// Name lookups stall while one lives (test builds only; the cases that use it skip elsewhere).
class SilentNameServer {
 public:
#ifdef PARLUNE_TEST_BUILD
  // Lookups stall process-wide while this object lives; the destructor lets them go on again.
  SilentNameServer() { http::stall_name_lookups_for_tests(true); }
  ~SilentNameServer() { http::stall_name_lookups_for_tests(false); }
#else
  // Does nothing in other builds; the case that needs it is skipped there by REQUIRE_TEST_BUILD.
  SilentNameServer() = default;
#endif
  // Not copyable, so no copy's destructor can lift the stall early.
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;
};

class StallTest : public GenerateCallTest, public ::testing::WithParamInterface<StallCase> {};

// Each stall point must end within its limit as a Transport error. Its text ends with the step,
// the host where one is given, and the limit.
TEST_P(StallTest, EndsWithAClearTransportError) {
  REQUIRE_TEST_BUILD();
  SilentListener listener(GetParam().fill_backlog);
  const std::string base = GetParam().url(listener);
  // Declared after the listener, so lookups stall only for the call and are released before the
  // listener closes.
  std::optional<SilentNameServer> name_server;
  if (GetParam().silent_name_server) name_server.emplace();
  auto call = request_generate({.app = *app_, .request_id = 7, .text = "t", .base_url = base, .limits = GetParam().limits});
  auto result = rt::block_on(std::move(call));
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(std::holds_alternative<GenerateError::Transport>(result.error().value));
  EXPECT_THAT(result.error().display_text(), ::testing::EndsWith(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(
    Peers, StallTest,
    ::testing::Values(
        StallCase{"accepts_and_never_answers", [](SilentListener& l) { return l.url(); }, false,
                  "reading the answer: no answer within 300 ms"},
        StallCase{"never_completes_the_connection", [](SilentListener& l) { return l.url(); }, true,
                  "no connection within 300 ms"},
        StallCase{"never_shakes_hands", [](SilentListener& l) { return l.url("https"); }, false,
                  "TLS handshake with 127.0.0.1: no handshake within 2 s", false, {.connect = 2s, .idle = 300ms}},
        StallCase{"name_server_never_answers", [](SilentListener& l) { return l.url(); }, false,
                  "resolving 127.0.0.1: no address within 300 ms", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The server sends one piece and goes quiet. After the 300 ms idle limit the call ends Incomplete,
// keeping the text already forwarded.
TEST_F(GenerateCallTest, AStreamThatStallsEndsIncompleteWithWhatCame) {
  REQUIRE_TEST_BUILD();
  TestServer server(ScriptedAnswer{.pieces = {"so far"}, .stall = true});
  auto call = request_generate({.app = *app_, .request_id = 7, .text = "t", .base_url = server.base_url(),
                                .limits = kShortLimits});
  EXPECT_EQ(rt::block_on(std::move(call)), GenerateResult(kIncomplete));
  EXPECT_EQ(joined(), "so far");
}

TEST_F(GenerateCallTest, AnAnswerPastTheBoundEndsIncompleteThere) {
  REQUIRE_TEST_BUILD();
  for (auto framing : {ScriptedAnswer::Framing::chunked, ScriptedAnswer::Framing::content_length}) {
    TestServer server(ScriptedAnswer{.pieces = {"hello ", "world, and more"}, .framing = framing});
    auto call = request_generate({.app = *app_, .request_id = 7, .text = "t", .base_url = server.base_url(),
                                  .answer_limit = 10});
    EXPECT_EQ(rt::block_on(std::move(call)), GenerateResult(kIncomplete));
  }
  // With answer_limit 10, "hello " (6 bytes) and the first 4 bytes of the next piece fill the
  // bound, so "hello worl" is forwarded under each framing.
  EXPECT_EQ(joined(), "hello worlhello worl");
}

TEST_F(GenerateCallTest, AnErrorBodyIsReadOnlyUpToItsBound) {
  REQUIRE_TEST_BUILD();
  // The error record and more than the bound, then a body that never ends: reading it whole would
  // wait for good.
  TestServer server(ScriptedAnswer{
      .status = 500, .pieces = {R"({"error":"overloaded"})", std::string(kErrorBodyLimit, ' ')}, .stall = true});
  // Only the first kErrorBodyLimit bytes are read. They begin with the whole record, and the
  // spaces after it are valid JSON whitespace, so "overloaded" survives although the body never
  // ends.
  EXPECT_EQ(run(server.base_url()), GenerateResult(std::unexpected(status_error(500, "overloaded"))));
}

TEST_F(GenerateCallTest, PiecesWithinOneFrameBecomeOneChunk) {
  REQUIRE_TEST_BUILD();
  // Piece 1 goes out alone; the rest follow at once, well within the (long) frame after it.
  std::vector<std::string> pieces{"first "};
  // Twenty more pieces, "p0 " to "p19 ".
  for (int i = 0; i < 20; ++i) pieces.push_back(fmt::format("p{} ", i));
  TestServer server(ScriptedAnswer{.pieces = pieces, .before_piece = [this](std::size_t i) {
                                     // Only piece 1 waits; the others follow without pause.
                                     if (i == 1) eventually([&] { return chunk_count() == 1; });
                                   }});
  auto call = request_generate(
      {.app = *app_, .request_id = 7, .text = "t", .base_url = server.base_url(), .chunk_frame = 2000ms});
  EXPECT_EQ(rt::block_on(std::move(call)), GenerateResult(kComplete));
  std::string rest;
  for (std::size_t i = 1; i < pieces.size(); ++i) rest += pieces[i];
  // The end of the answer sends what waits without waiting for the frame.
  EXPECT_THAT(chunks(), ElementsAre("first ", rest));
}

// Fills every in-flight place with posts to a listener that never answers, and a further post is
// refused with its own message. After the holders are aborted, a new post gets a place again.
TEST_F(GenerateCallTest, PostsInFlightAreBounded) {
  REQUIRE_TEST_BUILD();
  SilentListener listener;
  std::vector<rt::TaskHandle> waiting;
  // Long connect and idle limits keep these posts waiting until they are aborted.
  auto post = [](std::string url) -> rt::Task<void> {
    (void)co_await http::post_json(url, "{}", std::nullopt, {.connect = 10s, .idle = 60s});
  };
  for (int i = 0; i < http::kPostsInFlight; ++i) waiting.push_back(rt::spawn(post(listener.url())));
  // A post takes its place before it connects, so every connection shows a place held.
  ASSERT_TRUE(eventually([&] { return listener.connections() == std::size_t(http::kPostsInFlight); }));
  // Uses the default limits; the count alone must turn it away.
  auto refused = rt::block_on(http::post_json(listener.url(), "{}", std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "too many posts waiting for an answer");

  for (auto& handle : waiting) handle.abort();
  ASSERT_TRUE(eventually([&] {
    return std::all_of(waiting.begin(), waiting.end(), [](auto& h) { return h.is_finished(); });
  }));
  // The places are free again once the posts have ended.
  auto again = rt::block_on(http::post_json(listener.url(), "{}", std::nullopt, kShortLimits));
  ASSERT_FALSE(again);
  // A timeout on the silent listener, not a refusal, shows this post got a place and connected.
  EXPECT_EQ(again.error().message, "reading the answer: no answer within 300 ms");
}

TEST(ReadBody, StopsAtItsBound) {
  if (!build::test_build()) GTEST_SKIP() << "needs a build with -DPARLUNE_TEST_BUILD=ON";
  // The body never ends after its two pieces.
  TestServer server(ScriptedAnswer{.pieces = {std::string(3000, 'a'), std::string(3000, 'b')}, .stall = true});
  auto body = rt::block_on([](std::string url) -> rt::Task<http::Result<std::string>> {
    // Named, not a temporary: g++ 12 may destroy a temporary argument of co_await twice.
    http::Request request{.url = url, .body = "{}", .bearer_token = std::nullopt};
    auto response = co_await http::send(std::move(request));
    if (!response) co_return std::unexpected(response.error());
    // read_body(4000) stops at 4000 bytes: all 3000 of the first piece and 1000 of the second,
    // without waiting on the stalled rest.
    co_return co_await response->read_body(4000);
  }(server.base_url()));
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, std::string(3000, 'a') + std::string(1000, 'b'));
}

// ---- TLS ----

TEST_F(GenerateCallTest, UntrustedCertificateIsRefused) {
  // The self-signed certificate is not trusted in this test, so the handshake fails before any
  // request reaches the server. Being https, the case needs no test build.
  TestServer server(ScriptedAnswer{}, testing::make_self_signed_certificate("IP:127.0.0.1,DNS:localhost"));
  auto result = run(server.base_url());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(std::holds_alternative<GenerateError::Transport>(result.error().value));
  EXPECT_THAT(result.error().display_text(), HasSubstr("TLS handshake"));
  EXPECT_THAT(server.requests(), IsEmpty());
}

#ifdef PARLUNE_TEST_BUILD
TEST_F(GenerateCallTest, TrustedCertificateStreams) {
  auto certificate = testing::make_self_signed_certificate("IP:127.0.0.1,DNS:localhost");
  // Trusting the certificate's PEM lets both the IP address and the DNS name it lists pass
  // verification.
  http::trust_extra_ca_for_tests(certificate.certificate_pem);
  TestServer server(ScriptedAnswer{.headers = {{"Content-Language", "en"}}, .pieces = {"secure ", "text"}},
                    certificate);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    // Each host streams the two pieces and completes with "en", so the joined text appears twice.
    EXPECT_EQ(run(server.base_url(host)), GenerateResult(GenerateOutcome{GenerateOutcome::Complete{"en"}})) << host;
  }
  EXPECT_EQ(joined(), "secure textsecure text");
}

TEST_F(GenerateCallTest, CertificateForAnotherNameIsRefused) {
  auto certificate = testing::make_self_signed_certificate("DNS:elsewhere.example");
  http::trust_extra_ca_for_tests(certificate.certificate_pem);
  TestServer server(ScriptedAnswer{}, certificate);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto result = run(server.base_url(host));
    ASSERT_FALSE(result.has_value()) << host;
    EXPECT_THAT(result.error().display_text(), HasSubstr("TLS handshake")) << host;
  }
  EXPECT_THAT(server.requests(), IsEmpty());
}
#endif

// ---- the plain JSON post ----

TEST_F(GenerateCallTest, PostJsonAnswersTheStatusWithoutReadingTheBody) {
  // post_json answers the status code alone. A 204 with no body comes back as 204, and the path
  // and body reach the server as given.
  REQUIRE_TEST_BUILD();
  TestServer server(ScriptedAnswer{.status = 204});
  auto status = rt::block_on(http::post_json(server.base_url() + "/feedback", R"({"message":"hi"})", std::nullopt));
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(*status, 204);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/feedback");
  EXPECT_EQ(server.requests()[0].body, R"({"message":"hi"})");
}

}  // namespace
}  // namespace parlune
