// The tutorial: its texts from the page, the picker opened on the sample, the canned playback into the
// popup and the accept that pastes nothing.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/pipeline_fixture.hpp"
#include "rephrase/focus.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/request.hpp"
#include "rephrase/tutorial.hpp"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// The fields are, in order, sample, rephrasing, explanation and language. "Hello big world" splits
// at its spaces into three pieces, and "fr" comes back only with an explanation.
const TutorialData kTexts{"Select this sample", "Hello big world", R"({"kind":"passage"})", "fr"};

class TutorialTest : public testing::PipelineTest {
 protected:
  shell::PageAnswer call(std::string_view label, std::string_view command, std::string_view args = "{}") {
    return backend().call(label, command, args);
  }
  shell::PageAnswer set_tutorial_to(std::string_view tutorial_json) {
    // Wraps the value as {"tutorial": value}; for example, "null" is sent as {"tutorial":null}.
    return call("main", "set_tutorial", fmt::format(R"({{"tutorial":{}}})", tutorial_json));
  }
  // Opens the tutorial's picker on the sample and chooses `mode` in it; answers the pick's identifier.
  std::uint64_t pick(const char* mode) {
    // The texts must be in place first, or opening the picker does nothing and there is no pending
    // pick.
    app().state<Tutorial>().set(kTexts);
    EXPECT_TRUE(call("main", "tutorial_open_picker").ok);
    auto pending = app().state<PendingPick>().get();
    EXPECT_TRUE(pending);
    // Returns 0 after the failed expectation, rather than reading an empty optional.
    if (!pending) return 0;
    // The clock starts just before the choice, so each `Seen::after` is measured from it.
    started = Clock::now();
    auto chosen = call("picker", "choose_action", shell::Json{{"requestId", pending->request_id}, {"mode", mode}}.dump());
    EXPECT_TRUE(chosen.ok) << chosen.error;
    // This id is echoed in every payload of the playback that follows.
    return pending->request_id;
  }
  // The names of the popup's and the tutorial page's events, in order.
  std::vector<std::string> flow() {
    // Only "rephrase:" and "tutorial:" events are kept, so "picker:show" and other traffic do not
    // disturb order checks.
    std::vector<std::string> names;
    for (auto& record : backend().emitted())
      if (record.event.starts_with("rephrase:") || record.event.starts_with("tutorial:")) names.push_back(record.event);
    return names;
  }
  // When each event of `name` was first seen, counted from the choice; a lower bound of when it was sent.
  struct Seen {
    std::string payload;
    Clock::duration after;
  };
  std::vector<Seen> watch_until_done(std::string_view name) {
    std::vector<Seen> seen;
    (void)eventually([&] {
      // Done is read first: once it is there, every piece before it is too.
      const bool done = !events("rephrase:done").empty();
      auto found = payloads(name);
      // Starting from `seen.size()` stamps only newly seen payloads, so earlier entries keep the
      // time they were first seen.
      for (std::size_t i = seen.size(); i < found.size(); ++i) seen.push_back({found[i], Clock::now() - started});
      return done;
    });
    return seen;
  }
  std::size_t keys_sent() {
    // Counts the key events the input simulator recorded; the tutorial must send none.
    return backend().with_input([](auto& input) { return input.keys.size(); });
  }

  Clock::time_point started;
};

