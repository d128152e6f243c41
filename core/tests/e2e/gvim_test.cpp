// The real application against a real gvim on a virtual desktop. gvim has no copy key (Ctrl+C is its
// interrupt) and keeps owning its last Visual selection as the primary selection in every mode, so
// Parlune asks gvim itself, through its client-server, whether it is selecting: a Visual selection is
// taken and Accept replaces it; after Escape, or in Insert mode, the chord gives the notice and
// leaves the mode as it was; Accept in Insert mode inserts at the cursor, and in Normal mode pastes
// nothing. The test reads gvim's text and mode through the same client-server, with gvim's own
// --remote-expr. Skipped where gvim is not installed.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <memory>

#include "app_session.hpp"

namespace parlune::e2e {
namespace {

const std::string kFirstLine = "Line one stays.";
const std::string kSecondLine = "Two words here.";
const std::string kAnswer = "[mock] " + kFirstLine;
// Started as root, as the tests run, gvim registers as a server only under a name it is given.
constexpr const char* kServerName = "PARLUNE-E2E";

bool gvim_installed() { return run_command({"sh", "-c", "command -v gvim"}).has_value(); }

class RealGvim : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gvim_installed()) GTEST_SKIP() << "gvim is not installed (apt-get install vim-gtk3)";
    auto started = AppSession::start({});
    ASSERT_TRUE(started) << "the application did not start: " << started.error();
    session = std::move(*started);
    const auto file = dir.path() / "text.txt";
    std::ofstream(file) << kFirstLine << "\n" << kSecondLine << "\n";
    // No user settings, plugins, viminfo or swap file; 'nocompatible', as a user's vimrc has it.
    auto child = Child::start({{"gvim", "-f", "-N", "-n", "-u", "NONE", "-U", "NONE", "--noplugin", "-i", "NONE",
                                "--servername", kServerName, file.string()},
                               {{"NO_AT_BRIDGE", "1"}, {"HOME", dir.path().string()}},
                               std::nullopt,
                               dir.path() / "gvim-stderr"});
    ASSERT_TRUE(child) << child.error();
    editor = std::make_unique<Child>(std::move(*child));
    ASSERT_TRUE(wait_until([&] { return session->x().active_window_pid() == editor->pid() && mode() == "n"; },
                           kStartLimit))
        << "gvim never became the active window with its server up: " << tail_of_file(dir.path() / "gvim-stderr");
  }

  void TearDown() override {
    editor.reset();
    session.reset();
  }

  // What gvim's server answers to `expression`; empty when it did not.
  static std::string remote(const std::string& expression) {
    auto answer = run_command({"gvim", "--servername", kServerName, "--remote-expr", expression});
    if (!answer) return "";
    if (answer->ends_with('\n')) answer->pop_back();
    return *answer;
  }
  static std::string mode() { return remote("mode()"); }
  static std::string line(int number) { return remote(fmt::format("getline({})", number)); }

  // Types `keys` into gvim, then waits until it is in `mode` (mode()'s first letter).
  void type_until_in(std::string_view keys, const std::string& wanted) {
    session->x().type_text(keys);
    ASSERT_TRUE(wait_until([&] { return mode() == wanted; })) << "gvim is in mode " << mode() << " after " << keys;
  }
  void escape_until_in_normal_mode() {
    session->x().chord({"Escape"});
    ASSERT_TRUE(wait_until([&] { return mode() == "n"; })) << "gvim is in mode " << mode() << " after Escape";
  }

  // The first line selected in Visual mode, which gvim then offers as the primary selection.
  void select_first_line() {
    ASSERT_NO_FATAL_FAILURE(type_until_in("gg0vg_", "v"));
    ASSERT_TRUE(wait_until([&] {
      auto primary = run_command({"xclip", "-o", "-selection", "primary"});
      return primary && *primary == kFirstLine;
    })) << "gvim never offered the first line as the primary selection";
  }

  // The chord over the selection, then Rephrase: answers where the popup shows the answer.
  std::optional<Geometry> rephrase_selection() {
    auto& x = session->x();
    auto& trace = session->trace();
    x.move_pointer(kPointerX, kPointerY);
    const std::size_t from = trace.mark();
    x.chord(kLauncherChord);
    auto show = trace.wait_for("picker:show", emitted("picker", "picker:show"), from);
    EXPECT_TRUE(show) << show.error() << trace.tail() << session->logs();
    auto picker = session->wait_shown(kPicker, beside_pointer(kPicker, kPointerX, kPointerY));
    if (!show || !picker) return std::nullopt;
    auto clicked = session->click("picker", "rephrase", *picker);
    EXPECT_TRUE(clicked) << clicked.error();
    auto answered = trace.wait_for("the answer in the popup", page_text_contains("popup", kAnswer), from);
    EXPECT_TRUE(answered) << answered.error();
    if (!clicked || !answered) return std::nullopt;
    return session->wait_shown(kPopup, popup_on_picker(*picker));
  }

  // The chord, where gvim has nothing selected: the notice, and no picker.
  void expect_the_notice(std::size_t from) {
    auto& trace = session->trace();
    auto notice = trace.wait_for("rephrase:notice", emitted("popup", "rephrase:notice"), from);
    EXPECT_TRUE(notice) << notice.error() << trace.tail() << session->logs();
    EXPECT_FALSE(trace.wait_for("picker:show", emitted("picker", "picker:show"), from, milliseconds(0)))
        << "the picker showed on gvim's last Visual selection";
  }

  // gvim owns the primary selection still, so that only its mode can tell that nothing is selected.
  void expect_gvim_still_owns_the_primary_selection() {
    EXPECT_EQ(session->x().primary_owner_pid(), editor->pid());
  }

  void accept(const Geometry& popup) {
    auto clicked = session->click("popup", "accept", popup);
    ASSERT_TRUE(clicked) << clicked.error();
  }

  void shoot(const std::string& step) {
    auto shot = screenshot(PARLUNE_E2E_SCREENSHOTS, "gvim-" + step);
    EXPECT_TRUE(shot) << shot.error();
  }

  TempDir dir;
  std::unique_ptr<AppSession> session;
  std::unique_ptr<Child> editor;
};

