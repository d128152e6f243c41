// Accepting a result: the clipboard, the reactivation of the recorded application, the paste
// keystroke and the reply from the main thread; and copying as HTML with a text alternative.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fixtures/pipeline_fixture.hpp"
#include "rephrase/accept.hpp"
#include "rephrase/focus.hpp"

namespace parlune {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using shell::Direction;
using shell::Key;
using shell::PageAnswer;

class Accept : public testing::PipelineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(t.app); }
  std::vector<std::pair<Key, Direction>> keys() {
    return backend().with_input([](auto& input) { return input.keys; });
  }
};

const std::vector<std::pair<Key, Direction>> kPasteKeys = {
    {Key::Primary, Direction::Press}, {Key::LetterV, Direction::Click}, {Key::Primary, Direction::Release}};
const std::vector<std::pair<Key, Direction>> kTerminalPasteKeys = {
    {Key::Shift, Direction::Press}, {Key::Insert, Direction::Click}, {Key::Shift, Direction::Release}};

// Pastes only into the window recorded at the capture; with none, or one that is gone, nothing is
// pasted anywhere and the page hears why, with the answer left on the clipboard.
TEST_F(Accept, PastesIntoTheRecordedWindowOnly) {
  struct Case {
    const char* name;
    std::optional<shell::FrontWindow> recorded;
    bool open;
    bool in_front;  // still the front window: nothing to activate
    const char* error;  // empty: pasted
    bool pid_line;
  };
  const Case cases[] = {
      {"the window is still open", shell::FrontWindow{77, 321}, true, false, "", true},
      {"the window is still in front", shell::FrontWindow{77, 321}, true, true, "", true},
      {"a window without a process", shell::FrontWindow{77, std::nullopt}, true, false, "", false},
      {"the window was closed", shell::FrontWindow{77, 321}, false, false, "could not paste: the window is gone", true},
      {"no window recorded", std::nullopt, false, false, "no window was in front when the text was taken", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t = testing::TestApp();
    app().state<PreviousApp>().set(c.recorded);
    backend().with_front([&](auto& front) {
      // Unless it stayed in front, another application came to the front since.
      front.front = c.in_front ? *c.recorded : shell::FrontWindow{5, 999};
      front.activated.clear();
      if (c.open) front.open.insert(c.recorded->id);
    });
    ::testing::internal::CaptureStdout();
    auto answer = backend().call("popup", "replace_selection", R"({"text":"new text"})");
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(answer.ok, *c.error == '\0');
    EXPECT_EQ(answer.error, c.error);
    EXPECT_THAT(out, HasSubstr("rephreaesd text (8 bytes)\n"));
    EXPECT_THAT(out, Not(HasSubstr("new text"))) << "the answer itself reached the log";
    EXPECT_EQ(out.find("pid 321\n") != std::string::npos, c.pid_line) << out;
    auto activated = backend().with_front([](auto& front) { return front.activated; });
    const std::vector<std::uint64_t> expected =
        c.open && !c.in_front ? std::vector<std::uint64_t>{77} : std::vector<std::uint64_t>{};
    EXPECT_EQ(activated, expected);
    EXPECT_EQ(keys().empty(), !c.open);
    if (c.open) {
      EXPECT_EQ(keys(), kPasteKeys);
    }
    EXPECT_EQ(backend().with_clipboard([](auto& clipboard) { return clipboard.text; }), "new text");
    EXPECT_EQ(app().state<PreviousApp>().get(), c.recorded);
  }
}

// A window manager that brings the window forward a while after it was asked: the keystroke waits
// for it and goes out once the window is in front; with one that never does, the paste gives up at its
// limit and nothing is pasted anywhere.
TEST_F(Accept, ThePasteWaitsForTheWindowToComeToTheFront) {
  for (bool comes : {true, false}) {
    SCOPED_TRACE(comes ? "the window comes to the front" : "the window never comes");
    t = testing::TestApp();
    app().state<PreviousApp>().set(shell::FrontWindow{77, 321});
    backend().with_front([](auto& front) {
      front.front = shell::FrontWindow{5, 999};
      front.open.insert(77);
      front.activation_deferred = true;
    });
    std::atomic<bool> waited_quietly{false};
    std::jthread window_manager([&] {
      auto asked = [&] { return !backend().with_front([](auto& front) { return front.activated; }).empty(); };
      if (!testing::eventually(asked)) return;
      waited_quietly = testing::stays_true([&] { return keys().empty(); });
      if (comes) backend().bring_to_front(shell::FrontWindow{77, 321});
    });
    ::testing::internal::CaptureStdout();
    auto answer = backend().call("popup", "replace_selection", R"({"text":"new text"})");
    ::testing::internal::GetCapturedStdout();
    window_manager.join();
    EXPECT_TRUE(waited_quietly) << "the keystroke went out before the window was in front";
    if (comes) {
      EXPECT_TRUE(answer.ok) << answer.error;
      EXPECT_EQ(keys(), kPasteKeys);
    } else {
      EXPECT_EQ(answer.error, "could not paste: the window did not come to the front");
      EXPECT_TRUE(keys().empty());
    }
  }
}

class AcceptIntoATerminal : public Accept {
 protected:
  void SetUp() override {
    Accept::SetUp();
    app().state<PreviousApp>().set(shell::FrontWindow{77, 321, shell::CopyStyle::SelectionOnly});
    backend().with_front([](auto& front) { front.open.insert(77); });
    backend().with_clipboard([](auto& clipboard) {
      clipboard.text = "the user's clipboard";
      clipboard.primary = "selected word";
    });
  }
  std::pair<std::optional<std::string>, std::optional<std::string>> selections() {
    return backend().with_clipboard([](auto& clipboard) { return std::pair(clipboard.text, clipboard.primary); });
  }
  PageAnswer accept() {
    ::testing::internal::CaptureStdout();
    auto answer = backend().call("popup", "replace_selection", R"({"text":"answer"})");
    ::testing::internal::GetCapturedStdout();
    return answer;
  }
};

// The terminal fetches the text from this process after the keystroke, so both selections hold the
// answer until then and what they held before once it was fetched.
TEST_F(AcceptIntoATerminal, PastesWithShiftInsertAndPutsBothSelectionsBackOnceFetched) {
  auto answer = accept();
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(keys(), kTerminalPasteKeys);
  EXPECT_TRUE(stays_true([&] {
    return selections() == std::pair(std::optional<std::string>("answer"), std::optional<std::string>("answer"));
  })) << "put back before the terminal fetched the text";

  backend().with_clipboard([](auto& clipboard) { clipboard.served_count++; });
  EXPECT_TRUE(eventually([&] {
    return selections() == std::pair(std::optional<std::string>("the user's clipboard"),
                                     std::optional<std::string>("selected word"));
  }));
}

TEST_F(AcceptIntoATerminal, SelectionsThatHeldNothingAreClearedAgain) {
  backend().with_clipboard([](auto& clipboard) {
    clipboard.text.reset();
    clipboard.primary.reset();
  });
  ASSERT_TRUE(accept().ok);
  backend().with_clipboard([](auto& clipboard) { clipboard.served_count++; });
  EXPECT_TRUE(eventually([&] { return selections() == std::pair(std::optional<std::string>(), std::optional<std::string>()); }));
}

TEST_F(AcceptIntoATerminal, ATerminalThatNeverFetchesStillGetsItsSelectionsBack) {
  ASSERT_TRUE(accept().ok);
  EXPECT_TRUE(eventually([&] {
    return selections() == std::pair(std::optional<std::string>("the user's clipboard"),
                                     std::optional<std::string>("selected word"));
  }));
}

// An editor that tells its mode (gvim) pastes from the clipboard by itself, over its selection or at
// its cursor, with no keystroke; in any other mode nothing is pasted and the answer stays on both
// selections. One that takes no requests, or does not answer, gets Shift+Insert as before. Wherever
// the text went in, the selections come back only once it was fetched.
TEST_F(AcceptIntoATerminal, AnEditorThatTellsItsModePastesByItself) {
  struct Case {
    const char* name;
    std::optional<shell::EditingMode> mode;  // none: it takes no requests
    std::optional<std::string> error;        // every request fails with it
    const char* failure;                     // empty: pasted
    bool by_editor;                          // the editor pasted by itself
    bool keystroke;                          // Shift+Insert went out
    const char* logged;
  };
  const Case cases[] = {
      {"selecting", shell::EditingMode::Selecting, std::nullopt, "", true, false, ""},
      {"inserting", shell::EditingMode::Inserting, std::nullopt, "", true, false, ""},
      {"in another mode", shell::EditingMode::Other, std::nullopt, "could not paste: the selection is gone", false,
       false, ""},
      {"taking no requests", std::nullopt, std::nullopt, "", false, true, ""},
      {"not answering", shell::EditingMode::Selecting, "the editor did not answer in time", "", false, true,
       "could not ask the editor to paste: the editor did not answer in time\n"},
  };
  const auto answer_on_both = std::pair(std::optional<std::string>("answer"), std::optional<std::string>("answer"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend().with_input([](auto& input) { input.keys.clear(); });
    backend().with_clipboard([](auto& clipboard) {
      clipboard.text = "the user's clipboard";
      clipboard.primary = "selected word";
    });
    backend().with_editor([&](auto& editor) {
      editor.modes.clear();
      if (c.mode) editor.modes[77] = *c.mode;
      editor.error = c.error;
      editor.pasted.clear();
    });

    ::testing::internal::CaptureStderr();
    auto answer = accept();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged);
    EXPECT_EQ(answer.error, c.failure);
    EXPECT_EQ(backend().with_editor([](auto& editor) { return editor.pasted; }),
              c.by_editor ? std::vector<std::uint64_t>{77} : std::vector<std::uint64_t>{});
    EXPECT_EQ(keys(), c.keystroke ? kTerminalPasteKeys : decltype(kTerminalPasteKeys){});
    EXPECT_TRUE(stays_true([&] { return selections() == answer_on_both; })) << "put back before the text was fetched";
    if (*c.failure != '\0') continue;

    backend().with_clipboard([](auto& clipboard) { clipboard.served_count++; });
    EXPECT_TRUE(eventually([&] {
      return selections() == std::pair(std::optional<std::string>("the user's clipboard"),
                                       std::optional<std::string>("selected word"));
    }));
  }
}

TEST_F(Accept, FailuresReachThePage) {
  app().state<PreviousApp>().set(shell::FrontWindow{77, 321});
  backend().with_front([](auto& front) { front.open.insert(77); });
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

TEST_F(Accept, CopyPutsHtmlAndItsTextAlternative) {
  ASSERT_TRUE(backend().call("popup", "copy_result", R"({"html":"<p>same</p>","text":"same"})").ok);
  auto [html, text] = backend().with_clipboard([](auto& clipboard) { return std::pair(clipboard.html, clipboard.text); });
  EXPECT_EQ(html, "<p>same</p>");
  EXPECT_EQ(text, "same");
  EXPECT_THAT(backend().call("popup", "copy_result", R"({"text":"only"})").error, HasSubstr("html"));
}

}  // namespace
}  // namespace parlune