TEST_F(TutorialTest, SetTutorialReadsAnObjectOrAnArrayOfFourStrings) {
  struct Case {
    const char* name;
    const char* tutorial;
    std::optional<TutorialData> stored;
  };
  // An object may carry extra keys in any order, an array must list the four strings in field
  // order, and null clears the texts.
  const Case cases[] = {
      {"object", R"({"sample":"s","rephrase":"r","explain":"e","language":"en"})", TutorialData{"s", "r", "e", "en"}},
      {"object with a fifth key", R"({"language":"pt-BR","explain":"e","rephrase":"r","sample":"s","extra":1})",
       TutorialData{"s", "r", "e", "pt-BR"}},
      {"array in field order", R"(["s","r","e","es"])", TutorialData{"s", "r", "e", "es"}},
      {"null ends it", "null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The texts are set before each case, so clearing them with null shows up as a change.
    app().state<Tutorial>().set(kTexts);
    auto answer = set_tutorial_to(c.tutorial);
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(app().state<Tutorial>().get(), c.stored);
  }
  app().state<Tutorial>().set(kTexts);
  // With no "tutorial" key at all, the texts are cleared just as with null.
  ASSERT_TRUE(call("main", "set_tutorial").ok) << "absent is the same as null";
  EXPECT_EQ(app().state<Tutorial>().get(), std::nullopt);
}

TEST_F(TutorialTest, AMalformedTutorialFailsAndKeepsTheEarlierTexts) {
  struct Case {
    const char* name;
    const char* tutorial;
    const char* reason;
  };
  const Case cases[] = {
      {"three elements", R"(["s","r","e"])", "invalid length 3, expected struct TutorialData with 4 elements"},
      {"five elements", R"(["s","r","e","en","x"])", "invalid length 5, expected fewer elements in array"},
      {"an element that is no string", R"(["s",5,"e","en"])", "invalid type: integer `5`, expected a string"},
      {"a missing key", R"({"sample":"s","rephrase":"r","explain":"e"})", "missing field `language`"},
      {"a value that is no string", R"({"sample":"s","rephrase":true,"explain":"e","language":"en"})",
       "invalid type: boolean `true`, expected a string"},
      {"a string", R"("sample")", R"(invalid type: string "sample", expected struct TutorialData)"},
      {"a number", "7", "invalid type: integer `7`, expected struct TutorialData"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each refusal must leave kTexts in place, and the error is the fixed prefix followed by the
    // parser's reason.
    app().state<Tutorial>().set(kTexts);
    auto answer = set_tutorial_to(c.tutorial);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, fmt::format("invalid args `tutorial` for command `set_tutorial`: {}", c.reason));
    EXPECT_EQ(app().state<Tutorial>().get(), kTexts);
  }
}

TEST_F(TutorialTest, ThePickerOpensAtThePointerOnTheSampleWithoutTouchingTheClipboard) {
  app().state<Tutorial>().set(kTexts);
  // The pointer at (300.7, 200.2) gives a pick at (300, 200): the fractions are dropped.
  backend().with_input([](auto& input) { input.pointer = {300.7, 200.2}; });
  backend().with_clipboard([](auto& c) { c.text = "the user's clipboard"; });
  auto answer = call("main", "tutorial_open_picker");
  ASSERT_TRUE(answer.ok) << answer.error;
  // Pumping runs the queued work, so the window's visibility and the "picker:show" event can be
  // checked.
  backend().pump();

  auto pending = app().state<PendingPick>().get();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->text, kTexts.sample);
  EXPECT_TRUE(pending->tutorial);
  EXPECT_EQ(pending->x, 300);
  EXPECT_EQ(pending->y, 200);
  EXPECT_TRUE(backend().window_state("picker")->visible);
  EXPECT_THAT(payloads("picker:show"), ElementsAre(fmt::format(R"({{"requestId":{}}})", pending->request_id)));
  // Opening on the sample sends no copy keys, leaves the user's clipboard alone and records no
  // previous app.
  EXPECT_EQ(keys_sent(), 0u);
  EXPECT_EQ(backend().with_clipboard([](auto& c) { return c.text; }), "the user's clipboard");
  EXPECT_EQ(app().state<PreviousApp>().get(), std::nullopt);
}

TEST_F(TutorialTest, OpeningThePickerWithoutTextsOrASimulator) {
  // Without tutorial texts the call still succeeds, but no pick is made and no picker is shown.
  auto idle = call("main", "tutorial_open_picker");
  ASSERT_TRUE(idle.ok);
  EXPECT_FALSE(app().state<PendingPick>().get());
  EXPECT_TRUE(events("picker:show").empty());

  app().state<Tutorial>().set(kTexts);
  // When the input simulator cannot be created, the call fails with its message and no pick is
  // left pending.
  backend().with_input([](auto& input) { input.creation_fails = true; });
  auto failed = call("main", "tutorial_open_picker");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "not trusted for accessibility");
  EXPECT_FALSE(app().state<PendingPick>().get());
}

