// A first start and onboarding in the real application: the main window at its first start, the
// tutorial with the real picker and popup, and the finished onboarding's autostart entry and the start
// after it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "journey.hpp"

namespace parlune::e2e {
namespace {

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

}  // namespace
}  // namespace parlune::e2e
