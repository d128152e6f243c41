// The chord handler and the capture: the gates, the two bounded waits against a scripted clipboard,
// the restore, the hand-on to the picker, a request or the no-selection notice, and the error path.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/pipeline_fixture.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/capture.hpp"
#include "rephrase/focus.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/quick_shortcut.hpp"
#include "rephrase/request.hpp"
#include "rephrase/tutorial.hpp"
#include "support/files.hpp"

namespace parlune {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using shell::Direction;
using shell::Key;
using testing::FakeEditor;

// Long enough for the fake editor's thread to answer on a loaded machine under a sanitizer; a copy
// that comes ends the wait at once, so only the cases where nothing is copied wait it out.
constexpr CaptureWaits kShortWaits{std::chrono::milliseconds(250), std::chrono::milliseconds(2)};
const shell::FrontWindow kEditorWindow{0x1200007, 4242};
const shell::FrontWindow kTerminalWindow{0x1400003, 4343, shell::CopyStyle::SelectionOnly};

class Capture : public testing::PipelineTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.app);
    app().state<AuthToken>().set("token-for-tests");
    backend().with_front([](auto& front) { front.front = kEditorWindow; });
  }
  // The capture's task holds the application: it must be done before the application goes.
  void TearDown() override { EXPECT_TRUE(capture_finished()); }
  void set_clipboard(std::optional<std::string> text) {
    backend().with_clipboard([&](auto& clipboard) { clipboard.text = std::move(text); });
  }
  std::optional<std::string> clipboard_text() {
    return backend().with_clipboard([](auto& clipboard) { return clipboard.text; });
  }
  std::vector<std::pair<Key, Direction>> keys() {
    return backend().with_input([](auto& input) { return input.keys; });
  }
  void capture(std::optional<std::string> selection, const ModeInfo* quick_mode = nullptr) {
    FakeEditor editor(backend(), std::move(selection));
    capture_selection(app(), quick_mode, kShortWaits);
    ASSERT_TRUE(capture_finished());
  }
  // The capture runs on the run-time and hands its steps to the main thread: waits, running them,
  // until it is done.
  bool capture_finished() {
    return eventually([&] { return !app().state<CaptureUnderWay>().running.load(); });
  }
};

struct CopyCase {
  const char* name;
  std::optional<std::string> before;     // the user's clipboard
  std::optional<std::string> selection;  // what the front application copies, none: nothing
  std::optional<std::string> picked;     // the pick's text, none: the notice
};

TEST_F(Capture, CopiesTheSelectionAndRestoresTheClipboard) {
  const CopyCase cases[] = {
      {"a word", "before", "hello", "hello"},
      {"spaces around are kept", "before", "  word  ", "  word  "},
      {"nothing copied", "before", std::nullopt, std::nullopt},
      {"only white space", "before", " \n\t ", std::nullopt},
      {"a clipboard without text is cleared", std::nullopt, "hello", "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app().state<PendingPick>().set(std::nullopt);
    backend().with_input([](auto& input) { input.keys.clear(); });
    const auto notices_before = events("rephrase:notice").size();
    set_clipboard(c.before);

    capture(c.selection);

    EXPECT_EQ(clipboard_text(), c.before);
    auto pick = app().state<PendingPick>().get();
    if (c.picked) {
      ASSERT_TRUE(pick);
      EXPECT_EQ(pick->text, *c.picked);
      EXPECT_FALSE(pick->tutorial);
    } else {
      EXPECT_FALSE(pick);
      EXPECT_EQ(events("rephrase:notice").size(), notices_before + 1);
    }
    EXPECT_EQ(app().state<PreviousApp>().get(), kEditorWindow);
  }
}

// What the clipboard held apart from its text, and an owner that never answers.
struct HeldClipboard {
  const char* name;
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::map<std::string, std::string> other_formats;
  std::optional<std::string> read_error;
  const char* logged;  // a line the capture writes to standard error, or empty
};

TEST_F(Capture, PutsBackEveryFormatTheClipboardHeld) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const HeldClipboard cases[] = {
      {"an image alone", std::nullopt, std::nullopt, {{"image/png", png}}, std::nullopt, ""},
      {"HTML alone", std::nullopt, "<b>bold</b>", {}, std::nullopt, ""},
      {"text, HTML and a file list",
       "bold",
       "<b>bold</b>",
       {{"x-special/gnome-copied-files", "copy\nfile:///tmp/a"}},
       std::nullopt,
       ""},
      {"an owner that never answers: nothing saved, the clipboard cleared",
       std::nullopt,
       std::nullopt,
       {},
       "the selection's owner did not answer in time",
       "failed to save clipboard: the selection's owner did not answer in time\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend().with_clipboard([&](auto& clipboard) {
      clipboard.text = c.text;
      clipboard.html = c.html;
      clipboard.other_formats = c.other_formats;
      clipboard.read_error = c.read_error;
    });
    ::testing::internal::CaptureStderr();
    capture("selected");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged);

    EXPECT_EQ(app().state<PendingPick>().get()->text, "selected");
    auto [text, html, others, read_error] = backend().with_clipboard([](auto& clipboard) {
      return std::tuple(clipboard.text, clipboard.html, clipboard.other_formats, clipboard.read_error);
    });
    if (c.read_error) {
      EXPECT_FALSE(text || html || !others.empty() || read_error) << "the clipboard was not cleared";
    } else {
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(html, c.html);
      EXPECT_EQ(others, c.other_formats);
    }
  }
}

