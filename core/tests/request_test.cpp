// Requests: the language question of short explanations, the re-running commands and their errors,
// the tones, and stopping a generation.

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixtures/pipeline_fixture.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/popup_events.hpp"
#include "rephrase/request.hpp"
#include "rephrase/saved_tone.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace parlune {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Unicode white space counts too: the no-break space, the ideographic space, the line separator,
// the medium mathematical space and the next-line character. The accented letter in "café" is no
// separator.
TEST(Words, CountThePiecesBetweenWhiteSpace) {
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"", 0}, {" \t\n ", 0}, {"word", 1}, {"  two   words  ", 2}, {"a\u00a0b\u3000c", 3},
      {"one\u2028two\u205fthree\u0085four", 4}, {"café au lait", 3},
  };
  for (auto [text, words] : cases) EXPECT_EQ(count_words(text), words) << text;
}

// Bytes that are not UTF-8 are no white space. An older decoder read a lone continuation byte 0x85
// as U+0085 and the overlong C0 A0 as U+0020, and so counted two words in each of these.
TEST(Words, BytesThatDoNotDecodeAreNoWhiteSpace) {
  // Both strings are invalid UTF-8, so each counts as one word.
  for (std::string_view text : {"a\x85" "b", "a\xc0\xa0" "b"}) {
    EXPECT_FALSE(is_valid_utf8(text));
    EXPECT_EQ(count_words(text), 1u);
  }
}

// Empty pieces are kept at both ends and in the middle, and an empty text gives one empty piece.
TEST(SplitAt, KeepsEveryPieceEmptyOnesToo) {
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"", {""}}, {"1.2.3", {"1", "2", "3"}}, {"a..b", {"a", "", "b"}}, {".x.", {"", "x", ""}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(split_at(text, '.'), pieces) << text;
}

class Requests : public testing::PipelineTest {
 protected:
  // Mock mode lets requests stream without a token or a server.
  void SetUp() override {
    ASSERT_TRUE(t.app);
    set_mock(true);
  }
  // Starts request 9 from the picker at pointer (10,10), then runs the queued shows so the popup's
  // visibility can be checked.
  shell::Result<void> begin(const ModeInfo& mode, std::string text) {
    auto begun = begin_request(app(), 9, mode, RequestSource::Picker, std::move(text),
                               WindowAnchor{WindowAnchor::Kind::Pointer, 10, 10});
    backend().pump();
    return begun;
  }
  // True while the application holds a generation task.
  bool generation_started() { return app().state<CurrentGenerationTask>().with([](auto& task) { return task.has_value(); }); }
};

// Explain asks for a language for one to three words, but not for four. White space alone counts
// as zero words and does not ask. The popup is shown in every case.
TEST_F(Requests, ShortExplanationsAskForALanguageFirst) {
  const std::pair<const char*, bool> cases[] = {
      {"word", true}, {"  two   words ", true}, {"one two three", true}, {"one two three four", false},
      {"   ", false},
  };
  for (auto [text, asks] : cases) {
    SCOPED_TRACE(text);
    // A fresh application per case, so events from earlier cases do not add to the counts.
    t = testing::TestApp();
    set_mock(true);  // each application starts with its own options
    ASSERT_TRUE(begin(kExplainMode, text));
    EXPECT_EQ(events("rephrase:needsLanguage").size(), asks ? 1u : 0u);
    EXPECT_EQ(events("rephrase:loading").size(), asks ? 0u : 1u);
    EXPECT_EQ(generation_started(), !asks);
    EXPECT_TRUE(backend().window_state("popup")->visible);
  }
}

TEST_F(Requests, RephraseNeverAsksForALanguage) {
  ASSERT_TRUE(begin(kRephraseMode, "word"));
  EXPECT_TRUE(events("rephrase:needsLanguage").empty());
  EXPECT_EQ(events("rephrase:loading").size(), 1u);
}

