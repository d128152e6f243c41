// Ratings and feedback: their bodies and headers as the backend receives them, the status texts, the
// once-a-day prompt, and that the bearer token never reaches a log line.

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/pipeline_fixture.hpp"
#include "fixtures/test_server.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/feedback.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/rating.hpp"
#include "support/build_settings.hpp"
#include "support/files.hpp"

namespace parlune {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A distinctive value, so any leak of it into captured output can be found by a plain substring
// search.
constexpr const char* kToken = "secret-bearer-token-4711";

shell::Invocation invocation(const char* command, shell::Json args) {
  // Calls are made as if from the popup window, with a responder that answers no one.
  return shell::Invocation{command, std::move(args), "popup", shell::Responder{}};
}

class Posts : public testing::PipelineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.app);
    if (!build::test_build()) GTEST_SKIP() << "plain http to 127.0.0.1 needs a test build";
  }
  // Both helpers block on the async submit aimed at the test server's base URL and return its
  // result.
  CommandResult rate(testing::TestServer& server, shell::Json args) {
    auto call = invocation("submit_rating", std::move(args));
    return rt::block_on(submit_rating_to(app(), call, server.base_url()));
  }
  CommandResult send_feedback(testing::TestServer& server, shell::Json args) {
    auto call = invocation("submit_feedback", std::move(args));
    return rt::block_on(submit_feedback_to(app(), call, server.base_url()));
  }
};

// The body keys always come in the order mode, rating, source, reasonCode, appVersion, platform. A
// missing reasonCode is written as null, like an explicit null. Signed out, no authorization
// header is sent.
TEST_F(Posts, TheRatingBodyKeepsItsKeyOrder) {
  const std::pair<shell::Json, std::string> cases[] = {
      {{{"mode", "rephrase"}, {"rating", "negative"}, {"source", "dismiss_prompt"}, {"reasonCode", "tone"}},
       R"({"mode":"rephrase","rating":"negative","source":"dismiss_prompt","reasonCode":"tone","appVersion":"0.4.0","platform":"linux"})"},
      {{{"mode", "explain"}, {"rating", "positive"}, {"source", "copy"}, {"reasonCode", nullptr}},
       R"({"mode":"explain","rating":"positive","source":"copy","reasonCode":null,"appVersion":"0.4.0","platform":"linux"})"},
      {{{"mode", "explain"}, {"rating", "positive"}, {"source", "accept"}},
       R"({"mode":"explain","rating":"positive","source":"accept","reasonCode":null,"appVersion":"0.4.0","platform":"linux"})"},
  };
  for (const auto& [args, body] : cases) {
    testing::TestServer server(testing::ScriptedAnswer{.status = 204});
    auto result = rate(server, args);
    ASSERT_TRUE(result) << result.error().message;
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/response-ratings");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].headers.count("authorization"), 0u);  // signed out
    EXPECT_EQ(requests[0].headers.find("content-type")->second, "application/json");
  }
}

