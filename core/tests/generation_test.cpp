// The generation task: the mock backend's streams, the forced token refresh after a 401 and the one
// closing event of every request; a stop ends a stream with no further event.

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/pipeline_fixture.hpp"
#include "fixtures/test_server.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/generate_client.hpp"
#include "rephrase/generation.hpp"
#include "rephrase/mock_backend.hpp"
#include "rephrase/popup_events.hpp"
#include "support/build_settings.hpp"
#include "support/text.hpp"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Each test runs against the app held in t. The MOCK_INPUT_TOO_LONG variable is cleared both
// before and after each test, so a value set by one test cannot switch the mock into its too-long
// answer in another.
class Generation : public testing::PipelineTest {
 protected:
  void SetUp() override {
    // The pipeline fixture must already have built an app; every helper below reaches it through
    // app() and backend().
    ASSERT_TRUE(t.app);
    ::unsetenv("MOCK_INPUT_TOO_LONG");
  }
  void TearDown() override { ::unsetenv("MOCK_INPUT_TOO_LONG"); }

  // Every request uses id 5, which is why each expected payload carries "requestId":5. With mock
  // false the token is "first-token", the first token the refresh cases expect the backend to
  // receive; otherwise the token keeps its default.
  GenerationInput input(std::string text, bool mock = true) {
    GenerationInput in{.app = app(), .request_id = 5, .text = std::move(text), .mode = "rephrase"};
    if (!mock) in.token = "first-token";
    return in;
  }
  // Runs the task to its end on the run-time.
  void run(GenerationInput in, GenerationSettings settings = fast()) {
    // block_on returns only when the task has ended. The backend is then pumped so that work the
    // task queued is handled before the checks read the emitted events.
    rt::block_on(run_generation(std::move(in), std::move(settings)));
    backend().pump();
  }
  // A 1ms pace keeps the mock's streams short in wall time, and a 200ms refresh deadline bounds
  // any wait for a token.
  static GenerationSettings fast() {
    GenerationSettings settings;
    settings.generate = mock_generate(1ms);
    settings.refresh_deadline = 200ms;
    return settings;
  }
  // Each rephrase:chunk payload is JSON whose "text" field is one streamed piece; pieces are
  // collected in the order they were emitted.
  std::vector<std::string> chunk_texts() {
    std::vector<std::string> texts;
    for (auto& payload : payloads("rephrase:chunk")) texts.push_back(shell::Json::parse(payload)["text"]);
    return texts;
  }
  // Every event the popup received, by name, in order.
  std::vector<std::string> popup_event_names() {
    std::vector<std::string> names;
    for (auto& record : backend().emitted())
      if (record.target == std::optional<std::string>("popup")) names.push_back(record.event);
    return names;
  }
};

struct MockCase {
  const char* name;
  std::string text;
  std::string mode;
  std::optional<std::string> previous_output;
  std::optional<std::string> tone;
  std::vector<std::string> chunks;
};

// Each case builds a fresh TestApp so earlier cases' events are not counted. The echo is split
// after every space, so "hello world" becomes "[mock] hello world" and then the pieces "[mock] ",
// "hello " and "world". Each run ends with exactly one done event, reporting language "en" and
// incomplete false, and never with a forced refresh.
TEST_F(Generation, TheMockStreamsItsEchoPieceByPiece) {
  const MockCase cases[] = {
      {"two words", "hello world", "rephrase", {}, {}, {"[mock] ", "hello ", "world"}},
      // Every space cuts, the one inside the retry prefix too.
      {"a retry in a tone", "hi", "rephrase", "old", "firmer", {"[mock ", "retry] ", "[firmer] ", "hi"}},
      {"two spaces make a lone space", "a  b", "rephrase", {}, {}, {"[mock] ", "a ", " ", "b"}},
      {"empty text", "", "rephrase", {}, {}, {"[mock] "}},
      {"a trailing space leaves no empty piece", "a ", "rephrase", {}, {}, {"[mock] ", "a "}},
      {"an explanation escapes the text",
       "a\tb",
       "explain",
       {},
       "polite",
       {R"({"kind":"passage","summary":"[mock )", R"(explain] )", R"(a\tb","keyPoints":[]})"}},
      {"an explanation retry", "x", "explain", "old", {}, {R"({"kind":"passage","summary":"[mock )", "explain ",
                                                           R"(retry] )", R"(x","keyPoints":[]})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting t gives the case a clean app and event log, since the expectations count events
    // exactly.
    t = testing::TestApp();
    auto in = input(c.text);
    in.mode = c.mode;
    in.previous_output = c.previous_output;
    in.tone = c.tone;
    run(std::move(in));
    EXPECT_THAT(chunk_texts(), ElementsAreArray(c.chunks));
    EXPECT_THAT(payloads("rephrase:done"), ElementsAre(R"({"requestId":5,"incomplete":false,"language":"en"})"));
    EXPECT_TRUE(events("auth:force-refresh").empty());
  }
}

