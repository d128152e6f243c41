// The real application on a virtual desktop, driven as a user would drive it, with XTest chords and
// clicks, against a small GTK editor that holds the selection: `parlune --mock-backend`, a first start,
// and a test build against a local test backend. What the application did is read from its timeline
// (PARLUNE_TRACE), what it did to the desktop from the X server, the clipboard and the editor's own
// files. Each case starts an application of its own with its own HOME; ctest runs each on its own
// virtual desktop (core/tests/run-under-xvfb).

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <thread>

#include "app_session.hpp"
#include "fixtures/test_server.hpp"

namespace parlune::e2e {
namespace {

// Near the bottom-right corner the popup would run off both edges, so it goes left of and above.
constexpr int kCornerPointerX = 1800, kCornerPointerY = 1000;
const std::string kNoSelectionNotice = "Select some text, then press the keyboard shortcut again.";

void take_screenshot(const std::string& step) {
  auto taken = screenshot(PARLUNE_E2E_SCREENSHOTS, step);
  EXPECT_TRUE(taken) << taken.error();
}

bool any_since(const std::vector<TraceLine>& lines, const Trace::Match& match) {
  return std::any_of(lines.begin(), lines.end(), match);
}

// A signed-in user's application on the mock backend, started for the case and ended after it.
class RealApplication : public ::testing::Test {
 protected:
  virtual AppOptions options() { return {}; }

  void SetUp() override {
    auto started = AppSession::start(options());
    ASSERT_TRUE(started) << "the application did not start: " << started.error();
    session = std::move(*started);
  }
  void TearDown() override { session.reset(); }

  Trace& trace() { return session->trace(); }
  XSession& x() { return session->x(); }

  std::unique_ptr<Editor> open_editor(const std::string& text, std::optional<std::pair<int, int>> selection) {
    auto editor = session->open_editor(text, selection);
    EXPECT_TRUE(editor) << editor.error();
    return editor ? std::move(*editor) : nullptr;
  }

  void click(std::string_view page, std::string_view action, const Geometry& window) {
    auto clicked = session->click(page, action, window);
    EXPECT_TRUE(clicked) << clicked.error();
  }

