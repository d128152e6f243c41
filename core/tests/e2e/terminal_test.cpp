// The real application against real terminal emulators on a virtual desktop: xterm, which has no copy
// key at all, and sakura, built on VTE. In each a shell script waits at a prompt, with SIGINT trapped;
// a word is selected with a double click, the chord typed, Rephrase picked and the answer accepted.
// Nothing may interrupt the script, and the line it reads must be the answer.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>

#include "app_session.hpp"

namespace parlune::e2e {
namespace {

const std::string kWord = "selectmeselectmeselectme";
const std::string kAnswer = "[mock] " + kWord;

// The same word on several rows, so that a click a few rows down lands on it whatever the font. The
// prompt reads a byte at a time (echo and signals as usual) and reports what was typed so far, so the
// test knows when the paste has arrived before it presses Return.
constexpr const char* kPromptScript = R"sh(dir=$1
trap 'echo interrupted > "$dir/interrupted"' INT
for row in 1 2 3 4 5 6 7 8; do echo WORD; done
stty -icanon min 1
printf '> '
: > "$dir/typed"
newline='
'
while c=$(dd bs=1 count=1 2>/dev/null; echo .); c=${c%.}; [ -n "$c" ] && [ "$c" != "$newline" ]; do
  printf '%s' "$c" >> "$dir/typed"
done
printf '%s\n' "$(cat "$dir/typed")" > "$dir/line.part" && mv "$dir/line.part" "$dir/line"
exec sleep 120
)sh";

struct Terminal {
  const char* name;
  std::vector<std::string> (*argv)(const std::string& script, const std::string& dir);
};

const Terminal kTerminals[] = {
    {"xterm", [](const std::string& script, const std::string& dir) {
       return std::vector<std::string>{"xterm", "-geometry", "80x20", "-e", "sh", script, dir};
     }},
    {"sakura", [](const std::string& script, const std::string& dir) {
       return std::vector<std::string>{"sakura", "-e", fmt::format("sh {} {}", script, dir)};
     }},
};

void PrintTo(const Terminal& terminal, std::ostream* out) { *out << terminal.name; }

// The active window's top-left corner on the screen, as xdotool reports it.
std::optional<std::pair<int, int>> active_window_corner() {
  auto shell = run_command({"xdotool", "getactivewindow", "getwindowgeometry", "--shell"});
  if (!shell) return std::nullopt;
  int x = -1, y = -1;
  std::istringstream lines(*shell);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("X=")) x = std::stoi(line.substr(2));
    if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
  }
  if (x < 0 || y < 0) return std::nullopt;
  return std::pair(x, y);
}

class RealTerminal : public ::testing::TestWithParam<Terminal> {
 protected:
  void SetUp() override {
    auto started = AppSession::start({});
    ASSERT_TRUE(started) << "the application did not start: " << started.error();
    session = std::move(*started);
  }
  void TearDown() override {
    terminal.reset();
    session.reset();
  }

  // Starts the terminal with the prompt script and waits until it is the active window.
  void open_terminal() {
    const auto script = dir.path() / "prompt.sh";
    std::string text = kPromptScript;
    text.replace(text.find("WORD"), 4, kWord);
    std::ofstream(script) << text;
    auto child = Child::start({GetParam().argv(script.string(), dir.path().string()),
                               {{"NO_AT_BRIDGE", "1"}, {"HOME", dir.path().string()}},
                               std::nullopt,
                               dir.path() / "terminal-stderr"});
    ASSERT_TRUE(child) << child.error();
    terminal = std::make_unique<Child>(std::move(*child));
    // The script makes "typed" once its rows are printed and it waits at the prompt.
    ASSERT_TRUE(wait_until([&] {
      return std::filesystem::exists(dir.path() / "typed") && session->x().active_window_pid() == terminal->pid();
    })) << "the terminal never became the active window at its prompt: " << read_file(dir.path() / "terminal-stderr");
  }

  // A double click selects the word, which the terminal then owns as the primary selection. VTE
  // reads its program's output at a lower priority than input events, so a click that comes while
  // the rows are still unread lands on empty cells and selects nothing: click once the row is drawn.
  // Both clicks go out at once, well within any double-click time.
  void select_word() {
    auto& x = session->x();
    std::optional<std::pair<int, int>> corner;
    ASSERT_TRUE(wait_until([&] { return (corner = active_window_corner()).has_value(); }));
    const int word_row = corner->second + 45;
    ASSERT_TRUE(wait_until([&] { return x.area_drawn({corner->first, word_row - 10, 300, 20}); }))
        << "the terminal never drew its rows";
    x.move_pointer(corner->first + 40, word_row);
    x.click();
    x.click();
    ASSERT_TRUE(wait_until([&] {
      auto primary = run_command({"xclip", "-o", "-selection", "primary"});
      return primary && *primary == kWord;
    })) << "the double click selected nothing";
  }

  std::string file(const char* name) { return read_file(dir.path() / name); }

  TempDir dir;
  std::unique_ptr<AppSession> session;
  std::unique_ptr<Child> terminal;
};