// Outside mock mode and without a token, choosing an action starts no generation. It sends one
// navigation to the account page with reason signin_required and hides the picker. The popup
// either does not exist or is hidden, hence value_or.
TEST_F(Requests, WithoutATokenOutsideMockModeTheUserSignsIn) {
  // Both modes, the explanation of a short text (which would ask for a language) included, with the
  // picker showing as it does when the action is chosen.
  const std::pair<const ModeInfo*, const char*> cases[] = {
      {&kRephraseMode, "word"}, {&kExplainMode, "a longer passage to explain"}, {&kExplainMode, "word"}};
  for (auto [mode, text] : cases) {
    SCOPED_TRACE(std::string(mode->mode) + ": " + text);
    t = testing::TestApp();
    set_mock(false);
    ASSERT_TRUE(open_picker(app(), 9, text, false, 10, 10));
    backend().pump();
    auto chosen = backend().call("picker", "choose_action", fmt::format(R"({{"requestId":9,"mode":"{}"}})", mode->mode));
    ASSERT_TRUE(chosen.ok) << chosen.error;
    backend().pump();
    EXPECT_FALSE(generation_started());
    EXPECT_THAT(payloads("app:navigate"), ElementsAre(R"({"page":"account","reason":"signin_required"})"));
    EXPECT_FALSE(backend().window_state("popup").value_or(shell::HeadlessWindowState{}).visible);
    EXPECT_FALSE(backend().window_state("picker")->visible);
  }
}

// One argument object serves all three commands. With no current request, each one fails with its
// own message.
TEST_F(Requests, ReRunningWithoutARequestFails) {
  const std::pair<const char*, const char*> cases[] = {
      {"regenerate", "no active request to regenerate"},
      {"apply_tone", "no active request to apply a tone to"},
      {"confirm_explain_language", "no active request to confirm a language for"},
  };
  for (auto [command, error] : cases) {
    auto answer = backend().call("popup", command, R"({"previousOutput":"x","tone":null,"requestId":1,"language":"fr"})");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, error);
  }
}

// Identifiers are drawn from RequestIds.next, so two regenerations give 20 and then 21. The
// request keeps explain mode.
TEST_F(Requests, RegenerateTakesANewIdentifierAndKeepsTheLanguage) {
  app().state<CurrentRequest>().set(RequestRecord{"text", "de", kExplainMode.mode, RequestSource::Direct});
  app().state<RequestIds>().next = 20;
  ASSERT_TRUE(backend().call("popup", "regenerate", R"({"previousOutput":""})").ok);
  ASSERT_TRUE(backend().call("popup", "regenerate", R"({"previousOutput":"x"})").ok);
  auto loading = payloads("rephrase:loading");
  ASSERT_EQ(loading.size(), 2u);
  EXPECT_THAT(loading[0], HasSubstr(R"({"requestId":20,"mode":"explain")"));
  EXPECT_THAT(loading[1], HasSubstr(R"({"requestId":21,)"));
}

// The language is stored on the current request. The loading event and every chunk carry the
// page's id 77, not a newly drawn one.
TEST_F(Requests, ConfirmingALanguageReusesThePagesIdentifier) {
  app().state<CurrentRequest>().set(RequestRecord{"mot", std::nullopt, kExplainMode.mode, RequestSource::Picker});
  ASSERT_TRUE(backend().call("popup", "confirm_explain_language", R"({"requestId":77,"language":"fr"})").ok);
  EXPECT_EQ(app().state<CurrentRequest>().get()->language, "fr");
  ASSERT_TRUE(eventually([&] { return !events("rephrase:done").empty(); }));
  EXPECT_THAT(payloads("rephrase:loading")[0], HasSubstr(R"({"requestId":77,"mode":"explain")"));
  for (auto& chunk : payloads("rephrase:chunk")) EXPECT_THAT(chunk, HasSubstr(R"({"requestId":77,)"));
}

