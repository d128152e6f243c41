// Accepting a result: the clipboard, the reactivation of the recorded application, the paste
// keystroke and the reply from the main thread; and copying as HTML with a text alternative.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/pipeline_fixture.hpp"
#include "rephrase/accept.hpp"
#include "rephrase/focus.hpp"

namespace parlune {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using shell::Direction;
using shell::Key;

class Accept : public testing::PipelineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(t.app); }
  std::vector<std::pair<Key, Direction>> keys() {
    return backend().with_input([](auto& input) { return input.keys; });
  }
};

TEST_F(Accept, PastesIntoTheRecordedApplication) {
  struct Case {
    const char* name;
    std::optional<std::int32_t> recorded;
    bool runs;
    std::vector<std::int32_t> activated;
  };
  const Case cases[] = {
      {"it still runs", 321, true, {321}},
      {"it was quit", 321, false, {}},
      {"nothing recorded", std::nullopt, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t = testing::TestApp();
    app().state<PreviousApp>().set(c.recorded);
    backend().with_front([&](auto& front) {
      if (c.runs) front.running.insert(*c.recorded);
    });
    ::testing::internal::CaptureStdout();
    auto answer = backend().call("popup", "replace_selection", R"({"text":"new text"})");
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_THAT(out, HasSubstr("rephreaesd text new text\n"));
    EXPECT_EQ(out.find("pid ") != std::string::npos, c.recorded.has_value());
    if (c.recorded) {
      EXPECT_THAT(out, HasSubstr("pid 321\n"));
    }
    EXPECT_EQ(backend().with_front([](auto& front) { return front.activated; }), c.activated);
    EXPECT_EQ(backend().with_clipboard([](auto& clipboard) { return clipboard.text; }), "new text");
    EXPECT_THAT(keys(), ElementsAre(std::pair(Key::Primary, Direction::Press), std::pair(Key::LetterV, Direction::Click),
                                    std::pair(Key::Primary, Direction::Release)));
    EXPECT_EQ(app().state<PreviousApp>().get(), c.recorded);
  }
}

TEST_F(Accept, FailuresReachThePage) {
  backend().with_input([](auto& input) { input.creation_fails = true; });
  ::testing::internal::CaptureStdout();
  auto untrusted = backend().call("popup", "replace_selection", R"({"text":"kept"})");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(untrusted.error, "not trusted for accessibility");
  EXPECT_EQ(backend().with_clipboard([](auto& clipboard) { return clipboard.text; }), "kept");

  backend().with_clipboard([](auto& clipboard) { clipboard.write_error = "clipboard unavailable"; });
  ::testing::internal::CaptureStdout();
  auto no_clipboard = backend().call("popup", "replace_selection", R"({"text":"x"})");
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(no_clipboard.error, "clipboard unavailable");
  EXPECT_EQ(backend().call("popup", "copy_result", R"({"html":"<b>x</b>","text":"x"})").error, "clipboard unavailable");
}

TEST_F(Accept, APasteThatNeverRunsIsReported) {
  const std::pair<const char*, MainHandOver> cases[] = {
      {"paste task did not complete", [](const App&, std::move_only_function<void()> dropped) -> shell::Result<void> {
         auto gone = std::move(dropped);
         return {};
       }},
      {"the loop has ended", [](const App&, std::move_only_function<void()>) -> shell::Result<void> {
         return shell::fail("the loop has ended");
       }},
  };
  for (const auto& [error, hand_over] : cases) {
    ::testing::internal::CaptureStdout();
    auto result = rt::block_on(replace_selection_with(app(), "text", hand_over));
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, error);
  }
  EXPECT_TRUE(keys().empty());
}

TEST_F(Accept, CopyPutsHtmlAndItsTextAlternative) {
  ASSERT_TRUE(backend().call("popup", "copy_result", R"({"html":"<p>same</p>","text":"same"})").ok);
  auto [html, text] = backend().with_clipboard([](auto& clipboard) { return std::pair(clipboard.html, clipboard.text); });
  EXPECT_EQ(html, "<p>same</p>");
  EXPECT_EQ(text, "same");
  EXPECT_THAT(backend().call("popup", "copy_result", R"({"text":"only"})").error, HasSubstr("html"));
}

}  // namespace
}  // namespace parlune
