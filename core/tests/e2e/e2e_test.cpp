// The real application on a virtual desktop, driven as a user would drive it, with XTest chords,
// clicks and typing, against a small GTK editor that holds the selection: `parlune --mock-backend`, a
// first start, and a test build against a local test backend and a local stand-in of the sign-in
// service. What the application did is read from its timeline (PARLUNE_TRACE), what it did to the
// desktop from the X server, the clipboard and the editor's own files. Each case starts an application of its own with its own HOME; ctest runs each on its own
// virtual desktop (core/tests/run-under-xvfb).

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>

#include "app_session.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/minisign_tool.hpp"
#include "fixtures/sign_in_service.hpp"
#include "fixtures/test_server.hpp"
#include "local_services.hpp"

namespace parlune::e2e {
namespace {

// Near the bottom-right corner the popup would run off both edges, so it goes left of and above.
constexpr int kCornerPointerX = 1800, kCornerPointerY = 1000;
const std::string kNoSelectionNotice = "Select some text, then press the keyboard shortcut again.";

void take_screenshot(const std::string& step) {
  auto taken = screenshot(PARLUNE_E2E_SCREENSHOTS, step);
  EXPECT_TRUE(taken) << taken.error();
}

// How long a check that nothing happens watches the desktop: ten times what the slowest step it
// rules out takes (a paste 100 ms after the front application is back).
constexpr milliseconds kQuietWatch{1000};

bool any_since(const std::vector<TraceLine>& lines, const Trace::Match& match) {
  return std::any_of(lines.begin(), lines.end(), match);
}

// Only a test build runs page scripts and talks to local stand-ins.
constexpr bool kTestBuild =
#ifdef PARLUNE_TEST_BUILD
    true;
#else
    false;
#endif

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