TEST_F(TutorialTest, RephraseStreamsThePiecesApartThenDoneWithoutALanguage) {
  const std::uint64_t id = pick("rephrase");
  auto chunks = watch_until_done("rephrase:chunk");
  ASSERT_EQ(chunks.size(), 3u);
  const char* pieces[] = {"Hello ", "big ", "world"};
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(chunks[i].payload, fmt::format(R"({{"requestId":{},"text":"{}"}})", id, pieces[i]));
    // Piece i is seen no sooner than i gaps after the choice; the index is cast because a duration
    // can only be multiplied by an arithmetic count, here int.
    EXPECT_GE(chunks[i].after, static_cast<int>(i) * kTutorialPieceGap) << "each further piece waits its gap";
  }
  EXPECT_THAT(payloads("rephrase:done"), ElementsAre(fmt::format(R"({{"requestId":{},"incomplete":false}})", id)));
  EXPECT_THAT(payloads("rephrase:loading"),
              ElementsAre(fmt::format(R"({{"requestId":{},"mode":"rephrase","label":"Rephrase","replacesSelection":true,)"
                                      R"("sourceText":"Select this sample","tutorial":true}})",
                                      id)));
  // Loading comes first, then the tutorial page learns of the pick, then the chunks, then done.
  EXPECT_THAT(flow(), ElementsAre("rephrase:loading", "tutorial:picked", "rephrase:chunk", "rephrase:chunk",
                                  "rephrase:chunk", "rephrase:done"));
  EXPECT_TRUE(backend().window_state("popup")->visible);
  // Playback runs without setting a current request.
  EXPECT_EQ(app().state<CurrentRequest>().get(), std::nullopt) << "the tutorial is no request";
}

TEST_F(TutorialTest, ExplainSendsTheWholeResultAfterItsWaitWithTheLanguage) {
  const std::uint64_t id = pick("explain");
  auto chunks = watch_until_done("rephrase:chunk");
  ASSERT_EQ(chunks.size(), 1u);
  // The whole explanation comes as one chunk, JSON-escaped through `Json::dump`, no sooner than
  // kTutorialExplainWait after the choice; only its done carries the language.
  EXPECT_EQ(chunks[0].payload, fmt::format(R"({{"requestId":{},"text":{}}})", id, shell::Json(kTexts.explain).dump()));
  EXPECT_GE(chunks[0].after, kTutorialExplainWait);
  EXPECT_THAT(payloads("rephrase:done"),
              ElementsAre(fmt::format(R"({{"requestId":{},"incomplete":false,"language":"fr"}})", id)));
  EXPECT_THAT(payloads("rephrase:loading")[0], HasSubstr(R"("mode":"explain")"));
}