  std::unique_ptr<AppSession> session;
};

const Geometry kPickerBesidePointer = beside_pointer(kPicker, kPointerX, kPointerY);

TEST_F(RealApplication, TheLauncherChordCapturesTheSelectionAndAcceptPastesTheAnswerOverIt) {
  auto editor = open_editor("Parlune makes every sentence better", {{14, 28}});
  ASSERT_TRUE(editor);
  auto holder = hold_clipboard(session->home(), "earlier clipboard");
  ASSERT_TRUE(holder) << holder.error();

  x().move_pointer(kPointerX, kPointerY);
  std::size_t from = trace().mark();
  x().chord(kLauncherChord);

  auto show = trace().wait_for("picker:show", emitted("picker", "picker:show"), from);
  ASSERT_TRUE(show) << show.error() << session->logs();
  EXPECT_NE(show->payload().find("\"requestId\":"), std::string::npos) << show->payload();
  ASSERT_TRUE(trace().wait_for("shown picker", kind_of("shown", "picker"), from)) << trace().tail();
  auto picker = session->wait_shown(kPicker, kPickerBesidePointer);
  ASSERT_TRUE(picker) << "the picker never showed";
  EXPECT_EQ(*picker, kPickerBesidePointer) << to_string(*picker) << "\n" << trace().tail(40);
  EXPECT_EQ(x().active_window_pid(), editor->pid()) << "showing the picker took the focus from the editor";
  EXPECT_EQ(clipboard_text(), "earlier clipboard") << "the capture did not put the clipboard back";
  take_screenshot("launcher-chord-picker");

  click("picker", "rephrase", *picker);
  auto full = trace().wait_for("the whole answer in the popup", page_text_contains("popup", "[mock] every sentence"), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  auto done = trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from);
  ASSERT_TRUE(done) << done.error();
  auto lines = trace().since(from);
  EXPECT_TRUE(any_since(lines, [](const TraceLine& l) {
    return l.kind == "text" && l.label == "popup" && l.text().find("[mock]") != std::string::npos &&
           l.text().find("[mock] every sentence") == std::string::npos;
  })) << "the popup showed the answer at once instead of growing with the stream\n"
      << trace().tail();
  EXPECT_TRUE(any_since(lines, kind_of("hidden", "picker"))) << "the picker stayed up beside the popup";
  const Geometry on_picker = popup_on_picker(*picker);
  auto popup = session->wait_shown(kPopup, on_picker);
  ASSERT_TRUE(popup) << "the popup never showed";
  EXPECT_EQ(*popup, on_picker) << to_string(*popup);
  EXPECT_EQ(x().active_window_pid(), editor->pid()) << "clicking the picker took the focus from the editor";
  take_screenshot("launcher-chord-popup-result");

  std::size_t before_accept = trace().mark();
  click("popup", "accept", *popup);
  const std::string pasted = "Parlune makes [mock] every sentence better";
  EXPECT_TRUE(wait_until([&] { return editor->text() == pasted; })) << "the editor holds: " << editor->text() << "\n"
                                                                    << session->logs();
  EXPECT_TRUE(trace().wait_for("hidden popup", kind_of("hidden", "popup"), before_accept)) << trace().tail();
  EXPECT_EQ(clipboard_text(), "[mock] every sentence") << "an accepted result stays on the clipboard";
}

TEST_F(RealApplication, AChordWithNothingSelectedShowsANoticeThatHidesItself) {
  auto editor = open_editor("Nothing is selected in this line", std::nullopt);
  ASSERT_TRUE(editor);

  x().move_pointer(kCornerPointerX, kCornerPointerY);
  std::size_t from = trace().mark();
  x().chord(kLauncherChord);

  auto notice = trace().wait_for("rephrase:notice", emitted("popup", "rephrase:notice"), from);
  ASSERT_TRUE(notice) << notice.error() << session->logs();
  EXPECT_NE(notice->payload().find(kNoSelectionNotice), std::string::npos) << notice->payload();
  auto shown = trace().wait_for("shown popup", kind_of("shown", "popup"), from);
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_TRUE(trace().wait_for("the notice in the popup", page_text_contains("popup", kNoSelectionNotice), from))
      << trace().tail();
  const Geometry flipped = beside_pointer(kPopup, kCornerPointerX, kCornerPointerY, true);
  auto popup = session->wait_shown(kPopup, flipped);
  ASSERT_TRUE(popup) << "the popup never showed";
  EXPECT_EQ(*popup, flipped) << to_string(*popup);
  EXPECT_EQ(x().active_window_pid(), editor->pid());
  take_screenshot("no-selection-notice");

  auto hidden = trace().wait_for("the notice hiding itself", kind_of("hidden", "popup"), from, milliseconds(6000));
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_GE(hidden->micros - shown->micros, 2500'000) << "the notice hid before it could be read";
  EXPECT_FALSE(any_since(trace().since(from), kind_of("shown", "picker"))) << "the picker opened without a selection";
}

TEST_F(RealApplication, TheQuickChordStreamsTheSavedModeWithoutThePicker) {
  auto editor = open_editor("Quick chord rewrites this line", {{12, 30}});
  ASSERT_TRUE(editor);

  x().move_pointer(kPointerX, kPointerY);
  std::size_t from = trace().mark();
  x().chord(kQuickChord);

  ASSERT_TRUE(trace().wait_for("the answer growing", page_text_contains("popup", "[mock] rewrites"), from))
      << trace().tail();
  take_screenshot("quick-chord-popup-streaming");
  auto full = trace().wait_for("the whole answer in the popup",
                               page_text_contains("popup", "[mock] rewrites this line"), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  auto done = trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from);
  ASSERT_TRUE(done) << done.error();
  auto lines = trace().since(from);
  EXPECT_FALSE(any_since(lines, kind_of("shown", "picker"))) << "the quick chord went through the picker";
  EXPECT_GE(std::count_if(lines.begin(), lines.end(), emitted("popup", "rephrase:chunk")), 2) << "no streamed answer";
  const Geometry beside = beside_pointer(kPopup, kPointerX, kPointerY);
  auto popup = session->wait_shown(kPopup, beside);
  ASSERT_TRUE(popup) << "the popup never showed";
  EXPECT_EQ(*popup, beside) << to_string(*popup);
  EXPECT_EQ(x().active_window_pid(), editor->pid());
  take_screenshot("quick-chord-popup");

  // Accepting puts the answer over the selection, as from the picker's road.
  click("popup", "accept", *popup);
  EXPECT_TRUE(wait_until([&] { return editor->text() == "Quick chord [mock] rewrites this line"; }))
      << "the editor holds: " << editor->text();
}

// Each chord of a row, typed once the previous picker has closed, copies from the editor and shows
// the picker again.
TEST_F(RealApplication, EachOfTenChordsInARowCapturesAndShowsThePicker) {
  auto editor = open_editor("Parlune makes every sentence better", {{14, 28}});
  ASSERT_TRUE(editor);

  for (int press = 0; press < 10; ++press) {
    SCOPED_TRACE(fmt::format("press {}", press));
    x().move_pointer(kPointerX, kPointerY);
    std::size_t from = trace().mark();
    const std::size_t copies_before = editor->copies().size();
    x().chord(kLauncherChord);

    auto show = trace().wait_for("picker:show", emitted("picker", "picker:show"), from);
    ASSERT_TRUE(show) << show.error();
    EXPECT_GT(editor->copies().size(), copies_before) << "the editor handled no copy";
    ASSERT_TRUE(trace().wait_for("shown picker", kind_of("shown", "picker"), from)) << trace().tail();
    auto picker = session->wait_shown(kPicker, kPickerBesidePointer);
    ASSERT_TRUE(picker) << "the picker never showed";
    click("picker", "close", *picker);
    ASSERT_TRUE(trace().wait_for("hidden picker", kind_of("hidden", "picker"), from))
        << "the picker did not close\n" << trace().tail();
  }
}

// An application that owns the clipboard and never answers costs the capture its bounded waits: the
// chord still shows the picker, and the tray answers meanwhile.
TEST_F(RealApplication, AClipboardOwnerThatNeverAnswersHoldsUpNeitherTheChordNorTheTray) {
  auto editor = open_editor("Parlune makes every sentence better", {{14, 28}});
  ASSERT_TRUE(editor);
  x().hold_clipboard_without_answering();

  x().move_pointer(kPointerX, kPointerY);
  std::size_t from = trace().mark();
  x().chord(kLauncherChord);
  const auto pressed = std::chrono::steady_clock::now();
  std::vector<tray_host::ShownEntry> menu;
  EXPECT_TRUE(wait_until([&] {
    menu = tray_host::shown_menu(session->watcher());
    return !menu.empty();
  })) << "the tray did not answer while the capture waited";

  auto show = trace().wait_for("picker:show", emitted("picker", "picker:show"), from);
  ASSERT_TRUE(show) << show.error() << session->logs();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, milliseconds(4000)) << session->logs();
  EXPECT_NE(session->logs().find("failed to save clipboard: the selection's owner did not answer in time"),
            std::string::npos)
      << session->logs();
  take_screenshot("silent-clipboard-owner-picker");
}

TEST_F(RealApplication, QuitFromTheTrayEndsTheApplicationWithStatusZero) {
  std::vector<tray_host::ShownEntry> menu;
  wait_until([&] {
    menu = tray_host::shown_menu(session->watcher());
    return !menu.empty();
  });
  auto quit = std::find_if(menu.begin(), menu.end(), [](const tray_host::ShownEntry& e) { return e.text == "Quit"; });
  ASSERT_NE(quit, menu.end()) << ::testing::PrintToString(menu);

  tray_host::click(session->watcher(), quit->id);
  EXPECT_EQ(session->app().wait_exit(milliseconds(5000)), 0) << session->logs();
}

// A first start, before onboarding: the main window comes up centred, at its configured size.
TEST(FirstStart, TheMainWindowShowsCentredAtItsConfiguredSize) {
  auto session = AppSession::start({.onboarded = false});
  ASSERT_TRUE(session) << session.error();
  Trace& trace = (*session)->trace();
  auto shown = trace.wait_for("shown main", kind_of("shown", "main"), 0, kStartLimit);
  ASSERT_TRUE(shown) << shown.error() << (*session)->logs();
  const PageWindow main_window{"main", 740, 540};
  auto window = (*session)->wait_shown(main_window);
  ASSERT_TRUE(window) << "no 740x540 window";
  // Centred on the 1920x1080 screen; the window manager's frame may move it by its title bar.
  EXPECT_NEAR(window->x + window->width / 2, 1920 / 2, 2) << to_string(*window);
  EXPECT_NEAR(window->y + window->height / 2, 1080 / 2, 40) << to_string(*window);
  ASSERT_TRUE(trace.wait_for("main page loaded", kind_of("loaded", "main"), 0, kStartLimit));
  ASSERT_TRUE(trace.wait_for("main page drawn", [](const TraceLine& line) { return line.kind == "text" && line.label == "main"; },
                             0));
  take_screenshot("first-start-main-window");
}

// Parlune's own main window in front: there the copy is made by the application's own main loop,
// and the user's clipboard must still hold its earlier content once the capture is done.
TEST(OwnWindow, ACaptureInTheMainWindowLeavesTheUsersClipboardAsItWas) {
  auto session = AppSession::start({.onboarded = false});
  ASSERT_TRUE(session) << session.error();
  Trace& trace = (*session)->trace();
  XSession& x = (*session)->x();
  ASSERT_TRUE(trace.wait_for("main page drawn", [](const TraceLine& line) { return line.kind == "text" && line.label == "main"; },
                             0, kStartLimit));
  auto window = (*session)->wait_shown(PageWindow{"main", 740, 540});
  ASSERT_TRUE(window) << "no 740x540 window";
  auto holder = hold_clipboard((*session)->home(), "earlier clipboard");
  ASSERT_TRUE(holder) << holder.error();

  // A click brings the window forward; Ctrl+A then selects the page's text.
  x.move_pointer(window->x + window->width / 2, window->y + window->height / 2);
  x.click();
  ASSERT_TRUE(wait_until([&] { return x.active_window_pid() == (*session)->app_pid(); }))
      << "the main window did not come to the front";
  x.chord({"Control_L", "a"});
  std::size_t from = trace.mark();
  x.chord(kLauncherChord);

  auto show = trace.wait_for("picker:show", emitted("picker", "picker:show"), from);
  ASSERT_TRUE(show) << show.error() << (*session)->logs();
  take_screenshot("own-main-window-picker");
  EXPECT_TRUE(wait_until([] { return clipboard_text() == "earlier clipboard"; }))
      << "the clipboard holds " << clipboard_text().value_or("nothing") << " after the capture";
  // Later, once WebKit is surely done with its copy, the clipboard still holds it.
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_EQ(clipboard_text(), "earlier clipboard");
}

std::string authorization_of(const testing::ReceivedRequest& request) {
  const auto found = request.headers.find("authorization");
  return found == request.headers.end() ? "" : found->second;
}

// The local test backend: answers each generation request by the text selected for it.
testing::ScriptedAnswer local_backend_answer(const testing::ReceivedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const std::string text = body.is_object() ? body.value("text", "") : "";
  const bool first_token = authorization_of(request) == "Bearer e2e-token-0";
  auto error = [](std::uint16_t status, const char* code) {
    return testing::ScriptedAnswer{.status = status,
                                   .headers = {{"Content-Type", "application/json"}},
                                   .pieces = {fmt::format(R"({{"error":"{}"}})", code)},
                                   .framing = testing::ScriptedAnswer::Framing::content_length};
  };
  if (text.find("fails") != std::string::npos) return error(500, "the test backend failed");
  if (text.find("renew") != std::string::npos && first_token) return error(401, "token expired");
  // The answer streams word by word: "[local] " and then the selected text.
  testing::ScriptedAnswer streamed{.headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .pieces = {"[local] "}};
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size() - 1) + 1;
    streamed.pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return streamed;
}

// The application of a test build against the local test backend, signed in by a page script that
// stands in for the main page's sign-in.
class LocalBackend : public RealApplication {
 protected:
  static constexpr bool kTestBuild =
#ifdef PARLUNE_TEST_BUILD
      true;
#else
      false;
#endif