// With a token set, feedback sends a Bearer authorization header. The quote and the newline in the
// message are escaped in the body.
TEST_F(Posts, FeedbackCarriesTheTokenWhileSignedIn) {
  app().state<AuthToken>().set(kToken);
  testing::TestServer server(testing::ScriptedAnswer{.status = 200});
  ASSERT_TRUE(send_feedback(server, {{"message", "it \"works\"\n"}, {"category", "idea"}}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/feedback");
  EXPECT_EQ(requests[0].body, R"({"message":"it \"works\"\n","category":"idea","appVersion":"0.4.0","platform":"linux"})");
  EXPECT_EQ(requests[0].headers.find("authorization")->second, std::string("Bearer ") + kToken);
}

// The dismissal report is a POST with an empty body and no content type. It carries an
// authorization header only when a token is given.
TEST_F(Posts, TheDismissalReportHasNoBodyAndNoContentType) {
  const std::optional<std::string> tokens[] = {std::nullopt, std::string(kToken)};
  for (const auto& token : tokens) {
    testing::TestServer server(testing::ScriptedAnswer{.status = 204});
    rt::block_on(report_picker_dismissal(token, server.base_url()));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/picker/dismissed");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].headers.count("content-type"), 0u);
    EXPECT_EQ(requests[0].headers.count("authorization"), token ? 1u : 0u);
  }
}

// The server would answer 500, yet both calls succeed, because mock mode opens no connection at
// all.
TEST_F(Posts, MockModeSendsNothing) {
  set_mock(true);
  app().state<AuthToken>().set(kToken);
  testing::TestServer server(testing::ScriptedAnswer{.status = 500});
  auto rated = rate(server, {{"mode", "rephrase"}, {"rating", "positive"}, {"source", "accept"}});
  EXPECT_TRUE(rated) << rated.error().message;
  auto sent = send_feedback(server, {{"message", "m"}, {"category", "bug"}});
  EXPECT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(server.connections(), 0u);
}

// Error texts name the status code and its standard reason phrase. 432 has no standard phrase, so
// a fixed placeholder stands in.
TEST_F(Posts, AStatusOutside2xxNamesItsPhrase) {
  const std::pair<std::uint16_t, std::string> cases[] = {
      {401, "rating submit failed with status 401 Unauthorized"},
      {500, "rating submit failed with status 500 Internal Server Error"},
      {432, "rating submit failed with status 432 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) {
    testing::TestServer server(testing::ScriptedAnswer{.status = code});
    auto result = rate(server, {{"mode", "rephrase"}, {"rating", "positive"}, {"source", "accept"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, text);
  }
  testing::TestServer server(testing::ScriptedAnswer{.status = 503});
  auto result = send_feedback(server, {{"message", "m"}, {"category", "bug"}});
  EXPECT_EQ(result.error().message, "feedback submit failed with status 503 Service Unavailable");
}

// Every output of this test is captured: a rating refused with 401, a dismissal refused with 401,
// a dismissal to a port nobody listens on, and a rating with a token that ends in a newline. The
// failures must be logged without the token.
TEST_F(Posts, TheTokenNeverReachesALogLine) {
  app().state<AuthToken>().set(kToken);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    testing::TestServer server(testing::ScriptedAnswer{.status = 401});
    (void)rate(server, {{"mode", "rephrase"}, {"rating", "positive"}, {"source", "accept"}});
    rt::block_on(report_picker_dismissal(std::string(kToken), server.base_url()));
  }
  // Port 1 refuses the connection, which produces the "failed: " log line with no status.
  rt::block_on(report_picker_dismissal(std::string(kToken), "http://127.0.0.1:1"));  // nobody listens
  auto bad_token = invocation("submit_rating", {{"mode", "m"}, {"rating", "r"}, {"source", "s"}});
  // The trailing newline makes the token unusable as a header value, which is one more failure
  // path that must not echo the token.
  app().state<AuthToken>().set(std::string(kToken) + "\n");
  (void)rt::block_on(submit_rating_to(app(), bad_token, "http://127.0.0.1:1"));
  clear_auth_token(app());
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("picker dismissal report failed with status 401 Unauthorized"));
  EXPECT_THAT(err, HasSubstr("picker dismissal report failed: "));
  EXPECT_THAT(out + err, Not(HasSubstr(kToken)));
}

class RatingPrompt : public testing::PipelineTest {};

// now is 1,000,000 and the wait is 86400 seconds. A time 86399 seconds ago is too soon, and
// exactly 86400 is due. A leading "+" and leading zeros still parse as numbers. A future time is
// not due. "-5", "1e3", "" and 2^64 do not parse, so they count as never shown.
TEST_F(RatingPrompt, IsGrantedAtMostOncePerDay) {
  constexpr std::uint64_t now = 1'000'000;
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true},
      {std::to_string(now - 86399), false},
      {std::to_string(now - 86400), true},
      {"+" + std::to_string(now - 86400), true},
      {"000" + std::to_string(now - 10), false},
      {std::to_string(now + 1000), false},
      {"-5", true},
      {"1e3", true},
      {"", true},
      {"18446744073709551616", true},
  };
  for (const auto& [stored, due] : cases) {
    SCOPED_TRACE(stored.value_or("(missing)"));
    if (stored)
      ASSERT_TRUE(write_setting("rating-prompt-last-shown", *stored));
    else
      ASSERT_TRUE(remove_setting("rating-prompt-last-shown"));
    EXPECT_EQ(should_show_dismiss_rating_prompt(now), due);
    // When the prompt is granted, now is written back as the new time. When it is not, the stored
    // text stays untouched.
    EXPECT_EQ(read_setting_text("rating-prompt-last-shown").value(), due ? std::optional(std::to_string(now)) : stored);
  }
}

// A plain file sits where the directory should be, so writing the time fails. The prompt is
// refused on both calls, so a failed write never lets it be granted again and again.
TEST_F(RatingPrompt, IsNeverGrantedWhenTheTimeCannotBeStored) {
  // A plain file where the application-support directory should be.
  std::filesystem::create_directories(home.app_dir().parent_path());
  { std::ofstream blocker(home.app_dir()); }
  EXPECT_FALSE(should_show_dismiss_rating_prompt(1'000'000));
  EXPECT_FALSE(should_show_dismiss_rating_prompt(1'000'000));
}

// open_feedback turns off the popup's always-on-top flag and keeps the popup visible. It then
// sends one navigation to the feedback page with a null reason.
TEST_F(RatingPrompt, OpenFeedbackLowersThePopupAndShowsTheFeedbackPage) {
  shell::WindowOptions options;
  options.label = "popup";
  options.always_on_top = true;
  ASSERT_TRUE(app().create_window(options));
  ASSERT_TRUE(backend().call("popup", "open_feedback").ok);
  EXPECT_FALSE(backend().window_state("popup")->always_on_top);
  EXPECT_TRUE(backend().window_state("popup")->visible);
  EXPECT_EQ(payloads("app:navigate"), std::vector<std::string>{R"({"page":"feedback","reason":null})"});
}

}  // namespace
}  // namespace parlune