TEST_F(Generation, TheMockPacesItsPieces) {
  GenerationSettings settings;
  // At a 30ms pace, "a b c" yields four pieces: "[mock] ", "a ", "b " and "c".
  settings.generate = mock_generate(30ms);
  auto start = std::chrono::steady_clock::now();
  run(input("a b c"), settings);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);  // three gaps between four pieces
  EXPECT_EQ(chunk_texts().size(), 4u);
}

TEST_F(Generation, TheMockAnswersTooLongWhenAsked) {
  // Both "1" and "0" ask for the too-long answer, while an empty value and the lone byte do not.
  // What counts is therefore not the number's truth value.
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"0", true}, {"", false}, {"\xff", false}};
  for (auto [value, too_long] : cases) {
    SCOPED_TRACE(value);
    t = testing::TestApp();
    ::setenv("MOCK_INPUT_TOO_LONG", value, 1);
    run(input("h\xc3\xa9llo"));  // five characters in six bytes
    if (too_long) {
      EXPECT_TRUE(chunk_texts().empty());
      // The length is 5, not 6, because it counts scalars rather than bytes. A too-long answer
      // streams nothing and replaces the done event instead of adding to it.
      EXPECT_THAT(payloads("rephrase:tooLong"), ElementsAre(R"({"requestId":5,"limit":3000,"length":5})"));
      EXPECT_TRUE(events("rephrase:done").empty());
    } else {
      EXPECT_TRUE(events("rephrase:tooLong").empty());
      EXPECT_EQ(events("rephrase:done").size(), 1u);
    }
  }
}

// A backend double: answers each call with the next scripted result and records the tokens it got.
struct ScriptedBackend {
  // The answer for call n is answers[n], where n is the number of tokens recorded so far. The
  // mutex guards both vectors because generate may run on a pool thread while the test reads them.
  std::vector<GenerateResult> answers;
  std::vector<std::optional<std::string>> tokens;
  std::mutex mutex;

  GenerationSettings settings(rt::Duration deadline = 200ms) {
    GenerationSettings s;
    s.refresh_deadline = deadline;
    s.generate = [this](const GenerationInput&, std::optional<std::string> token) -> rt::Task<GenerateResult> {
      std::lock_guard lock(mutex);
      tokens.push_back(std::move(token));
      // at() throws if the task calls more often than the case scripted, so an unplanned extra
      // retry cannot pass silently.
      GenerateResult next = answers.at(tokens.size() - 1);
      co_return next;
    };
    return s;
  }
};

// The status helper builds the failure a server status line produces; complete builds a finished
// stream with an optional detected language.
GenerateResult status(std::uint16_t code, std::string message = "expired") {
  return std::unexpected(GenerateError{GenerateError::Status{code, std::move(message)}});
}
GenerateResult complete(std::optional<std::string> language = std::nullopt) {
  return GenerateOutcome{GenerateOutcome::Complete{std::move(language)}};
}