TEST_F(RealGvim, AVisualSelectionIsTakenAndAcceptReplacesIt) {
  auto holder = hold_clipboard(dir.path(), "earlier clipboard");
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_NO_FATAL_FAILURE(select_first_line());
  auto popup = rephrase_selection();
  ASSERT_TRUE(popup) << "the popup never showed";
  ASSERT_NO_FATAL_FAILURE(accept(*popup));

  EXPECT_TRUE(wait_until([&] { return line(1) == kAnswer; })) << "the first line: " << line(1) << session->logs();
  EXPECT_EQ(line(2), kSecondLine);
  EXPECT_EQ(mode(), "n");
  // Read only now: a read of the clipboard while this process offers it is a fetch too, which must not
  // come before gvim's own.
  EXPECT_TRUE(wait_until([&] { return clipboard_text() == "earlier clipboard"; })) << "the clipboard was not put back";
  shoot("after-accept");
}

TEST_F(RealGvim, AfterEscapeTheChordGivesTheNotice) {
  ASSERT_NO_FATAL_FAILURE(select_first_line());
  ASSERT_NO_FATAL_FAILURE(escape_until_in_normal_mode());
  expect_gvim_still_owns_the_primary_selection();

  session->x().move_pointer(kPointerX, kPointerY);
  const std::size_t from = session->trace().mark();
  session->x().chord(kLauncherChord);
  expect_the_notice(from);
  EXPECT_EQ(mode(), "n");
  EXPECT_EQ(line(1), kFirstLine);
  shoot("notice-after-escape");
}

// The keys typed right after the chord, before the notice shows, go in as text: nothing of Parlune's
// left Insert mode or typed anything.
TEST_F(RealGvim, InInsertModeTheChordGivesTheNoticeAndTypingGoesOn) {
  ASSERT_NO_FATAL_FAILURE(select_first_line());
  ASSERT_NO_FATAL_FAILURE(escape_until_in_normal_mode());
  ASSERT_NO_FATAL_FAILURE(type_until_in("jA", "i"));
  expect_gvim_still_owns_the_primary_selection();

  session->x().move_pointer(kPointerX, kPointerY);
  const std::size_t from = session->trace().mark();
  session->x().chord(kLauncherChord);
  session->x().type_text(" typed on");
  expect_the_notice(from);
  EXPECT_TRUE(wait_until([&] { return line(2) == kSecondLine + " typed on"; })) << "the second line: " << line(2);
  EXPECT_EQ(mode(), "i");
  EXPECT_EQ(line(1), kFirstLine);
  shoot("notice-in-insert-mode");
}

// The user leaves Visual mode and goes on typing at the end of the second line while the answer
// streams: Accept puts it in at the cursor.
TEST_F(RealGvim, AcceptInInsertModeInsertsAtTheCursor) {
  ASSERT_NO_FATAL_FAILURE(select_first_line());
  auto popup = rephrase_selection();
  ASSERT_TRUE(popup) << "the popup never showed";
  ASSERT_NO_FATAL_FAILURE(escape_until_in_normal_mode());
  ASSERT_NO_FATAL_FAILURE(type_until_in("jA", "i"));
  ASSERT_NO_FATAL_FAILURE(accept(*popup));

  EXPECT_TRUE(wait_until([&] { return line(2) == kSecondLine + kAnswer; })) << "the second line: " << line(2);
  EXPECT_EQ(line(1), kFirstLine);
  EXPECT_EQ(mode(), "i");
  shoot("accept-in-insert-mode");
}

// In Normal mode there is no selection to replace and nowhere to type: nothing is pasted, the popup
// says so, and the answer is on the clipboard.
TEST_F(RealGvim, AcceptInNormalModePastesNothing) {
  ASSERT_NO_FATAL_FAILURE(select_first_line());
  auto popup = rephrase_selection();
  ASSERT_TRUE(popup) << "the popup never showed";
  ASSERT_NO_FATAL_FAILURE(escape_until_in_normal_mode());
  const std::size_t before_accept = session->trace().mark();
  ASSERT_NO_FATAL_FAILURE(accept(*popup));

  auto failed = session->trace().wait_for("the failed paste's notice",
                                          page_text_contains("popup", "Couldn't replace the text"), before_accept);
  EXPECT_TRUE(failed) << failed.error();
  EXPECT_EQ(clipboard_text(), kAnswer);
  EXPECT_EQ(line(1), kFirstLine);
  EXPECT_EQ(line(2), kSecondLine);
  EXPECT_EQ(mode(), "n");
  shoot("accept-in-normal-mode");
}

}  // namespace
}  // namespace parlune::e2e