  AppOptions options() override {
    return {.backend_url = backend->base_url(),
            .page_script = fmt::format("main={}", PARLUNE_E2E_SIGN_IN_STAND_IN),
            // What the stand-in writes to the timeline when it hands the core its first token.
            .main_page_ready_text = "sign-in stand-in handed e2e-token-0"};
  }

  void SetUp() override {
    if (!kTestBuild) GTEST_SKIP() << "only a test build can be pointed at a local test backend";
    backend = std::make_unique<testing::TestServer>(local_backend_answer);
    RealApplication::SetUp();
  }
  void TearDown() override {
    RealApplication::TearDown();
    backend.reset();
  }

  struct Rephrasing {
    std::unique_ptr<Editor> editor;
    std::size_t from;  // where the timeline stood before the chord
  };

  // Selects `selection` of `text` in a new editor, types the launcher chord and clicks Rephrase.
  Rephrasing rephrase(const std::string& text, std::pair<int, int> selection) {
    auto editor = open_editor(text, selection);
    if (!editor) return {nullptr, trace().mark()};
    x().move_pointer(kPointerX, kPointerY);
    std::size_t from = trace().mark();
    x().chord(kLauncherChord);
    auto shown = trace().wait_for("shown picker", kind_of("shown", "picker"), from);
    EXPECT_TRUE(shown) << shown.error() << session->logs();
    auto picker = session->wait_shown(kPicker, kPickerBesidePointer);
    EXPECT_TRUE(picker) << "the picker never showed";
    if (picker) click("picker", "rephrase", *picker);
    EXPECT_EQ(x().active_window_pid(), editor->pid());
    return {std::move(editor), from};
  }