// Answers the forced refresh as the main page does, once it has been asked.
std::jthread answer_refresh(shell::HeadlessBackend& backend, std::optional<std::string> token) {
  // The thread holds the backend by reference, and a jthread joins on destruction, so it must end
  // before the backend does. It polls the emitted events for a force-refresh request, keeps that
  // request's id, and answers it on the main thread with the token or with null. If no request
  // ever appears, it returns without answering.
  return std::jthread([&backend, token] {
    std::optional<std::uint64_t> id;
    auto asked = [&] {
      for (auto& record : backend.emitted())
        if (record.event == "auth:force-refresh")
          id = shell::Json::parse(record.payload)["requestId"].get<std::uint64_t>();
      return id.has_value();
    };
    if (!testing::eventually(asked)) return;
    shell::Json args{{"requestId", *id}, {"token", token ? shell::Json(*token) : shell::Json(nullptr)}};
    backend.on_main_and_wait([&] { (void)backend.call("main", "resolve_force_refresh", args.dump()); });
  });
}

struct RefreshCase {
  const char* name;
  std::vector<GenerateResult> answers;
  bool page_answers;
  std::optional<std::string> page_token;
  std::vector<std::optional<std::string>> tokens_used;
  std::vector<std::string> popup_events;
  bool signed_out;
  bool page_asked;  // the page was asked for a fresh token
};