// The tone is trimmed and saved first, and only then is the request's mode checked. So an explain
// request still saves "polite" before it fails. An unsupported tone leaves the file as it was. A
// null or missing tone removes the file and then fails on the mode.
TEST_F(Requests, TonesAreSavedBeforeTheRequestIsLookedAt) {
  struct Case {
    const char* args;
    bool ok;
    const char* error;
    std::optional<std::string> saved;
  };
  app().state<CurrentRequest>().set(RequestRecord{"text", std::nullopt, kExplainMode.mode, RequestSource::Picker});
  const Case cases[] = {
      {R"({"tone":"  polite\n"})", false, "tones don't apply to mode explain", "polite"},
      {R"({"tone":"Polite"})", false, "unsupported tone: Polite", "polite"},
      {R"({"tone":"  loud "})", false, "unsupported tone: loud", "polite"},
      {R"({"tone":null})", false, "tones don't apply to mode explain", std::nullopt},
      {R"({})", false, "tones don't apply to mode explain", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = backend().call("popup", "apply_tone", c.args);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(read_saved_tone().value(), c.saved);
  }
}

// Reading trims white space but matches case exactly. An unknown or wrongly cased tone reads as
// null.
TEST_F(Requests, GetToneMatchesExactly) {
  const std::pair<const char*, shell::Json> cases[] = {
      {"firmer\n", "firmer"}, {"Firmer", nullptr}, {" friendlier ", "friendlier"}, {"kind", nullptr}};
  for (auto [content, expected] : cases) {
    ASSERT_TRUE(write_setting("tone", content));
    EXPECT_EQ(backend().call("popup", "get_tone").value, expected) << content;
  }
}

TEST_F(Requests, ApplyToneRerunsARephraseInTheNewTone) {
  app().state<CurrentRequest>().set(RequestRecord{"hi", std::nullopt, kRephraseMode.mode, RequestSource::Picker});
  ASSERT_TRUE(backend().call("popup", "apply_tone", R"({"tone":"shorter"})").ok);
  ASSERT_TRUE(eventually([&] { return !events("rephrase:done").empty(); }));
  std::string joined;
  for (auto& chunk : payloads("rephrase:chunk")) joined += shell::Json::parse(chunk)["text"].get<std::string>();
  // In mock mode the output echoes the tone and the text, which shows the new tone was applied to
  // this request.
  EXPECT_EQ(joined, "[mock] [shorter] hi");
}

// The tone link to /dev/zero cannot be read. get_tone reports this, while regenerate logs it once
// to standard error and streams the mock retry with no tone.
TEST_F(Requests, AnUnreadableToneIsReportedAndTheRequestGoesOutUntoned) {
  std::filesystem::create_directories(home.app_dir());
  std::filesystem::create_symlink("/dev/zero", home.app_dir() / "tone");
  const std::string error = "cannot read " + (home.app_dir() / "tone").string() + ": not a regular file";
  EXPECT_EQ(backend().call("popup", "get_tone").error, error);

  app().state<CurrentRequest>().set(RequestRecord{"hi", std::nullopt, kRephraseMode.mode, RequestSource::Picker});
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(backend().call("popup", "regenerate", R"({"previousOutput":"x"})").ok);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "saved tone not applied: " + error + "\n");
  ASSERT_TRUE(eventually([&] { return !events("rephrase:done").empty(); }));
  std::string joined;
  for (auto& chunk : payloads("rephrase:chunk")) joined += shell::Json::parse(chunk)["text"].get<std::string>();
  EXPECT_EQ(joined, "[mock retry] hi");
}

// With 100 words, each mock request streams for a long time. kSupersededLimit+2 regenerations
// supersede one another. Only the oldest is aborted, and the superseded list holds exactly
// kSupersededLimit tasks.
TEST_F(Requests, OnlyTheNewestSupersededRequestsRunOn) {
  // Mock requests of many words stream for seconds: each new one supersedes the one before.
  std::string words;
  for (int i = 0; i < 100; ++i) words += "w ";
  app().state<CurrentRequest>().set(RequestRecord{words, std::nullopt, "rephrase", RequestSource::Picker});
  std::vector<rt::TaskHandle> started;
  for (std::size_t i = 0; i < kSupersededLimit + 2; ++i) {
    ASSERT_TRUE(backend().call("popup", "regenerate", R"({"previousOutput":"x"})").ok);
    started.push_back(*app().state<CurrentGenerationTask>().get());
  }
  // The oldest is aborted; the newest and the kSupersededLimit before it stream on.
  EXPECT_TRUE(eventually([&] { return started[0].is_finished(); }));
  for (std::size_t i = 1; i < started.size(); ++i) EXPECT_FALSE(started[i].is_finished()) << i;
  EXPECT_EQ(app().state<CurrentGenerationTask>().superseded.get().size(), kSupersededLimit);
  // Clean-up: the current task is stopped and every superseded one is aborted, so no stream
  // outlives the test.
  ASSERT_TRUE(backend().call("popup", "stop_generation").ok);
  for (auto& task : app().state<CurrentGenerationTask>().superseded.take()) task.abort();
}

TEST_F(Requests, StopGenerationAbortsTheHeldTask) {
  // Stopping with no task held still succeeds.
  EXPECT_TRUE(backend().call("popup", "stop_generation").ok);  // nothing running
  app().state<CurrentRequest>().set(
      RequestRecord{"many words to stream here so it takes a while", std::nullopt, "rephrase", RequestSource::Picker});
  ASSERT_TRUE(backend().call("popup", "regenerate", R"({"previousOutput":"x"})").ok);
  ASSERT_TRUE(backend().call("popup", "stop_generation").ok);
  // After the stop, no done event may ever arrive, and at most the one chunk already sent may
  // appear.
  EXPECT_TRUE(stays_true([&] { return events("rephrase:done").empty() && events("rephrase:chunk").size() <= 1; }));
}

}  // namespace
}  // namespace parlune