  std::vector<testing::ReceivedRequest> generate_requests_about(const std::string& word) {
    std::vector<testing::ReceivedRequest> found;
    for (auto& request : backend->requests())
      if (request.target == "/generate" && request.body.find(word) != std::string::npos) found.push_back(request);
    return found;
  }

  std::unique_ptr<testing::TestServer> backend;
};

TEST_F(LocalBackend, TheAnswerStreamsIntoThePopup) {
  auto [editor, from] = rephrase("The local backend streams this answer", {18, 37});
  ASSERT_TRUE(editor);
  auto full = trace().wait_for("the streamed answer", page_text_contains("popup", "[local] streams this answer"), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  ASSERT_TRUE(trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from));
  auto lines = trace().since(from);
  EXPECT_GE(std::count_if(lines.begin(), lines.end(), emitted("popup", "rephrase:chunk")), 3) << trace().tail();
  auto sent = generate_requests_about("streams this answer");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(authorization_of(sent[0]), "Bearer e2e-token-0");
  take_screenshot("local-backend-streamed");
}

TEST_F(LocalBackend, AServerErrorShowsInThePopupWithoutAskingForAToken) {
  auto [editor, from] = rephrase("This request fails on the server", {13, 32});
  ASSERT_TRUE(editor);
  auto failed = trace().wait_for("rephrase:error", emitted("popup", "rephrase:error"), from);
  ASSERT_TRUE(failed) << failed.error() << session->logs();
  const std::string shown = "rephrase server returned 500: the test backend failed";
  EXPECT_NE(failed->payload().find(shown), std::string::npos) << failed->payload();
  EXPECT_TRUE(trace().wait_for("the error in the popup", page_text_contains("popup", shown), from)) << trace().tail();
  EXPECT_FALSE(any_since(trace().since(from), emitted("main", "auth:force-refresh"))) << "a 500 asked for a token";
  take_screenshot("local-backend-500");
}

TEST_F(LocalBackend, AnExpiredTokenIsRepairedByOneForcedRefresh) {
  auto [editor, from] = rephrase("Please renew my token first", {7, 21});
  ASSERT_TRUE(editor);
  auto full = trace().wait_for("the answer after the refresh", page_text_contains("popup", "[local] renew my token"), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  auto lines = trace().since(from);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), emitted("main", "auth:force-refresh")), 1) << trace().tail();
  EXPECT_FALSE(any_since(lines, emitted("popup", "rephrase:error"))) << "the 401 reached the popup";
  EXPECT_TRUE(any_since(lines, page_text_contains("main", "handed e2e-token-1"))) << trace().tail();
  auto sent = generate_requests_about("renew my token");
  ASSERT_EQ(sent.size(), 2u) << "the expired request was not sent again once";
  EXPECT_EQ(authorization_of(sent[0]), "Bearer e2e-token-0");
  EXPECT_EQ(authorization_of(sent[1]), "Bearer e2e-token-1");
  take_screenshot("local-backend-after-refresh");
}

}  // namespace
}  // namespace parlune::e2e
