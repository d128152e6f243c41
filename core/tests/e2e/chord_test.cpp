// The launcher and quick chords in the real application: `parlune --mock-backend` on a virtual
// desktop, driven with XTest chords and real clicks against a small GTK editor that holds the
// selection; the capture, picker, streamed popup and Accept pasting back, the no-selection notice, ten
// chords in a row, a clipboard owner that never answers, a capture in Parlune's own main window, and
// Quit from the tray.

#include <gtest/gtest.h>

#include "journey.hpp"

namespace parlune::e2e {
namespace {

// The answer runs to several of the popup's reveal steps and several of the mock's pieces, so that it
// grows on screen over most of a second: a page that paints late on a loaded machine still shows a part.
constexpr std::string_view kLongSentence = "Parlune makes every sentence you write clearer and kinder for the people who read it, always";
constexpr std::string_view kLongAnswer = "[mock] every sentence you write clearer and kinder for the people who read it";

TEST_F(RealApplication, TheLauncherChordCapturesTheSelectionAndAcceptPastesTheAnswerOverIt) {
  auto editor = open_editor(std::string(kLongSentence), {{14, 84}});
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
  auto full = trace().wait_for("the whole answer in the popup", page_text_contains("popup", std::string(kLongAnswer)), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  auto done = trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from);
  ASSERT_TRUE(done) << done.error();
  auto lines = trace().since(from);
  EXPECT_TRUE(any_since(lines, [](const TraceLine& l) {
    return l.kind == "text" && l.label == "popup" && l.text().find("[mock]") != std::string::npos &&
           l.text().find(kLongAnswer) == std::string::npos;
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
  const std::string pasted = "Parlune makes " + std::string(kLongAnswer) + ", always";
  EXPECT_TRUE(wait_until([&] { return editor->text() == pasted; })) << "the editor holds: " << editor->text() << "\n"
                                                                    << session->logs();
  EXPECT_TRUE(trace().wait_for("hidden popup", kind_of("hidden", "popup"), before_accept)) << trace().tail();
  EXPECT_EQ(clipboard_text(), kLongAnswer) << "an accepted result stays on the clipboard";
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
  EXPECT_FALSE(tray_menu().empty()) << "the tray did not answer while the capture waited";

  auto show = trace().wait_for("picker:show", emitted("picker", "picker:show"), from);
  ASSERT_TRUE(show) << show.error() << session->logs();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, milliseconds(4000)) << session->logs();
  EXPECT_NE(session->logs().find("failed to save clipboard: the selection's owner did not answer in time"),
            std::string::npos)
      << session->logs();
  take_screenshot("silent-clipboard-owner-picker");
}

TEST_F(RealApplication, QuitFromTheTrayEndsTheApplicationWithStatusZero) {
  const auto menu = tray_menu();
  auto quit = std::find_if(menu.begin(), menu.end(), [](const tray_host::ShownEntry& e) { return e.text == "Quit"; });
  ASSERT_NE(quit, menu.end()) << ::testing::PrintToString(menu);

  tray_host::click(session->watcher(), quit->id);
  EXPECT_EQ(session->app().wait_exit(milliseconds(5000)), 0) << session->logs();
}

// Parlune's own main window in front: there the copy is made by the application's own main loop,
// and the user's clipboard must still hold its earlier content once the capture is done.
TEST(OwnWindow, ACaptureInTheMainWindowLeavesTheUsersClipboardAsItWas) {
#ifndef PARLUNE_TEST_BUILD
  GTEST_SKIP() << "only a test build runs a page script";
#endif
  auto session = AppSession::start({.onboarded = false, .page_script = fmt::format("main={}", PARLUNE_E2E_SELECTION_PROBE)});
  ASSERT_TRUE(session) << session.error();
  Trace& trace = (*session)->trace();
  XSession& x = (*session)->x();
  ASSERT_TRUE(trace.wait_for("main page drawn", [](const TraceLine& line) { return line.kind == "text" && line.label == "main"; },
                             0, kStartLimit));
  auto window = (*session)->wait_shown(PageWindow{"main", 740, 540});
  ASSERT_TRUE(window) << "no 740x540 window";
  auto holder = hold_clipboard((*session)->home(), "earlier clipboard");
  ASSERT_TRUE(holder) << holder.error();

  // A click brings the window forward. The page may take it after keys typed later, and a click on
  // a selection clears it: so Ctrl+A comes only once the click has landed.
  std::size_t before_click = trace.mark();
  x.move_pointer(window->x + window->width / 2, window->y + window->height / 2);
  x.click();
  ASSERT_TRUE(wait_until([&] { return x.active_window_pid() == (*session)->app_pid(); }))
      << "the main window did not come to the front";
  ASSERT_TRUE(trace.wait_for("the click in the page", page_text_contains("main", "pointer up"), before_click));
  std::size_t before_select = trace.mark();
  x.chord({"Control_L", "a"});
  auto selected = trace.wait_for("the page's text selected", [](const TraceLine& line) {
    return line.kind == "text" && line.label == "main" && line.text().starts_with("selected ") &&
           line.text() != "selected 0";
  }, before_select);
  ASSERT_TRUE(selected) << selected.error();
  // The page selects at once; the web view takes the primary selection, which is how the capture knows
  // that the window holds a selection, only once the page has told it.
  ASSERT_TRUE(wait_until([&] { return x.primary_owner_pid() == (*session)->app_pid(); }))
      << "the application never took the primary selection for the page's selected text";
  std::size_t from = trace.mark();
  x.chord(kLauncherChord);

  auto show = trace.wait_for("picker:show", emitted("picker", "picker:show"), from);
  ASSERT_TRUE(show) << show.error() << (*session)->logs();
  EXPECT_FALSE(any_since(trace.since(from), page_text_contains("main", "selected 0")))
      << "the selection was lost during the capture\n" << trace.tail();
  take_screenshot("own-main-window-picker");
  EXPECT_TRUE(wait_until([] { return clipboard_text() == "earlier clipboard"; }))
      << "the clipboard holds " << clipboard_text().value_or("nothing") << " after the capture";
  // And it keeps it while WebKit might still be busy with its copy.
  EXPECT_TRUE(testing::stays_true([] { return clipboard_text() == "earlier clipboard"; }, {}, kQuietWatch))
      << "the clipboard holds " << clipboard_text().value_or("nothing") << " after the capture";
}

}  // namespace
}  // namespace parlune::e2e