TEST_P(RealTerminal, TheAnswerIsTypedAtThePromptAndNothingIsInterrupted) {
  open_terminal();
  ASSERT_TRUE(terminal);
  auto& x = session->x();
  auto& trace = session->trace();
  auto holder = hold_clipboard(dir.path(), "earlier clipboard");
  ASSERT_TRUE(holder) << holder.error();

  ASSERT_NO_FATAL_FAILURE(select_word());

  x.move_pointer(kPointerX, kPointerY);
  std::size_t from = trace.mark();
  x.chord(kLauncherChord);
  ASSERT_TRUE(trace.wait_for("shown picker", kind_of("shown", "picker"), from)) << trace.tail() << session->logs();
  auto picker = session->wait_shown(kPicker, beside_pointer(kPicker, kPointerX, kPointerY));
  ASSERT_TRUE(picker) << "the picker never showed";
  EXPECT_TRUE(file("interrupted").empty()) << "the capture interrupted the terminal's program";

  auto clicked = session->click("picker", "rephrase", *picker);
  ASSERT_TRUE(clicked) << clicked.error();
  auto done = trace.wait_for("rephrase:done", emitted("popup", "rephrase:done"), from);
  ASSERT_TRUE(done) << done.error() << session->logs();
  ASSERT_TRUE(trace.wait_for("the answer in the popup", page_text_contains("popup", kAnswer), from)) << trace.tail();
  auto popup = session->wait_shown(kPopup, popup_on_picker(*picker));
  ASSERT_TRUE(popup) << "the popup never showed";

  std::size_t before_accept = trace.mark();
  clicked = session->click("popup", "accept", *popup);
  ASSERT_TRUE(clicked) << clicked.error();
  ASSERT_TRUE(trace.wait_for("hidden popup", kind_of("hidden", "popup"), before_accept)) << trace.tail();
  EXPECT_TRUE(wait_until([&] { return file("typed") == kAnswer; })) << "typed at the prompt: " << file("typed");
  x.chord({"Return"});
  EXPECT_TRUE(wait_until([&] { return !file("line").empty(); })) << "the prompt read no line\n" << session->logs();
  EXPECT_EQ(file("line"), kAnswer + "\n");
  EXPECT_TRUE(file("interrupted").empty()) << "the terminal's program was interrupted";
  auto shot = screenshot(PARLUNE_E2E_SCREENSHOTS, fmt::format("terminal-{}-after-paste", GetParam().name));
  EXPECT_TRUE(shot) << shot.error();

  // Read only now: reading a selection the application holds is a fetch too, which must not come
  // before the terminal's own.
  EXPECT_TRUE(wait_until([&] {
    auto primary = run_command({"xclip", "-o", "-selection", "primary"});
    return primary && *primary == kWord && clipboard_text() == "earlier clipboard";
  })) << "the selections were not put back";
}

// The chord with nothing selected in the terminal must give the notice, never text from elsewhere;
// waits for it and checks that no picker came.
void expect_the_notice(AppSession& session, std::size_t from) {
  auto& trace = session.trace();
  auto notice = trace.wait_for("rephrase:notice", emitted("popup", "rephrase:notice"), from);
  EXPECT_TRUE(notice) << notice.error() << trace.tail() << session.logs();
  EXPECT_FALSE(trace.wait_for("shown picker", kind_of("shown", "picker"), from, milliseconds(0)))
      << "the picker showed on text the terminal does not hold";
}

// A word is selected, then the highlight cleared by a click beside it: VTE's copy key copies nothing
// then. (xterm keeps owning the primary selection after such a click, and X11 cannot tell that its
// highlight is gone: there the old word is taken, as the README says.)
TEST_P(RealTerminal, AHighlightClearedByAClickGivesTheNotice) {
  if (std::string_view(GetParam().name) == "xterm") GTEST_SKIP() << "X11 cannot tell a cleared highlight in xterm";
  open_terminal();
  ASSERT_TRUE(terminal);
  auto& x = session->x();
  auto holder = hold_clipboard(dir.path(), "earlier clipboard");
  ASSERT_TRUE(holder) << holder.error();
  ASSERT_NO_FATAL_FAILURE(select_word());
  // A single click on an empty row below the words clears the highlight.
  const auto corner = active_window_corner();
  ASSERT_TRUE(corner);
  x.move_pointer(corner->first + 200, corner->second + 200);
  x.click();
  auto shot = screenshot(PARLUNE_E2E_SCREENSHOTS, fmt::format("terminal-{}-highlight-cleared", GetParam().name));
  EXPECT_TRUE(shot) << shot.error();

  x.move_pointer(kPointerX, kPointerY);
  std::size_t from = session->trace().mark();
  x.chord(kLauncherChord);
  expect_the_notice(*session, from);
  EXPECT_EQ(clipboard_text(), "earlier clipboard");
  EXPECT_TRUE(file("interrupted").empty()) << "the capture interrupted the terminal's program";
}

// Another program owns the primary selection and the terminal shows no highlight: nothing of that
// program's text may be taken (and later typed at the prompt).
TEST_P(RealTerminal, AnotherProgramsSelectionIsNotTaken) {
  open_terminal();
  ASSERT_TRUE(terminal);
  auto& x = session->x();
  const auto source = dir.path() / "primary-source";
  std::ofstream(source) << "rm -rf ~/important";
  auto other = Child::start({{"xclip", "-quiet", "-selection", "primary", "-i", source.string()}, {}, {}, {}});
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE(wait_until([&] {
    auto primary = run_command({"xclip", "-o", "-selection", "primary"});
    return primary && *primary == "rm -rf ~/important";
  })) << "xclip never offered the primary selection";
  ASSERT_TRUE(wait_until([&] { return session->x().active_window_pid() == terminal->pid(); }));

  x.move_pointer(kPointerX, kPointerY);
  std::size_t from = session->trace().mark();
  x.chord(kLauncherChord);
  expect_the_notice(*session, from);
  EXPECT_TRUE(file("typed").empty()) << "typed at the prompt: " << file("typed");
  EXPECT_TRUE(file("interrupted").empty()) << "the capture interrupted the terminal's program";
}

INSTANTIATE_TEST_SUITE_P(Terminals, RealTerminal, ::testing::ValuesIn(kTerminals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace parlune::e2e
