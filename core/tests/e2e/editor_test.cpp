// The real application against a real KDE editor on a virtual desktop: KWrite copies the whole line
// when nothing is selected, and keeps owning the primary selection after its highlight is gone. With a
// selection the chord takes it and Accept replaces it; with nothing selected the chord gives the notice.
// Skipped where KWrite is not installed.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <memory>

#include "app_session.hpp"

namespace parlune::e2e {
namespace {

const std::string kFirstLine = "Line one stays.";
const std::string kSecondLine = "Two words here.";
const std::string kText = kFirstLine + "\n" + kSecondLine + "\n";

bool kwrite_installed() { return run_command({"sh", "-c", "command -v kwrite"}).has_value(); }

class RealKWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kwrite_installed()) GTEST_SKIP() << "kwrite is not installed (apt-get install --no-install-recommends kwrite)";
    auto started = AppSession::start({});
    ASSERT_TRUE(started) << "the application did not start: " << started.error();
    session = std::move(*started);
    std::ofstream(file_path()) << kText;
    auto child = Child::start({{"kwrite", file_path().string()},
                               {{"NO_AT_BRIDGE", "1"}, {"HOME", dir.path().string()}},
                               std::nullopt,
                               dir.path() / "kwrite-stderr"});
    ASSERT_TRUE(child) << child.error();
    editor = std::make_unique<Child>(std::move(*child));
    ASSERT_TRUE(wait_until([&] { return session->x().active_window_pid() == editor->pid(); }, kStartLimit))
        << "KWrite never became the active window: " << tail_of_file(dir.path() / "kwrite-stderr");
  }

  void TearDown() override {
    editor.reset();
    session.reset();
  }

  std::filesystem::path file_path() const { return dir.path() / "text.txt"; }

  // Selects the first line from the keyboard and waits until KWrite offers it as the primary selection.
  void select_first_line() {
    session->x().chord({"Control_L", "Home"});
    session->x().chord({"Shift_L", "End"});
    ASSERT_TRUE(wait_until([&] {
      auto primary = run_command({"xclip", "-o", "-selection", "primary"});
      return primary && *primary == kFirstLine;
    })) << "the first line was never selected";
  }

  // Saves the document until the file holds `text`: a save that comes before the paste has landed
  // saves the old text.
  bool saved_as(const std::string& text) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      session->x().chord({"Control_L", "s"});
      if (wait_until([&] { return read_file(file_path()) == text; }, milliseconds(1000))) return true;
    }
    return false;
  }

  TempDir dir;
  std::unique_ptr<AppSession> session;
  std::unique_ptr<Child> editor;
};

TEST_F(RealKWrite, TheSelectionIsTakenAndAcceptReplacesIt) {
  ASSERT_NO_FATAL_FAILURE(select_first_line());
  auto& x = session->x();
  auto& trace = session->trace();
  x.move_pointer(kPointerX, kPointerY);
  std::size_t from = trace.mark();
  x.chord(kLauncherChord);
  auto show = trace.wait_for("picker:show", emitted("picker", "picker:show"), from);
  ASSERT_TRUE(show) << show.error() << trace.tail() << session->logs();
  auto picker = session->wait_shown(kPicker, beside_pointer(kPicker, kPointerX, kPointerY));
  ASSERT_TRUE(picker) << "the picker never showed";

  auto clicked = session->click("picker", "rephrase", *picker);
  ASSERT_TRUE(clicked) << clicked.error();
  ASSERT_TRUE(trace.wait_for("the answer in the popup", page_text_contains("popup", "[mock] " + kFirstLine), from))
      << trace.tail();
  auto popup = session->wait_shown(kPopup, popup_on_picker(*picker));
  ASSERT_TRUE(popup) << "the popup never showed";
  clicked = session->click("popup", "accept", *popup);
  ASSERT_TRUE(clicked) << clicked.error();
  ASSERT_TRUE(wait_until([&] { return x.active_window_pid() == editor->pid(); })) << "KWrite never came back to the front";

  const std::string replaced = "[mock] " + kFirstLine + "\n" + kSecondLine + "\n";
  EXPECT_TRUE(saved_as(replaced)) << "the file holds: " << read_file(file_path());
  auto shot = screenshot(PARLUNE_E2E_SCREENSHOTS, "kwrite-after-accept");
  EXPECT_TRUE(shot) << shot.error();
}

// The highlight is cleared by moving to the next line: KWrite still owns the primary selection (the
// first line) and its Ctrl+C copies the second line, which is not a selection at all.
TEST_F(RealKWrite, NothingSelectedGivesTheNoticeNotTheLine) {
  ASSERT_NO_FATAL_FAILURE(select_first_line());
  auto& x = session->x();
  auto& trace = session->trace();
  auto holder = hold_clipboard(dir.path(), "earlier clipboard");
  ASSERT_TRUE(holder) << holder.error();
  x.chord({"Down"});
  ASSERT_TRUE(wait_until([&] { return x.active_window_pid() == editor->pid(); }));

  x.move_pointer(kPointerX, kPointerY);
  std::size_t from = trace.mark();
  x.chord(kLauncherChord);
  auto notice = trace.wait_for("rephrase:notice", emitted("popup", "rephrase:notice"), from);
  EXPECT_TRUE(notice) << notice.error() << trace.tail() << session->logs();
  EXPECT_FALSE(trace.wait_for("picker:show", emitted("picker", "picker:show"), from, milliseconds(0)))
      << "the picker showed on the line KWrite copied";
  EXPECT_TRUE(wait_until([&] { return clipboard_text() == "earlier clipboard"; })) << "the clipboard was not put back";
  auto shot = screenshot(PARLUNE_E2E_SCREENSHOTS, "kwrite-nothing-selected");
  EXPECT_TRUE(shot) << shot.error();
}

}  // namespace
}  // namespace parlune::e2e