  // The tray's menu as shown, once it has entries (empty when it never had any in time).
  std::vector<tray_host::ShownEntry> tray_menu() {
    std::vector<tray_host::ShownEntry> menu;
    wait_until([&] {
      menu = tray_host::shown_menu(session->watcher());
      return !menu.empty();
    });
    return menu;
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

// The tutorial of onboarding with the real picker and popup: a page script stands in for the tutorial
// step of the main page, and a signed-in user's application brings its main window up from the tray.
class Tutorial : public RealApplication {
 protected:
  static constexpr std::string_view kCanned = "The tutorial plays back this canned answer word by word";

  AppOptions options() override {
    return {.page_script = fmt::format("main={}", PARLUNE_E2E_TUTORIAL_DRIVER),
            .main_page_ready_text = "tutorial driver ready"};
  }
  void SetUp() override {
    if (!kTestBuild) GTEST_SKIP() << "only a test build runs a page script";
    RealApplication::SetUp();
  }

  // The tray's Shortcuts item brings the main window forward, as a user would.
  void show_main_window() {
    const auto menu = tray_menu();
    auto item = std::find_if(menu.begin(), menu.end(), [](const tray_host::ShownEntry& e) { return e.text == "Shortcuts"; });
    ASSERT_NE(item, menu.end()) << ::testing::PrintToString(menu);
    std::size_t from = trace().mark();
    tray_host::click(session->watcher(), item->id);
    ASSERT_TRUE(trace().wait_for("shown main", kind_of("shown", "main"), from)) << trace().tail() << session->logs();
  }

  std::expected<TraceLine, std::string> driver_wrote(std::string_view what, std::size_t from) {
    return trace().wait_for(fmt::format("\"{}\" from the tutorial driver", what),
                            page_text_contains("main", std::string(what)), from);
  }
};

TEST_F(Tutorial, AChordOpensThePickerOnTheSampleAndAcceptPastesNothing) {
  show_main_window();
  auto editor = open_editor("The front application keeps this text", std::nullopt);
  ASSERT_TRUE(editor);
  auto holder = hold_clipboard(session->home(), "earlier clipboard");
  ASSERT_TRUE(holder) << holder.error();

  x().move_pointer(kPointerX, kPointerY);
  std::size_t from = trace().mark();
  x().chord(kLauncherChord);
  auto pressed = driver_wrote("heard tutorial:pressed", from);
  ASSERT_TRUE(pressed) << pressed.error() << session->logs();
  auto opened = driver_wrote("opened the picker", from);
  ASSERT_TRUE(opened) << opened.error() << session->logs();
  auto picker = session->wait_shown(kPicker, kPickerBesidePointer);
  ASSERT_TRUE(picker) << "the tutorial's picker never showed";
  EXPECT_EQ(*picker, kPickerBesidePointer) << to_string(*picker) << "\n" << trace().tail(40);
  EXPECT_EQ(clipboard_text(), "earlier clipboard") << "the tutorial's chord touched the clipboard";
  EXPECT_TRUE(editor->copies().empty()) << "the tutorial's chord sent a copy to the front application";
  take_screenshot("tutorial-picker");

  click("picker", "rephrase", *picker);
  auto full = trace().wait_for("the canned answer in the popup", page_text_contains("popup", std::string(kCanned)), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  auto picked = driver_wrote("heard tutorial:picked", from);
  EXPECT_TRUE(picked) << picked.error();
  EXPECT_TRUE(any_since(trace().since(from), [](const TraceLine& l) {
    return l.kind == "text" && l.label == "popup" && l.text().find("The tutorial plays") != std::string::npos &&
           l.text().find(kCanned) == std::string::npos;
  })) << "the popup showed the canned answer at once instead of growing with the stream\n"
      << trace().tail();
  const Geometry on_picker = popup_on_picker(*picker);
  auto popup = session->wait_shown(kPopup, on_picker);
  ASSERT_TRUE(popup) << "the popup never showed";
  take_screenshot("tutorial-popup-result");

  std::size_t before_accept = trace().mark();
  click("popup", "accept", *popup);
  auto accepted = driver_wrote("heard tutorial:accepted", before_accept);
  ASSERT_TRUE(accepted) << accepted.error() << session->logs();
  // A paste would come within the 100 ms after the front application is back; watch ten times that.
  EXPECT_TRUE(testing::stays_true(
      [&] { return editor->text() == "The front application keeps this text" && clipboard_text() == "earlier clipboard"; },
      {}, kQuietWatch));
  EXPECT_EQ(editor->text(), "The front application keeps this text") << "the tutorial's accept pasted";
  EXPECT_EQ(clipboard_text(), "earlier clipboard") << "the tutorial's accept touched the clipboard";
}

// A first start whose onboarding page finishes at once: the autostart entry is written, and the next
// start of a signed-in user comes up in the tray alone.
TEST(FinishOnboarding, WritesTheAutostartEntryAndTheNextStartIsInTheTray) {
#ifndef PARLUNE_TEST_BUILD
  GTEST_SKIP() << "only a test build runs a page script";
#endif
  std::filesystem::path config;
  {
    auto first = AppSession::start({.onboarded = false, .page_script = fmt::format("main={}", PARLUNE_E2E_FINISH_DRIVER)});
    ASSERT_TRUE(first) << first.error();
    Trace& trace = (*first)->trace();
    auto answered = trace.wait_for("finish_onboarding answered", page_text_contains("main", "finish_onboarding answered"),
                                   0, kStartLimit);
    ASSERT_TRUE(answered) << answered.error() << (*first)->logs();
    EXPECT_NE(answered->text().find(R"({"ok":null})"), std::string::npos) << answered->text();
    ASSERT_TRUE(trace.wait_for("hidden main", kind_of("hidden", "main"), 0)) << trace.tail();

    config = (*first)->home() / ".config";
    const auto entry = config / "autostart" / "parlune.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry)) << (*first)->logs();
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(fmt::format("\nExec={}\n", std::filesystem::canonical(Programs{}.app).string())), std::string::npos)
        << text;
    EXPECT_TRUE(std::filesystem::exists(config / "com.brellwick.parlune" / "onboarding-complete"));
    // The sign-in of the onboarding page, which this driver leaves out.
    std::ofstream(config / "com.brellwick.parlune" / "signed-in");

    // Copied while the first run still holds its HOME.
    auto copy = std::filesystem::temp_directory_path() / fmt::format("parlune-e2e-config-{}", ::getpid());
    std::filesystem::remove_all(copy);
    std::filesystem::copy(config, copy, std::filesystem::copy_options::recursive);
    config = copy;
    (*first)->app().stop_until_gone();
  }
  auto second = AppSession::start({.onboarded = false, .config_from = config});
  std::filesystem::remove_all(config);
  ASSERT_TRUE(second) << second.error();
  take_screenshot("restart-in-tray");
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

// The application of a test build against the local test backend and a local stand-in of the
// sign-in service: the user signs in on the account page, as anyone would.
class LocalBackend : public RealApplication {
 protected:

  AppOptions options() override {
    return {.backend_url = backend->base_url(),
            .page_script = fmt::format("main={}", PARLUNE_E2E_MAIN_PAGE_PROBE),
            .sign_in = AppOptions::SignInService{service->publishable_key(), service->certificate_pem()},
            .warm_up = false};
  }

  void SetUp() override {
    if (!kTestBuild) GTEST_SKIP() << "only a test build can be pointed at local stand-ins";
    service = std::make_unique<testing::SignInStandIn>(kEmail, kCode);
    backend = std::make_unique<LocalTestBackend>();
    RealApplication::SetUp();
    if (HasFatalFailure()) return;
    sign_in();
    if (HasFatalFailure()) return;
    auto listening = session->wait_for_pages_listening();
    ASSERT_TRUE(listening) << listening.error();
  }
  void TearDown() override {
    RealApplication::TearDown();
    backend.reset();
    service.reset();
  }

  void click_main(const std::string& name) {
    auto clicked = session->click_main(name);
    ASSERT_TRUE(clicked) << clicked.error();
  }

  // A signed-out user's chord opens the account page, where the user signs in.
  void sign_in() {
    std::size_t from = trace().mark();
    x().chord(kLauncherChord);
    auto asked = trace().wait_for("the sign-in prompt", emitted("*", "app:navigate"), from);
    ASSERT_TRUE(asked) << asked.error() << session->logs();
    ASSERT_TRUE(session->wait_shown(kMain)) << "the account page opened in no window";
    auto loaded = wait_for_sign_in_client(*service);
    ASSERT_TRUE(loaded) << loaded.error() << session->logs();
    auto signed_in = sign_in_with_code(*session, *service, "sign-in");
    ASSERT_TRUE(signed_in) << signed_in.error() << session->logs();
  }

  struct Picked {
    std::unique_ptr<Editor> editor;
    std::size_t from;  // where the timeline stood before the chord
    std::optional<Geometry> picker;
  };

  // Selects `selection` of `text` in a new editor, types the launcher chord and clicks `action` in
  // the picker.
  Picked pick(std::string_view action, const std::string& text, std::pair<int, int> selection) {
    auto editor = open_editor(text, selection);
    if (!editor) return {nullptr, trace().mark(), std::nullopt};
    x().move_pointer(kPointerX, kPointerY);
    std::size_t from = trace().mark();
    x().chord(kLauncherChord);
    auto shown = trace().wait_for("shown picker", kind_of("shown", "picker"), from);
    EXPECT_TRUE(shown) << shown.error() << session->logs();
    auto picker = session->wait_shown(kPicker, kPickerBesidePointer);
    EXPECT_TRUE(picker) << "the picker never showed";
    if (picker) click("picker", action, *picker);
    EXPECT_EQ(x().active_window_pid(), editor->pid());
    return {std::move(editor), from, picker};
  }

  std::unique_ptr<testing::SignInStandIn> service;
  std::unique_ptr<LocalTestBackend> backend;
};

// Every file under `dir` whose bytes hold `secret`. The application still runs and may remove a file
// while the walk goes on; such a file holds nothing any more.
std::vector<std::string> files_holding(const std::filesystem::path& dir, const std::string& secret) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && read_file(it->path()).find(secret) != std::string::npos)
      found.push_back(it->path().string());
  }
  return found;
}

TEST_F(LocalBackend, SigningInWithAnEmailCodeKeepsTheClientTokenInTheCredentialStoreAlone) {
  const auto requests = service->requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    if (request.method == "OPTIONS") continue;
    EXPECT_NE(request.target.find("_is_native=1"), std::string::npos) << request.method << " " << request.target;
    EXPECT_EQ(request.headers.count("cookie"), 0u) << request.method << " " << request.target;
  }
  EXPECT_TRUE(service->unanswered().empty()) << ::testing::PrintToString(service->unanswered());
  EXPECT_TRUE(service->signed_in());