TEST_F(Capture, ReleasesTheOtherModifiersThenSendsTheCopyKeystroke) {
  capture("text");
  EXPECT_THAT(keys(), ElementsAre(std::pair(Key::Shift, Direction::Release), std::pair(Key::Super, Direction::Release),
                                  std::pair(Key::Alt, Direction::Release), std::pair(Key::Primary, Direction::Press),
                                  std::pair(Key::LetterC, Direction::Click),
                                  std::pair(Key::Primary, Direction::Release)));
}

// A window that cannot be told must not leave an earlier capture's window to paste into.
TEST_F(Capture, RecordsTheFrontWindowOrNone) {
  const std::pair<const char*, std::optional<shell::FrontWindow>> cases[] = {
      {"a window with its process", kEditorWindow},
      {"a window without _NET_WM_PID", shell::FrontWindow{0x1600001, std::nullopt}},
      {"no window known", std::nullopt},
  };
  for (const auto& [name, front] : cases) {
    SCOPED_TRACE(name);
    app().state<PreviousApp>().set(shell::FrontWindow{0x99, 1});
    backend().with_front([&](auto& f) { f.front = front; });
    capture("text");
    EXPECT_EQ(app().state<PreviousApp>().get(), front);
  }
}

// Where Ctrl+C is not a copy (xterm, urxvt, Emacs, Vim), the selection is the primary selection,
// read with no keystroke, and only while the front window's own program owns it: not an old one of
// another program, not our own restore after an accept. The clipboard is not touched.
TEST_F(Capture, WithoutACopyKeyTakesThePrimarySelectionOnlyWhileTheFrontWindowOwnsIt) {
  struct Case {
    const char* name;
    std::optional<std::string> primary;
    std::optional<std::uint64_t> owner;  // the window whose program owns it; none: another program, or us
    std::optional<std::string> picked;   // none: the notice
  };
  const Case cases[] = {
      {"a selected word", "word", kTerminalWindow.id, "word"},
      {"spaces around are kept", " two words ", kTerminalWindow.id, " two words "},
      {"nothing selected", std::nullopt, std::nullopt, std::nullopt},
      {"only white space", "  \n", kTerminalWindow.id, std::nullopt},
      {"another program's selection", "rm -rf ~/important", 0x3a00001, std::nullopt},
      {"our own restore after an accept", "restored", std::nullopt, std::nullopt},
  };
  backend().with_front([](auto& front) { front.front = kTerminalWindow; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app().state<PendingPick>().set(std::nullopt);
    const auto notices_before = events("rephrase:notice").size();
    backend().with_clipboard([&](auto& clipboard) {
      clipboard.text = "the user's clipboard";
      clipboard.primary = c.primary;
      clipboard.primary_owner = c.owner;
      clipboard.change_count = 5;
    });

    capture_selection(app(), nullptr, kShortWaits);
    ASSERT_TRUE(capture_finished());

    EXPECT_TRUE(keys().empty());
    auto [text, primary, changes] = backend().with_clipboard(
        [](auto& clipboard) { return std::tuple(clipboard.text, clipboard.primary, clipboard.change_count); });
    EXPECT_EQ(text, "the user's clipboard");
    EXPECT_EQ(changes, 5u) << "the clipboard was written";
    EXPECT_EQ(primary, c.primary);
    auto pick = app().state<PendingPick>().get();
    EXPECT_EQ(pick ? std::optional(pick->text) : std::nullopt, c.picked);
    EXPECT_EQ(events("rephrase:notice").size(), notices_before + (c.picked ? 0 : 1));
    EXPECT_EQ(app().state<PreviousApp>().get(), kTerminalWindow);
  }
}

// gvim keeps owning its last Visual selection in every mode: an editor that tells its mode gives its
// selection only while it is selecting. One that takes no requests, or does not answer, is taken at
// the primary selection it owns. Nothing is typed into it either way.
TEST_F(Capture, AnEditorThatTellsItsModeGivesItsSelectionOnlyWhileSelecting) {
  struct Case {
    const char* name;
    std::optional<shell::EditingMode> mode;  // none: it takes no requests
    std::optional<std::string> error;        // every request fails with it
    bool taken;
    const char* logged;
  };
  const Case cases[] = {
      {"selecting", shell::EditingMode::Selecting, std::nullopt, true, ""},
      {"inserting", shell::EditingMode::Inserting, std::nullopt, false, ""},
      {"in another mode", shell::EditingMode::Other, std::nullopt, false, ""},
      {"taking no requests", std::nullopt, std::nullopt, true, ""},
      {"not answering", shell::EditingMode::Other, "the editor did not answer in time", true,
       "could not ask the editor for its mode: the editor did not answer in time\n"},
  };
  backend().with_front([](auto& front) { front.front = kTerminalWindow; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app().state<PendingPick>().set(std::nullopt);
    const auto notices_before = events("rephrase:notice").size();
    FakeEditor::select_in(backend(), kTerminalWindow, "the last visual selection");
    backend().with_editor([&](auto& editor) {
      editor.modes.clear();
      if (c.mode) editor.modes[kTerminalWindow.id] = *c.mode;
      editor.error = c.error;
    });

    ::testing::internal::CaptureStderr();
    capture_selection(app(), nullptr, kShortWaits);
    ASSERT_TRUE(capture_finished());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.logged);

    EXPECT_TRUE(keys().empty());
    auto pick = app().state<PendingPick>().get();
    const auto expected = c.taken ? std::optional<std::string>("the last visual selection") : std::nullopt;
    EXPECT_EQ(pick ? std::optional(pick->text) : std::nullopt, expected);
    EXPECT_EQ(events("rephrase:notice").size(), notices_before + (c.taken ? 0 : 1));
  }
}

// An application that copies with nothing selected (the current line, in KWrite and the IDEs) must
// not give text: without the primary selection no copy is sent, and a copy of something else than
// the primary selection does not count.
TEST_F(Capture, OutsideTerminalsOnlyACopyOfTheCurrentSelectionCounts) {
  struct Case {
    const char* name;
    std::optional<std::string> primary;
    bool front_owns;
    std::optional<std::string> copied;  // what the copy keystroke puts on the clipboard
    bool keystroke;
    std::optional<std::string> picked;  // none: the notice
  };
  const Case cases[] = {
      {"the selection", "hello", true, "hello", true, "hello"},
      {"the same text with other line ends", "one\ntwo", true, "one\r\ntwo\n", true, "one\r\ntwo\n"},
      {"no selection, the line copied", std::nullopt, false, "the whole line", false, std::nullopt},
      {"an old highlight still owned, the line copied", "old word", true, "the whole line\n", true, std::nullopt},
      {"another program's selection", "elsewhere", false, "the whole line", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app().state<PendingPick>().set(std::nullopt);
    backend().with_input([](auto& input) { input.keys.clear(); });
    FakeEditor editor(backend(), c.copied);
    backend().with_clipboard([&](auto& clipboard) {
      clipboard.primary = c.primary;
      clipboard.primary_owner = c.front_owns ? std::optional(kEditorWindow.id) : std::nullopt;
    });
    capture_selection(app(), nullptr, kShortWaits);
    ASSERT_TRUE(capture_finished());

    EXPECT_EQ(std::ranges::count(keys(), std::pair(Key::LetterC, Direction::Click)), c.keystroke ? 1 : 0);
    auto pick = app().state<PendingPick>().get();
    EXPECT_EQ(pick ? std::optional(pick->text) : std::nullopt, c.picked);
  }
}

// VTE terminals, konsole, kitty, alacritty: Ctrl+Shift+C copies the current selection and nothing
// without one, so their copy is that key and the clipboard's change, whoever owns the primary.
TEST_F(Capture, ATerminalWithACopyKeyGetsCtrlShiftC) {
  const shell::FrontWindow vte{0x1800004, 4444, shell::CopyStyle::TerminalKeys};
  backend().with_front([&](auto& front) { front.front = vte; });
  for (std::optional<std::string> selection : {std::optional<std::string>("selected"), std::optional<std::string>()}) {
    SCOPED_TRACE(selection.value_or("nothing selected"));
    app().state<PendingPick>().set(std::nullopt);
    backend().with_input([](auto& input) { input.keys.clear(); });
    set_clipboard("before");
    capture(selection);
    EXPECT_THAT(keys(), ElementsAre(std::pair(Key::Shift, Direction::Release), std::pair(Key::Super, Direction::Release),
                                    std::pair(Key::Alt, Direction::Release), std::pair(Key::Primary, Direction::Press),
                                    std::pair(Key::Shift, Direction::Press), std::pair(Key::LetterC, Direction::Click),
                                    std::pair(Key::Shift, Direction::Release),
                                    std::pair(Key::Primary, Direction::Release)));
    auto pick = app().state<PendingPick>().get();
    EXPECT_EQ(pick ? std::optional(pick->text) : std::nullopt, selection);
    EXPECT_EQ(clipboard_text(), "before");
  }
}

TEST_F(Capture, WaitsForHeldModifiersToComeUpBeforeCopying) {
  backend().with_input([](auto& input) { input.modifiers = shell::modifiers::kControl | shell::modifiers::kShift; });
  // The user lets go once the capture has looked at the held keys twice, so it has seen them down
  // and looked again; a copy sent before then would be in the key log.
  bool copied_while_held = false;
  std::thread user([&] {
    (void)testing::eventually([&] {
      return backend().with_input([](auto& input) { return input.modifier_reads >= 2 || !input.keys.empty(); });
    });
    backend().with_input([&](auto& input) {
      copied_while_held = !input.keys.empty();
      input.modifiers = 0;
    });
  });
  FakeEditor editor(backend(), "text");
  // A limit no run reaches: only the release may end the wait.
  capture_selection(app(), nullptr, CaptureWaits{std::chrono::seconds(20), std::chrono::milliseconds(2)});
  EXPECT_TRUE(capture_finished());
  user.join();
  EXPECT_FALSE(copied_while_held);
  EXPECT_FALSE(keys().empty());
}

TEST_F(Capture, CopiesAnywayWhenModifiersStayDownPastTheLimit) {
  backend().with_input([](auto& input) { input.modifiers = shell::modifiers::kShift; });
  capture("text");
  ASSERT_TRUE(app().state<PendingPick>().get());
  EXPECT_EQ(app().state<PendingPick>().get()->text, "text");
}

TEST_F(Capture, TakesOneRequestIdentifierPerCapture) {
  capture("first");
  capture("second");
  EXPECT_THAT(payloads("picker:show"), ElementsAre(R"({"requestId":0})", R"({"requestId":1})"));
}

TEST_F(Capture, ThePointerGivesTheCapturePoint) {
  // The shell's pointer is already top-left and logical here: only the conversion to whole units remains.
  backend().with_input([](auto& input) { input.pointer = {300.7, 700.2}; });
  capture("text");
  auto pick = app().state<PendingPick>().get();
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->x, 300);
  EXPECT_EQ(pick->y, 700);
}

TEST(CapturePoint, WholePixelsAreTruncatedAndHeldWithinSigned32Bits) {
  const std::pair<double, double> cases[] = {
      {300.9, 300},
      {-0.9, 0},
      {-12.5, -12},
      {std::nan(""), 0},
      {1e12, std::numeric_limits<std::int32_t>::max()},
      {-1e12, std::numeric_limits<std::int32_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
  };
  for (auto [value, expected] : cases) {
    const shell::LogicalPosition whole = whole_pixels({value, value});
    EXPECT_EQ(whole.x, expected) << value;
    EXPECT_EQ(whole.y, expected) << value;
  }
}

TEST(NoSelectionNotice, InTheFourLanguages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"pt-BR", "Selecione um texto e pressione o atalho de teclado de novo."},
      {"fr", "Sélectionnez du texte, puis appuyez à nouveau sur le raccourci clavier."},
      {"es", "Selecciona algún texto y vuelve a pulsar el atajo de teclado."},
      {"en", "Select some text, then press the keyboard shortcut again."},
      {"pt", "Select some text, then press the keyboard shortcut again."},
      {"FR", "Select some text, then press the keyboard shortcut again."},
  };
  for (auto [locale, text] : cases) EXPECT_EQ(no_selection_notice_text(locale), text) << locale;
}