TEST_F(TutorialTest, TheStreamCutsAfterEverySpaceOnly) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  };
  // Cuts fall right after each space character only: a double space yields a lone " ", tabs and
  // newlines never cut, and an empty text sends no chunk but still sends done.
  const Case cases[] = {
      {"a  b", {"a ", " ", "b"}},
      {"ends in a space ", {"ends ", "in ", "a ", "space "}},
      {"tab\tand\nline", {"tab\tand\nline"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh backend and app for each case keep the chunks of earlier cases out of `payloads`.
    t.backend = std::make_shared<shell::HeadlessBackend>();
    t.app.emplace(*testing::assemble_app(t.backend));
    TutorialData texts = kTexts;
    texts.rephrase = c.text;
    // Runs the stream to its end with request id 9, playing back the `rephrase` text, so no
    // polling is needed.
    rt::block_on(run_tutorial_stream(app(), 9, false, texts.rephrase, texts.explain, texts.language));
    std::vector<std::string> pieces;
    for (auto& payload : payloads("rephrase:chunk")) pieces.push_back(shell::Json::parse(payload)["text"]);
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_THAT(payloads("rephrase:done"), ElementsAre(R"({"requestId":9,"incomplete":false})"));
  }
}

TEST_F(TutorialTest, AModeOtherThanExplainPlaysBackTheRephrasing) {
  // "shorter" is not "explain", so it plays back the three pieces of the rephrasing under the mode
  // "rephrase".
  pick("shorter");
  (void)watch_until_done("rephrase:chunk");
  EXPECT_EQ(payloads("rephrase:chunk").size(), 3u);
  EXPECT_THAT(payloads("rephrase:loading")[0], HasSubstr(R"("mode":"rephrase")"));
}

TEST_F(TutorialTest, APickAfterTheTutorialEndedOnlyHidesThePicker) {
  app().state<Tutorial>().set(kTexts);
  ASSERT_TRUE(call("main", "tutorial_open_picker").ok);
  auto pending = app().state<PendingPick>().get();
  ASSERT_TRUE(pending);
  // Clearing the texts between opening the picker and choosing turns the choice into a plain hide:
  // it still succeeds, no popup is shown, no events are sent and no generation task is started.
  app().state<Tutorial>().set(std::nullopt);
  auto chosen = call("picker", "choose_action", shell::Json{{"requestId", pending->request_id}, {"mode", "rephrase"}}.dump());
  ASSERT_TRUE(chosen.ok) << chosen.error;
  backend().pump();
  EXPECT_FALSE(backend().window_state("picker")->visible);
  // The popup window may not exist at all, which counts as not visible.
  EXPECT_FALSE(backend().window_state("popup").has_value() && backend().window_state("popup")->visible);
  EXPECT_THAT(flow(), ElementsAre());
  EXPECT_FALSE(app().state<CurrentGenerationTask>().get());
}

TEST_F(TutorialTest, StopGenerationAbortsTheStreamAtItsNextWait) {
  // Eight words give eight chunks if nothing stops the stream, so fewer than eight proves the stop
  // took effect.
  app().state<Tutorial>().set(TutorialData{"s", "one two three four five six seven eight", "e", "en"});
  ASSERT_TRUE(call("main", "tutorial_open_picker").ok);
  auto pending = app().state<PendingPick>().get();
  ASSERT_TRUE(pending);
  ASSERT_TRUE(call("picker", "choose_action", shell::Json{{"requestId", pending->request_id}, {"mode", "rephrase"}}.dump()).ok);
  ASSERT_TRUE(eventually([&] { return !payloads("rephrase:chunk").empty(); }));
  ASSERT_TRUE(call("popup", "stop_generation").ok);
  const std::size_t sent = payloads("rephrase:chunk").size();
  EXPECT_LT(sent, 8u);
  // The count must stay fixed for a while after the stop, and done is never sent.
  EXPECT_TRUE(stays_true([&] { return payloads("rephrase:chunk").size() == sent; }));
  EXPECT_TRUE(events("rephrase:done").empty());
}

TEST_F(TutorialTest, AcceptTellsTheTutorialPageAndPastesNothing) {
  auto answer = call("popup", "tutorial_accept");
  ASSERT_TRUE(answer.ok);
  ASSERT_EQ(events("tutorial:accepted").size(), 1u);
  // The accept is broadcast with a null payload and sends no keys, so nothing is pasted.
  EXPECT_EQ(events("tutorial:accepted")[0].target, std::nullopt) << "to every page";
  EXPECT_EQ(events("tutorial:accepted")[0].payload, "null");
  EXPECT_EQ(keys_sent(), 0u);
}

TEST(TutorialWithoutMainWindow, AcceptAnswersNullAndTellsNobody) {
  testing::TempHome home;
  auto backend = std::make_shared<shell::HeadlessBackend>();
  auto context = generate_context(testing::no_pages());
  // With the main window labelled "elsewhere", accepting answers success, writes nothing to stderr
  // and emits no event.
  context.main_window.label = "elsewhere";
  auto app = testing::assemble_app(backend, std::move(context));
  ASSERT_TRUE(app);
  ::testing::internal::CaptureStderr();
  auto answer = backend->call("popup", "tutorial_accept");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(backend->emitted().empty());
}

}  // namespace
}  // namespace parlune