  // The page stored the client token the service handed out; later requests carried it.
  const auto clients = service->client_tokens();
  ASSERT_EQ(clients.size(), 1u) << "the page did not send its client token back: a new client for each request";
  auto stored = run_command({"secret-tool", "lookup", "key", "sign-in-client-token"});
  ASSERT_TRUE(stored) << stored.error();
  while (!stored->empty() && stored->back() == '\n') stored->pop_back();
  EXPECT_EQ(*stored, clients[0]) << "the credential store holds another client token";
  EXPECT_EQ(files_holding(session->home(), clients[0]), std::vector<std::string>{})
      << "the client token was written to a file under HOME";
}

// The web view's own menu (Back, Forward, Reload) would reload the page; a text field keeps its edit
// menu alone.
TEST_F(LocalBackend, TheMainWindowsTextFieldKeepsCutCopyAndPasteAndTheRestOfThePageHasNoMenu) {
  auto menu = tray_menu();
  auto feedback = std::find_if(menu.begin(), menu.end(), [](const auto& entry) { return entry.text == "Send Feedback"; });
  ASSERT_NE(feedback, menu.end());
  tray_host::click(session->watcher(), feedback->id);
  auto field = session->point_at_main("textarea");
  ASSERT_TRUE(field) << field.error();

  const auto menu_of_main = [&] {
    const std::size_t from = trace().mark();
    x().click(3);
    auto line = trace().wait_for("the main window's menu", kind_of("menu", "main"), from);
    EXPECT_TRUE(line) << line.error();
    return line ? line->detail : "";
  };
  const std::size_t popups = x().shown_popups();
  EXPECT_EQ(menu_of_main(), "cut copy paste");
  EXPECT_TRUE(wait_until([&] { return x().shown_popups() > popups; })) << "the text field's menu never showed";
  take_screenshot("main-text-field-menu");
  x().chord({"Escape"});
  ASSERT_TRUE(wait_until([&] { return x().shown_popups() == popups; })) << "the text field's menu did not close";

  auto main_at = session->wait_shown(kMain);
  ASSERT_TRUE(main_at);
  x().move_pointer(main_at->x + 20, main_at->y + main_at->height - 20);
  EXPECT_EQ(menu_of_main(), "none");
  EXPECT_EQ(x().shown_popups(), popups) << "a menu opened over the main page";
}