TEST_F(Capture, TheNoticeComesInTheInterfaceLocaleBesideThePointer) {
  ASSERT_TRUE(write_setting("locale", "es"));
  backend().with_input([](auto& input) { input.pointer = {100, 200}; });
  app().state<RequestIds>().next = 7;
  capture(std::nullopt);
  auto notices = events("rephrase:notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].target, "popup");
  EXPECT_EQ(notices[0].payload,
            R"({"requestId":7,"message":"Selecciona algún texto y vuelve a pulsar el atajo de teclado."})");
  auto popup = backend().window_state("popup");
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->position.x, 116);
  EXPECT_EQ(popup->position.y, 216);
}

TEST_F(Capture, AQuickModeStartsTheRequestWithoutThePicker) {
  set_mock(true);
  app().state<RequestIds>().next = 3;
  capture("one two three four", &kExplainMode);
  EXPECT_FALSE(app().state<PendingPick>().get());
  EXPECT_THAT(payloads("rephrase:loading"),
              ElementsAre(R"({"requestId":3,"mode":"explain","label":"Explain","replacesSelection":false,)"
                          R"("sourceText":"one two three four"})"));
  auto request = app().state<CurrentRequest>().get();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->source, RequestSource::Direct);
}

// The popup gives way to the picker, the notice or the new request, so whatever it streamed stops,
// the replays it superseded included.
TEST_F(Capture, ANewCaptureStopsTheRequestItReplaces) {
  for (std::optional<std::string> selection : {std::optional<std::string>("next"), std::optional<std::string>()}) {
    SCOPED_TRACE(selection ? "a selection" : "nothing selected");
    auto streaming = [] { return rt::spawn([]() -> rt::Task<void> { co_await rt::sleep(std::chrono::hours(1)); }()); };
    auto& tasks = app().state<CurrentGenerationTask>();
    rt::TaskHandle current = streaming(), replaced = streaming();
    tasks.set(current);
    tasks.superseded.set({replaced});

    capture(selection);

    EXPECT_TRUE(eventually([&] { return current.is_finished() && replaced.is_finished(); }));
    EXPECT_FALSE(tasks.get());
  }
}