// The cases cover each way out of a 401. A fresh token gets exactly one retry, which completes
// with done. A null answer, a silent page, or a second 401 each sign the user out, with no popup
// event. A 500 reports an error at once and never asks the page.
TEST_F(Generation, A401IsRepairedOnceWithAFreshToken) {
  const RefreshCase cases[] = {
      {"a token in time", {status(401), complete("fr")}, true, "fresh", {"first-token", "fresh"}, {"rephrase:done"},
       false, true},
      {"the page answers null", {status(401)}, true, std::nullopt, {"first-token"}, {}, true, true},
      {"the page stays silent", {status(401)}, false, std::nullopt, {"first-token"}, {}, true, true},
      {"401 twice", {status(401), status(401)}, true, "fresh", {"first-token", "fresh"}, {}, true, true},
      {"500 is an error at once", {status(500, "overloaded")}, false, std::nullopt, {"first-token"},
       {"rephrase:error"}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t = testing::TestApp();
    app().state<AuthToken>().set("first-token");
    // The scripted backend is built from the answers, an empty token log and a mutex.
    ScriptedBackend scripted{c.answers, {}, {}};
    std::jthread page;
    if (c.page_answers) page = answer_refresh(backend(), c.page_token);

    // Run on the pool while this thread serves the main thread, where the page's answer arrives. A page
    // that answers ends the wait, however loaded the machine: only a silent one meets the deadline.
    const rt::Duration deadline = c.page_answers ? rt::Duration(20s) : rt::Duration(200ms);
    auto handle = rt::spawn(run_generation(input("text", false), scripted.settings(deadline)));
    ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
    // The page thread is joined before pumping, so its answer to resolve_force_refresh has been
    // handled before the events are checked.
    if (page.joinable()) page.join();
    backend().pump();

    EXPECT_EQ(scripted.tokens, c.tokens_used);
    EXPECT_EQ(popup_event_names(), c.popup_events);
    EXPECT_EQ(events("auth:force-refresh").size(), c.page_asked ? 1u : 0u);
    EXPECT_EQ(events("auth:signed-out").size(), c.signed_out ? 1u : 0u);
    if (c.signed_out) {
      EXPECT_EQ(app().state<AuthToken>().get(), std::nullopt);
      EXPECT_THAT(payloads("app:navigate"), ElementsAre(R"({"page":"account","reason":"signin_required"})"));
    }
    // The pending refresh table is empty after every case, whether the page answered, answered
    // null, or stayed silent past the deadline.
    EXPECT_TRUE(app().state<PendingRefreshes>().with([](auto& table) { return table.empty(); }));
  }
}

TEST_F(Generation, TheErrorEventCarriesTheDisplayText) {
  ScriptedBackend scripted{{status(500, "overloaded")}, {}, {}};
  run(input("text", false), scripted.settings());
  // The display text joins the status code and the server's message.
  EXPECT_THAT(payloads("rephrase:error"),
              ElementsAre(R"({"requestId":5,"message":"rephrase server returned 500: overloaded"})"));
}

// Two concurrent runs each ask the page for a token, and each request must carry its own id so
// that an answer reaches only its own waiter.
TEST_F(Generation, TwoRefreshesGetTheirOwnIdentifiers) {
  ScriptedBackend first{{status(401), complete()}, {}, {}};
  ScriptedBackend second{{status(401), complete()}, {}, {}};
  // Both are answered, so the deadline is only a bound on a failing run.
  auto a = rt::spawn(run_generation(input("a", false), first.settings(20s)));
  auto b = rt::spawn(run_generation(input("b", false), second.settings(20s)));
  ASSERT_TRUE(eventually([&] { return events("auth:force-refresh").size() == 2; }));
  auto ids = payloads("auth:force-refresh");
  EXPECT_NE(ids[0], ids[1]);
  auto answer = [&](const std::string& asked, const char* token) {
    auto id = shell::Json::parse(asked)["requestId"].get<std::uint64_t>();
    return backend().call("main", "resolve_force_refresh", shell::Json{{"requestId", id}, {"token", token}}.dump());
  };

  // Answering one releases only that one, with its own token; the other still waits for its answer.
  ASSERT_TRUE(answer(ids[0], "fresh-0").ok);
  // Which run owns ids[0] is not known, so the check is only that exactly one run has finished.
  ASSERT_TRUE(eventually([&] { return a.is_finished() || b.is_finished(); }));
  EXPECT_FALSE(a.is_finished() && b.is_finished());
  ASSERT_TRUE(answer(ids[1], "fresh-1").ok);
  ASSERT_TRUE(eventually([&] { return a.is_finished() && b.is_finished(); }));
  using Tokens = std::vector<std::optional<std::string>>;
  // The pairing of runs to fresh tokens depends on which run asked first, hence the unordered
  // match.
  EXPECT_THAT((std::vector{first.tokens, second.tokens}),
              UnorderedElementsAre(Tokens{"first-token", "fresh-0"}, Tokens{"first-token", "fresh-1"}));
}

// Six words at a 20ms pace give seven pieces. The stop comes after at least two, so the run must
// end with fewer than seven chunks and no done event.
TEST_F(Generation, StopEndsAStreamMidWayWithNoFurtherEvent) {
  GenerationSettings settings;
  settings.generate = mock_generate(20ms);
  auto handle = rt::spawn(run_generation(input("one two three four five six"), settings));
  ASSERT_TRUE(eventually([&] { return chunk_texts().size() >= 2; }));
  handle.abort();
  ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
  const auto seen = backend().emitted().size();
  // stays_true checks that the event count does not grow after the task has finished, so nothing
  // leaks out after the stop.
  EXPECT_TRUE(stays_true([&] { return backend().emitted().size() == seen; }));
  EXPECT_LT(chunk_texts().size(), 7u);
  EXPECT_TRUE(events("rephrase:done").empty());
}

// A stop that comes while the real client waits (for the status line, for the page's fresh token, or
// for the status line of the retry) ends the request without any closing event.
struct StopCase {
  // The three cases stop the client at three points. In the first, the first status line is held.
  // In the second, a 401 is answered by a silent page, so the client waits for a token. In the
  // third, the page sends "fresh" and the retry's status line is held.
  const char* name;
  std::vector<std::uint16_t> statuses;  // the server's answer to each request, in order
  std::optional<std::size_t> held;      // the request whose status line the server holds back
  bool page_answers;                    // the page answers the forced refresh with a token
  std::size_t stop_after_requests;
  bool stop_after_refresh_asked;
};

TEST_F(Generation, AStopWhileTheClientWaitsEndsSilently) {
  // TestServer and the real client's base_url override are only usable in a test build.
  if (!build::test_build()) GTEST_SKIP() << "needs a build with -DPARLUNE_TEST_BUILD=ON";
  const StopCase cases[] = {
      {"the server holds the status line", {200}, 0, false, 1, false},
      {"waiting for the fresh token", {401}, std::nullopt, false, 1, true},
      {"the retry's status line is held", {401, 200}, 1, true, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t = testing::TestApp();
    app().state<AuthToken>().set("first-token");
    // Both flags are shared pointers captured by value, so the server handler can still use them
    // from its own thread. Releasing lets a held answer return once the stop is done.
    auto released = std::make_shared<std::atomic<bool>>(false);
    auto answered = std::make_shared<std::atomic<std::size_t>>(0);
    testing::TestServer server([&c, released, answered](const testing::ReceivedRequest&) {
      const std::size_t index = answered->fetch_add(1);
      // Comparing with an empty held never matches, so no request is held. A matching request
      // blocks until released is set, or until eventually gives up.
      if (index == c.held) testing::eventually([&] { return released->load(); });
      // Requests past the scripted list reuse its last status.
      return testing::ScriptedAnswer{.status = c.statuses.at(std::min(index, c.statuses.size() - 1)),
                                     .pieces = {R"({"error":"expired"})"}};
    });
    GenerationSettings settings;
    settings.refresh_deadline = 20s;  // the stop comes first
    // The real HTTP client is pointed at the local server, so the waits being tested are genuine
    // network waits.
    settings.generate = [url = server.base_url()](const GenerationInput& in,
                                                  std::optional<std::string> token) -> rt::Task<GenerateResult> {
      return request_generate(
          {.app = in.app, .request_id = in.request_id, .text = in.text, .mode = in.mode, .token = token, .base_url = url});
    };
    std::jthread page;
    if (c.page_answers) page = answer_refresh(backend(), "fresh");

    auto handle = rt::spawn(run_generation(input("text", false), settings));
    // The stop waits until the server has seen the case's number of requests. In the third case
    // that count includes the retry.
    ASSERT_TRUE(eventually([&] { return server.requests().size() == c.stop_after_requests; }));
    if (c.stop_after_refresh_asked) {
      ASSERT_TRUE(eventually([&] { return !events("auth:force-refresh").empty(); }));
    }
    if (page.joinable()) page.join();
    handle.abort();
    ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
    // The held handler is released only after the task has finished, so its late answer arrives
    // after the stop and must be ignored.
    released->store(true);
    EXPECT_TRUE(stays_true([&] {
      return popup_event_names().empty() && events("auth:signed-out").empty() && events("app:navigate").empty();
    }));

    EXPECT_THAT(popup_event_names(), ElementsAre());
    EXPECT_TRUE(events("auth:signed-out").empty());
    EXPECT_TRUE(events("app:navigate").empty());
  }
}

TEST(MockPieces, CountAndSplit) {
  // The two-byte é counts once, and a four-byte sequence is a single scalar.
  EXPECT_EQ(count_scalars("h\xc3\xa9llo"), 5u);
  EXPECT_EQ(count_scalars("\xf0\x9f\x98\x80"), 1u);
  // Only a space ends a piece; the tab stays inside the first one.
  EXPECT_THAT(split_after_spaces("a\tb c"), ElementsAre("a\tb ", "c"));
}

// The mock's own escaping once left control characters raw, so such an explanation was no JSON.
TEST(MockPieces, AnExplanationOfAnyTextIsValidJson) {
  // The texts cover a quote, a backslash, control bytes, a tab, a newline and a multibyte
  // character. Parsing with exceptions off yields a discarded value for invalid JSON, and the
  // summary must round-trip each text exactly.
  for (std::string_view text : {"plain", "quote \" and \\ back", "bell\x01 and\ttab\nline", "caf\xc3\xa9"}) {
    SCOPED_TRACE(text);
    for (bool retry : {false, true}) {
      auto parsed = nlohmann::json::parse(mock_echo_text(text, kExplainMode.mode, retry, std::nullopt), nullptr, false);
      ASSERT_FALSE(parsed.is_discarded());
      EXPECT_EQ(parsed["summary"], std::string(retry ? "[mock explain retry] " : "[mock explain] ") + std::string(text));
    }
  }
}

}  // namespace
}  // namespace parlune