TEST_F(LocalBackend, TheAnswerStreamsIntoThePopupWithTheTokenTheServiceIssued) {
  auto [editor, from, picker] = pick("rephrase", "The local backend streams this answer", {18, 37});
  ASSERT_TRUE(editor);
  auto full = trace().wait_for("the streamed answer", page_text_contains("popup", "[local] streams this answer"), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  ASSERT_TRUE(trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from));
  auto lines = trace().since(from);
  EXPECT_GE(std::count_if(lines.begin(), lines.end(), emitted("popup", "rephrase:chunk")), 2)
      << "the answer came in one piece\n" << trace().tail();
  auto sent = backend->generate_requests_about("streams this answer");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(issued_by(*service, authorization_of(sent[0])));
  take_screenshot("local-backend-streamed");
}

TEST_F(LocalBackend, AServerErrorShowsInThePopupWithoutAskingForAToken) {
  auto [editor, from, picker] = pick("rephrase", "This request fails on the server", {13, 32});
  ASSERT_TRUE(editor);
  auto failed = trace().wait_for("rephrase:error", emitted("popup", "rephrase:error"), from);
  ASSERT_TRUE(failed) << failed.error() << session->logs();
  const std::string shown = "rephrase server returned 500: the test backend failed";
  EXPECT_NE(failed->payload().find(shown), std::string::npos) << failed->payload();
  EXPECT_TRUE(trace().wait_for("the error in the popup", page_text_contains("popup", shown), from)) << trace().tail();
  EXPECT_FALSE(any_since(trace().since(from), emitted("main", "auth:force-refresh"))) << "a 500 asked for a token";
  take_screenshot("local-backend-500");
}

TEST_F(LocalBackend, AnExpiredTokenIsRepairedByOneForcedRefreshFromTheService) {
  auto [editor, from, picker] = pick("rephrase", "Please renew my token first", {7, 21});
  ASSERT_TRUE(editor);
  auto full = trace().wait_for("the answer after the refresh", page_text_contains("popup", "[local] renew my token"), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  auto lines = trace().since(from);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), emitted("main", "auth:force-refresh")), 1) << trace().tail();
  EXPECT_FALSE(any_since(lines, emitted("popup", "rephrase:error"))) << "the 401 reached the popup";
  auto sent = backend->generate_requests_about("renew my token");
  ASSERT_EQ(sent.size(), 2u) << "the expired request was not sent again once";
  EXPECT_TRUE(issued_by(*service, authorization_of(sent[0])));
  EXPECT_TRUE(issued_by(*service, authorization_of(sent[1])));
  EXPECT_NE(authorization_of(sent[0]), authorization_of(sent[1])) << "the retry went with the expired token";
  take_screenshot("local-backend-after-refresh");
}