TEST_F(Capture, WhileTheTutorialShowsOnlyThePressIsReported) {
  app().state<Tutorial>().set(TutorialData{"sample", "r", "e", "en"});
  ASSERT_TRUE(app().window("main")->show());
  set_clipboard("before");
  capture("text");
  EXPECT_EQ(events("tutorial:pressed").size(), 1u);
  EXPECT_TRUE(keys().empty());
  EXPECT_FALSE(app().state<PendingPick>().get());
  EXPECT_EQ(app().state<PreviousApp>().get(), std::nullopt);
  EXPECT_EQ(app().state<RequestIds>().next.load(), 0u);
}

TEST_F(Capture, WithTheTutorialButAHiddenMainWindowCapturesNormally) {
  app().state<Tutorial>().set(TutorialData{"sample", "r", "e", "en"});
  capture("text");
  EXPECT_TRUE(events("tutorial:pressed").empty());
  EXPECT_TRUE(app().state<PendingPick>().get());
}

TEST_F(Capture, SignedOutItPromptsOnlyAfterOnboarding) {
  app().state<AuthToken>().set(std::nullopt);
  capture("text");
  EXPECT_TRUE(backend().emitted().empty());
  EXPECT_TRUE(keys().empty());

  write_marker("onboarding-complete");
  capture("text");
  EXPECT_THAT(payloads("app:navigate"), ElementsAre(R"({"page":"account","reason":"signin_required"})"));
  EXPECT_TRUE(keys().empty());
  EXPECT_FALSE(app().state<PendingPick>().get());
}