TEST_F(LocalBackend, AnExplanationStreamsAndShowsAsASummaryWithKeyPoints) {
  auto [editor, from, picker] = pick("explain", "Passages with four words or more", {0, 32});
  ASSERT_TRUE(editor && picker);
  auto popup = session->wait_shown(kPopup, popup_on_picker(*picker));
  ASSERT_TRUE(popup) << "the popup never showed";
  ASSERT_TRUE(trace().wait_for("the first piece", emitted("popup", "rephrase:chunk"), from)) << session->logs();
  take_screenshot("local-backend-explain-streaming");
  // The explanation shows whole once it is done, and the page reports its text at the frame that shows it.
  auto shown = trace().wait_for("the key points", page_text_contains("popup", "The last point."), from);
  ASSERT_TRUE(shown) << shown.error() << session->logs();
  take_screenshot("local-backend-explain-result");
}

TEST_F(LocalBackend, AWordIsExplainedInTheChosenLanguageAsADictionaryEntry) {
  auto [editor, from, picker] = pick("explain", "nonchalant", {0, 10});
  ASSERT_TRUE(editor && picker);
  auto popup = session->wait_shown(kPopup, popup_on_picker(*picker));
  ASSERT_TRUE(popup) << "the popup never showed";
  ASSERT_TRUE(trace().wait_for("the language question", emitted("popup", "rephrase:needsLanguage"), from));
  take_screenshot("local-backend-explain-language");
  click("popup", "continue", *popup);
  ASSERT_TRUE(trace().wait_for("the first piece", emitted("popup", "rephrase:chunk"), from)) << session->logs();
  take_screenshot("local-backend-explain-word-streaming");
  auto shown = trace().wait_for("the usage", page_text_contains("popup", "A second one."), from);
  ASSERT_TRUE(shown) << shown.error() << session->logs();
  auto sent = backend->generate_requests_about("nonchalant");
  ASSERT_EQ(sent.size(), 1u) << "a backend request before the language was chosen";
  EXPECT_NE(sent[0].body.find(R"("language":"en")"), std::string::npos) << sent[0].body;
  take_screenshot("local-backend-explain-word-result");
}

// A gap between two frames of a page: when it ended (wall-clock ms) and how long it was (ms).
struct FrameGap {
  double end_ms = 0;
  double length_ms = 0;
};

// The popup's frame gaps that began at or after `from` and ended by `to` (wall-clock µs).
std::vector<FrameGap> frame_gaps(const std::vector<TraceLine>& lines, std::int64_t from, std::int64_t to) {
  std::vector<FrameGap> gaps;
  for (const auto& line : lines) {
    if (line.kind != "frames" || line.label != "popup") continue;
    const auto parsed = nlohmann::json::parse(line.detail, nullptr, false);
    if (!parsed.is_object() || !parsed["gaps"].is_array()) continue;
    for (const auto& gap : parsed["gaps"]) {
      const FrameGap frame{gap[0].get<double>(), gap[1].get<double>()};
      if (frame.end_ms - frame.length_ms >= double(from) / 1000.0 && frame.end_ms <= double(to) / 1000.0)
        gaps.push_back(frame);
    }
  }
  return gaps;
}

std::int64_t now_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// The huge answer with a timeline that holds lengths instead of payloads and texts, and the popup's
// frames: written whole, the timeline itself would be the load.
class HugeAnswer : public LocalBackend {
 protected:
  AppOptions options() override {
    auto options = LocalBackend::options();
    options.env["PARLUNE_TRACE_TEXT_LIMIT"] = "4096";
    return options;
  }
};

TEST_F(HugeAnswer, TheArrivingAnswerLeavesThePopupPaintingAndAcceptPastesItWhole) {
  auto [editor, from, picker] = pick("rephrase", "Give me a huge answer", {10, 21});
  ASSERT_TRUE(editor && picker);
  auto shown = trace().wait_for("shown popup", kind_of("shown", "popup"), from);
  ASSERT_TRUE(shown) << shown.error() << session->logs();
  auto done = trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from, milliseconds(120'000));
  ASSERT_TRUE(done) << done.error() << session->logs();

  auto popup = session->wait_shown(kPopup, popup_on_picker(*picker));
  ASSERT_TRUE(popup) << "the popup never showed";
  // Past the timeline's text limit the page's text shows its long pieces as their lengths.
  ASSERT_TRUE(trace().wait_for("the whole answer shown", page_text_contains("popup", " characters]"), from,
                               milliseconds(60'000)))
      << trace().tail();
  take_screenshot("huge-answer-result");
  const std::size_t before_accept = trace().mark();
  auto accepted = session->click("popup", "accept", *popup, milliseconds(60'000));
  const std::int64_t clicked = now_micros();
  ASSERT_TRUE(accepted) << accepted.error();
  const std::string pasted = "Give me a " + huge_answer();
  const bool landed = wait_until([&] { return editor->text() == pasted; }, milliseconds(60'000));
  const std::int64_t pasted_at = now_micros();
  ASSERT_TRUE(landed) << "the editor holds " << editor->text().size() << " bytes\n" << session->logs();
  auto hidden = trace().wait_for("hidden popup", kind_of("hidden", "popup"), before_accept);
  ASSERT_TRUE(hidden) << trace().tail();

  const auto lines = trace().since(from);
  const auto chunks = std::count_if(lines.begin(), lines.end(), emitted("popup", "rephrase:chunk"));
  // Up to the click, while the popup is up: during the stream and while it shows the whole answer.
  auto gaps = frame_gaps(lines, shown->micros, clicked);
  ASSERT_FALSE(gaps.empty()) << "the popup painted no frame while the answer arrived\n" << trace().tail();
  std::sort(gaps.begin(), gaps.end(), [](const FrameGap& a, const FrameGap& b) { return a.length_ms < b.length_ms; });
  const FrameGap worst = gaps.back();
  const double median = gaps[gaps.size() / 2].length_ms;
  const double streamed_ms = double(done->micros - shown->micros) / 1000.0;
  // Painting went on: frames all along, none of them held up for seconds. (The figures go to the
  // report; a timed assert would test the machine.)
  EXPECT_GT(double(gaps.size()), streamed_ms / 1000.0) << "fewer than one frame a second";
  EXPECT_LT(worst.length_ms, 5000.0) << "the popup stopped painting";
  // Where Accept's time goes: the page's call with the answer reaching the core, and its answer.
  const auto accept_lines = trace().since(before_accept);
  const auto call = std::find_if(accept_lines.begin(), accept_lines.end(), [](const TraceLine& line) {
    if (line.kind != "call" || line.label != "popup") return false;
    const auto size = nlohmann::json::parse(line.detail, nullptr, false);
    return size.is_object() && size.value("bytes", 0u) >= huge_answer().size();
  });
  ASSERT_NE(call, accept_lines.end()) << "the accepted answer's call never reached the core";
  const auto answered = std::find_if(call, accept_lines.end(), kind_of("answered", "popup"));
  ASSERT_NE(answered, accept_lines.end()) << "the accepted answer's call was never answered";
  const auto after_click = [&](std::int64_t micros) { return double(micros - clicked) / 1000.0; };
  const std::string figures = fmt::format(
      "{} chunks in {:.0f} ms; {} frames, gap median {:.1f} ms, worst {:.1f} ms (ending {:.0f} ms after done); "
      "Accept: the call reached the core after {:.0f} ms and was answered after {:.0f} ms, popup hidden after "
      "{:.0f} ms, paste landed within {:.0f} ms",
      chunks, streamed_ms, gaps.size(), median, worst.length_ms, worst.end_ms - double(done->micros) / 1000.0,
      after_click(call->micros), after_click(answered->micros), after_click(hidden->micros), after_click(pasted_at));
  RecordProperty("figures", figures);
  fmt::print("huge answer: {}\n", figures);
}

// A local update host: HTTPS on 127.0.0.1 with a certificate of its own, offering 0.5.0 with a
// package signed by a key made with the minisign tool, and the settings that point a test build at
// it.
class LocalUpdateHost {
 public:
  // Serves `served` as the package, with the signature of `signed_package` as scripts/release signs
  // it.
  LocalUpdateHost(std::string served, const std::string& signed_package)
      : served_(std::move(served)),
        signature_(key_.sign(signed_package, testing::MinisignKey::Form::Prehashed,
                             "parlune 0.5.0 linux-x86_64 2026-12-01T00:00:00Z")),
        certificate_(testing::make_self_signed_certificate("IP:127.0.0.1")),
        server_([this](const testing::ReceivedRequest& request) { return answer(request); }, certificate_) {
    testing::write_whole_file(certificate_file(), certificate_.certificate_pem);
  }

  std::map<std::string, std::string> env() const {
    return {{"PARLUNE_TEST_UPDATE_ENDPOINT", server_.base_url() + "/releases/linux/latest.json"},
            {"PARLUNE_TEST_UPDATE_PUBKEY", key_.public_file_base64()},
            {"PARLUNE_TEST_UPDATE_CERTIFICATE", certificate_file().string()}};
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  std::filesystem::path certificate_file() const { return dir_.path() / "host.pem"; }
  testing::ScriptedAnswer answer(const testing::ReceivedRequest& request) {
    testing::ScriptedAnswer answer;
    answer.framing = testing::ScriptedAnswer::Framing::content_length;
    if (request.target == "/releases/linux/latest.json") {
      answer.pieces = {nlohmann::json{{"version", "0.5.0"},
                                      {"notes", "Faster start."},
                                      {"platforms", {{"linux-x86_64", {{"url", server_.base_url() + "/parlune-0.5.0"},
                                                                       {"signature", signature_}}}}}}
                           .dump()};
    } else if (request.target == "/parlune-0.5.0") {
      answer.pieces = {served_};
    } else {
      answer.status = 404;
    }
    return answer;
  }

  TempDir dir_;
  testing::MinisignKey key_;
  std::string served_;
  std::string signature_;
  testing::TestCertificate certificate_;
  testing::TestServer server_;
};

// Whether two files hold the same bytes, read a piece at a time: the program is some 100 MB.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  std::vector<char> one(1 << 20), other(1 << 20);
  while (first && second) {
    first.read(one.data(), std::streamsize(one.size()));
    second.read(other.data(), std::streamsize(other.size()));
    if (first.gcount() != second.gcount() || !std::equal(one.begin(), one.begin() + first.gcount(), other.begin()))
      return false;
  }
  return first.eof() && second.eof();
}

// A copy of the program in a directory of its own, for an update to replace.
struct InstalledCopy {
  InstalledCopy() {
    std::filesystem::copy_file(PARLUNE_APP_PATH, program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir;
  std::filesystem::path program = dir.path() / "parlune";
};

// Waits for the tray's offer of 0.5.0 and clicks it.
void click_update_offer(AppSession& session) {
  std::vector<tray_host::ShownEntry> menu;
  ASSERT_TRUE(wait_until([&] {
    menu = tray_host::shown_menu(session.watcher());
    return !menu.empty() && menu.front().text == "\u26A0 Update to v0.5.0";
  })) << ::testing::PrintToString(menu);
  EXPECT_TRUE(menu.front().enabled);
  tray_host::click(session.watcher(), menu.front().id);
}

// A test build pointed at the local update host, running from its own copy: the find at launch
// changes the tray's icon and tooltip and the menu, and the menu's update item installs the signed
// package over the copy and starts it with the same arguments. The package is a small script that
// writes down how it was started.
TEST(Updates, AFindShowsOnTheTrayAndTheMenuItemInstallsAndRelaunches) {
  InstalledCopy copy;
  const auto relaunched = copy.dir.path() / "relaunched";
  const std::string package = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$PARLUNE_E2E_RELAUNCHED\"\n";
  LocalUpdateHost host(package, package);
  ASSERT_TRUE(host.base_url().starts_with("https://")) << host.base_url();
  auto env = host.env();
  env.emplace("PARLUNE_E2E_RELAUNCHED", relaunched.string());
  auto started = AppSession::start(AppOptions{.programs = {.app = copy.program}, .onboarded = false, .env = env});
  ASSERT_TRUE(started) << started.error();
  auto& session = **started;

  ASSERT_TRUE(wait_until([&] {
    return session.watcher().item() && tray_host::item_property(session.watcher(), "Title") == "Update available";
  }, kStartLimit)) << session.logs();
  // The item shows the icon file the application wrote: the update icon's bytes.
  const std::string icon = tray_host::item_property(session.watcher(), "IconName");
  EXPECT_EQ(testing::read_whole_file(icon), testing::read_whole_file(PARLUNE_E2E_UPDATE_ICON)) << icon;
  ASSERT_TRUE(session.trace().wait_for("shown main", kind_of("shown", "main"), 0, kStartLimit)) << session.logs();
  take_screenshot("update-found");
  click_update_offer(session);

  // The script took the program's place: same process, same arguments, and it ends at once.
  EXPECT_EQ(session.app().wait_exit(milliseconds(20000)), 0) << session.logs();
  EXPECT_EQ(testing::read_whole_file(relaunched), copy.program.string() + "\n--mock-backend\n") << session.logs();
  EXPECT_EQ(testing::read_whole_file(copy.program), package);
  EXPECT_EQ(std::filesystem::status(copy.program).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  EXPECT_EQ(copy.listing(), (std::vector<std::string>{"parlune", "relaunched"}));
}

// A package that is not the one signed, installed from the tray: the tray's tooltip and item and
// the main page's banner say so, and the copy is left as it was.
TEST(Updates, ARefusedInstallFromTheTrayShowsOnTheTrayAndTheBanner) {
  InstalledCopy copy;
  LocalUpdateHost host("#!/bin/sh\necho tampered\n", "#!/bin/sh\necho the signed one\n");
  auto started = AppSession::start(AppOptions{.programs = {.app = copy.program}, .onboarded = false, .env = host.env()});
  ASSERT_TRUE(started) << started.error();
  auto& session = **started;
  ASSERT_TRUE(session.trace().wait_for("the offer on the banner", page_text_contains("main", "Version 0.5.0 is available."),
                                       0, kStartLimit))
      << session.logs();
  const std::size_t from = session.trace().mark();
  click_update_offer(session);

  ASSERT_TRUE(wait_until([&] {
    return tray_host::item_property(session.watcher(), "Title") == "Update refused: the download is not a genuine release";
  })) << session.logs();
  auto banner = session.trace().wait_for(
      "the reason on the banner", page_text_contains("main", "The download is not a genuine Parlune release"), from);
  ASSERT_TRUE(banner) << banner.error() << "\n" << last_page_text(session.trace(), "main");
  const std::string page = last_page_text(session.trace(), "main");
  EXPECT_NE(page.find("update refused: signature: does not match the file"), std::string::npos) << page;
  std::vector<tray_host::ShownEntry> menu;
  ASSERT_TRUE(wait_until([&] {
    menu = tray_host::shown_menu(session.watcher());
    return !menu.empty() && menu.front().text == "\u26A0 Try again: update to v0.5.0";
  })) << ::testing::PrintToString(menu);
  take_screenshot("update-refused");

  EXPECT_TRUE(same_bytes(copy.program, PARLUNE_APP_PATH));
  EXPECT_EQ(std::filesystem::status(copy.program).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  EXPECT_EQ(copy.listing(), (std::vector<std::string>{"parlune"}));
}

TEST_F(LocalBackend, LogOutLeavesTheCoreWithoutAToken) {
  click_main("log-out");
  ASSERT_TRUE(wait_until([&] { return main_control(trace(), "input:email").has_value(); }))
      << "the account page did not go back to the sign-in form\n" << last_page_text(trace(), "main");
  EXPECT_FALSE(service->signed_in()) << "the page did not sign out with the service";

  // Signed out, a chord asks for a sign-in again and no request reaches the backend.
  auto editor = open_editor("Nothing goes out now", {{0, 7}});
  ASSERT_TRUE(editor);
  std::size_t from = trace().mark();
  x().chord(kLauncherChord);
  auto asked = trace().wait_for("the sign-in prompt", emitted("*", "app:navigate"), from);
  ASSERT_TRUE(asked) << asked.error() << trace().tail();
  EXPECT_NE(asked->payload().find("signin_required"), std::string::npos) << asked->payload();
  EXPECT_FALSE(any_since(trace().since(from), kind_of("shown", "picker"))) << "the picker opened while signed out";
  EXPECT_TRUE(backend->generate_requests_about("Nothing").empty());
}

// The main page signed the user in with its policy in force, which refused nothing the page needs;
// a script from an origin other than the sign-in service's, put into it, is refused.
TEST_F(LocalBackend, TheMainPageRefusesAScriptFromElsewhere) {
  const std::string injected = "refused https://127.0.0.1:9/injected.js by script-src";
  auto refused = trace().wait_for("the injected script refused", page_text_contains("main", injected), 0);
  EXPECT_TRUE(refused) << refused.error();
  for (const auto& line : trace().since(0)) {
    if (line.kind == "text" && line.text().starts_with("refused ") && !line.text().starts_with(injected))
      ADD_FAILURE() << line.label << " page: " << line.text();
  }
}

}  // namespace
}  // namespace parlune::e2e