TEST_F(Capture, SignedOutInMockModeCaptures) {
  app().state<AuthToken>().set(std::nullopt);
  set_mock(true);
  capture("text");
  EXPECT_TRUE(app().state<PendingPick>().get());
}

TEST_F(Capture, ASimulatorThatCannotBeMadeBringsTheMainWindowForward) {
  backend().with_input([](auto& input) { input.creation_fails = true; });
  set_clipboard("before");
  ::testing::internal::CaptureStderr();
  capture("text");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("capture failed: not trusted for accessibility\n"));
  EXPECT_TRUE(backend().window_state("main")->visible);
  EXPECT_EQ(events("onboarding:capture-failed").size(), 1u);
  EXPECT_EQ(app().state<PreviousApp>().get(), std::nullopt);
  EXPECT_EQ(clipboard_text(), "before");
}

// Plays one of Parlune's own windows: its copy is made by our own main loop, so it lands only while
// the main thread runs: a capture that held the main thread up would find nothing.
class OwnWindowEditor {
 public:
  OwnWindowEditor(shell::HeadlessBackend& backend, std::optional<std::string> selection)
      : backend_(backend), selection_(std::move(selection)), thread_([this] { watch(); }) {
    auto front = backend_.with_front([](auto& f) { return f.front; });
    if (front && selection_) FakeEditor::select_in(backend_, *front, *selection_);
  }
  ~OwnWindowEditor() {
    stop_ = true;
    thread_.join();
  }

 private:
  bool copy_sent() {
    return backend_.with_input([](auto& input) {
      return std::ranges::count(input.keys, std::pair(Key::LetterC, Direction::Click)) > 0;
    });
  }
  void watch() {
    while (!stop_ && !copy_sent()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (stop_ || !selection_) return;
    backend_.post([&backend = backend_, text = *selection_] {
      backend.with_clipboard([&](auto& clipboard) { testing::take_clipboard(clipboard, text); });
    });
  }

  shell::HeadlessBackend& backend_;
  std::optional<std::string> selection_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class CaptureInOurWindow : public Capture {
 protected:
  void SetUp() override {
    Capture::SetUp();
    backend().with_front([](auto& front) { front.front = shell::FrontWindow{.id = 7, .pid = ::getpid()}; });
  }
  // Waits, with the main thread running, until the capture has shown the picker or the notice.
  bool handed_on() {
    return eventually([&] { return !events("picker:show").empty() || !events("rephrase:notice").empty(); });
  }
};

TEST_F(CaptureInOurWindow, TheCopyLandsWhileTheMainLoopRunsAndTheClipboardIsRestored) {
  const CopyCase cases[] = {
      {"a word", "before", "hello", "hello"},
      {"nothing copied", "before", std::nullopt, std::nullopt},
      {"a clipboard without text is cleared", std::nullopt, "hello", "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    t = testing::TestApp();
    SetUp();
    set_clipboard(c.before);
    OwnWindowEditor editor(backend(), c.selection);

    capture_selection(app(), nullptr, kShortWaits);
    ASSERT_TRUE(handed_on());

    auto pick = app().state<PendingPick>().get();
    EXPECT_EQ(pick ? std::optional(pick->text) : std::nullopt, c.picked);
    EXPECT_EQ(events("rephrase:notice").size(), c.picked ? 0u : 1u);
    EXPECT_EQ(app().state<PreviousApp>().get()->pid, ::getpid());
    // The clipboard goes back once the selection is handed on, before the capture ends.
    ASSERT_TRUE(capture_finished());
    EXPECT_EQ(clipboard_text(), c.before);
  }
}

TEST_F(CaptureInOurWindow, AChordPressedWhileTheCopyIsAwaitedIsIgnored) {
  set_clipboard("before");
  OwnWindowEditor editor(backend(), "hello");
  capture_selection(app(), nullptr, kShortWaits);
  capture_selection(app(), nullptr, kShortWaits);
  ASSERT_TRUE(handed_on());
  ASSERT_TRUE(capture_finished());
  EXPECT_EQ(std::ranges::count(keys(), std::pair(Key::LetterC, Direction::Click)), 1);
  EXPECT_THAT(payloads("picker:show"), ElementsAre(R"({"requestId":0})"));
  EXPECT_EQ(clipboard_text(), "before");

  // Once it has been handed on, the next chord captures again.
  FakeEditor next(backend(), "again");
  capture_selection(app(), nullptr, kShortWaits);
  ASSERT_TRUE(eventually([&] { return payloads("picker:show").size() == 2; }));
  EXPECT_EQ(app().state<PendingPick>().get()->text, "again");
  ASSERT_TRUE(capture_finished());
  EXPECT_EQ(clipboard_text(), "before");
}

class Chords : public Capture {};

TEST_F(Chords, OnlyThePressOfAKnownChordCaptures) {
  const std::pair<shell::Chord, shell::ShortcutState> ignored[] = {
      {kLauncherChord, shell::ShortcutState::Released},
      {shell::Chord{shell::modifiers::kControl, shell::letter_key_code('u')}, shell::ShortcutState::Pressed},
      {shell::Chord{kLauncherChord.modifiers, shell::letter_key_code('x')}, shell::ShortcutState::Pressed},
      {kQuickChord, shell::ShortcutState::Pressed},  // no quick mode saved
  };
  for (auto [chord, state] : ignored) on_global_shortcut(app(), chord, state);
  EXPECT_TRUE(keys().empty());

  FakeEditor editor(backend(), "text");
  backend().press_chord(kLauncherChord, shell::ShortcutState::Pressed);
  backend().pump();
  ASSERT_TRUE(capture_finished());
  EXPECT_TRUE(app().state<PendingPick>().get());
}

TEST_F(Chords, TheQuickChordRunsTheSavedMode) {
  set_mock(true);
  ASSERT_TRUE(write_setting("quick-shortcut", "rephrase"));
  FakeEditor editor(backend(), "hi");
  on_global_shortcut(app(), kQuickChord, shell::ShortcutState::Pressed);
  backend().pump();
  ASSERT_TRUE(capture_finished());
  auto loading = payloads("rephrase:loading");
  ASSERT_EQ(loading.size(), 1u);
  EXPECT_THAT(loading[0], HasSubstr(R"("mode":"rephrase")"));
}

TEST_F(Chords, AnUnreadableQuickModeIsReportedNotTakenForNone) {
  set_mock(true);
  std::filesystem::create_directories(home.app_dir());
  ASSERT_EQ(::mkfifo((home.app_dir() / "quick-shortcut").c_str(), 0600), 0);
  FakeEditor editor(backend(), "hi");
  ::testing::internal::CaptureStderr();
  on_global_shortcut(app(), kQuickChord, shell::ShortcutState::Pressed);
  backend().pump();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quick chord ignored: cannot read " + (home.app_dir() / "quick-shortcut").string() +
                ": not a regular file\n");
  EXPECT_TRUE(keys().empty());
}

}  // namespace
}  // namespace parlune
