#include <X11/keysym.h>

#include <cstdlib>

#include "fixtures/gtk_test_support.hpp"

namespace parlune::shell::gtk::testing {
namespace {

class InputSimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    auto made = make_input_simulator();
    ASSERT_TRUE(made) << made.error().message;
    input_ = std::move(*made);
  }

  // Starts an editor fixture and waits until it is the application in front.
  std::unique_ptr<FixtureProcess> front_editor(std::map<std::string, std::string> env) {
    auto editor = std::make_unique<FixtureProcess>("editor", std::move(env));
    EXPECT_TRUE(editor->wait_ready());
    auto front_app = make_front_app();
    EXPECT_TRUE(front_app);
    EXPECT_TRUE(iterate_until([&] {
      auto front = front_app ? (*front_app)->front_window() : std::nullopt;
      return front && front->pid == editor->pid();
    })) << "the editor never came to the front";
    return editor;
  }

  void send(std::initializer_list<std::pair<Key, Direction>> keys) {
    for (auto [key, direction] : keys) ASSERT_TRUE(input_->key(key, direction));
  }

  std::unique_ptr<InputSimulator> input_;
};

// The capture's copy: Primary held around a click of "c" copies the editor's selection, and the
// change count moves without the main loop running.
TEST_F(InputSimulatorTest, CopyKeystrokeCopiesTheFrontWindowsSelection) {
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  auto editor = front_editor({{"PARLUNE_FIXTURE_TEXT", "  selected words  "}});
  std::uint64_t baseline = (*clipboard)->change_count();
  send({{Key::Primary, Direction::Press}, {Key::LetterC, Direction::Click}, {Key::Primary, Direction::Release}});
  EXPECT_TRUE(editor->wait_line("key C c"));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while ((*clipboard)->change_count() == baseline && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT((*clipboard)->change_count(), baseline);
  EXPECT_EQ((*clipboard)->read_text().value_or("<error>"), "  selected words  ");
}

TEST_F(InputSimulatorTest, PasteKeystrokeReplacesTheSelection) {
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE((*clipboard)->write_text("the result"));
  auto editor = front_editor({{"PARLUNE_FIXTURE_TEXT", "old text"}});
  send({{Key::Primary, Direction::Press}, {Key::LetterV, Direction::Click}, {Key::Primary, Direction::Release}});
  // The editor asks us for the clipboard's contents, so the loop has to run meanwhile.
  bool pasted = false;
  std::thread reader([&] { pasted = editor->wait_line("text the result"); });
  iterate_until([&] { return pasted; });
  reader.join();
  EXPECT_TRUE(pasted);
}

// Keys go out exactly as asked, in a terminal too: Shift+Insert is its paste, and nothing is added to
// a Ctrl+C (a Ctrl+Shift+C would be the same interrupt in xterm).
TEST_F(InputSimulatorTest, SendsTheKeysAsAskedInATerminalToo) {
  auto editor = front_editor({{"PARLUNE_FIXTURE_WMCLASS", "xterm"}});
  send({{Key::Shift, Direction::Press}, {Key::Insert, Direction::Click}, {Key::Shift, Direction::Release}});
  EXPECT_TRUE(editor->wait_line("key S Insert")) << "the editor saw:\n" << editor->transcript();
  send({{Key::Primary, Direction::Press}, {Key::LetterC, Direction::Click}, {Key::Primary, Direction::Release}});
  EXPECT_TRUE(editor->wait_line("key C c")) << "the editor saw:\n" << editor->transcript();
}

// The user's Control coming up anywhere in the copy keystroke, even between its Control and its "c",
// must not turn it into a plain "c" typed over the selection.
TEST_F(InputSimulatorTest, ACopyStaysControlCWhereverTheUsersControlComesUp) {
  auto editor = front_editor({});
  OtherClient user;
  const std::pair<Key, Direction> copy[] = {{Key::Shift, Direction::Release},
                                            {Key::Primary, Direction::Press},
                                            {Key::LetterC, Direction::Click},
                                            {Key::Primary, Direction::Release}};
  for (std::size_t release_after = 0; release_after <= std::size(copy); ++release_after) {
    SCOPED_TRACE(fmt::format("the user's Control comes up after step {}", release_after));
    user.key(XK_Control_L, true);
    XSync(user.display(), False);
    for (std::size_t step = 0; step < std::size(copy); ++step) {
      if (step == release_after) user.key(XK_Control_L, false);
      XSync(user.display(), False);
      ASSERT_TRUE(input_->key(copy[step].first, copy[step].second));
    }
    if (release_after == std::size(copy)) user.key(XK_Control_L, false);
    XSync(user.display(), False);
    EXPECT_TRUE(editor->wait_line("key C c")) << "the editor saw:\n" << editor->transcript();
  }
  EXPECT_EQ(editor->transcript().find("key - c"), std::string::npos) << editor->transcript();
  EXPECT_EQ(input_->modifier_state(), 0u);
}

// With every Control key held by the user, none is the simulator's own: no letter goes out, key by
// key or in one go.
TEST_F(InputSimulatorTest, NoLetterGoesOutWithoutAControlOfItsOwn) {
  auto editor = front_editor({});
  OtherClient user;
  EXPECT_FALSE(input_->key(Key::LetterC, Direction::Click)) << "a letter without Control";
  user.key(XK_Control_L, true);
  user.key(XK_Control_R, true);
  XSync(user.display(), False);
  EXPECT_FALSE(input_->key(Key::Primary, Direction::Press));
  EXPECT_FALSE(input_->key(Key::LetterC, Direction::Click));
  const KeyStep copy[] = {{Key::Primary, Direction::Press}, {Key::LetterC, Direction::Click}};
  EXPECT_FALSE(input_->keys(copy));
  user.key(XK_Control_L, false);
  user.key(XK_Control_R, false);
  XSync(user.display(), False);
  send({{Key::Primary, Direction::Press}, {Key::LetterV, Direction::Click}, {Key::Primary, Direction::Release}});
  // The editor sees keys in order: once the last keystroke is there, any letter before it would be too.
  EXPECT_TRUE(editor->wait_line("key C v")) << "the editor saw:\n" << editor->transcript();
  EXPECT_EQ(editor->transcript().find(" c\n"), std::string::npos) << editor->transcript();
}

// Steps sent in one go, which share one look at the keyboard, arrive as the same steps one by one
// would, the user's own Shift held before them included.
TEST_F(InputSimulatorTest, StepsSentInOneGoArriveAsTheyWouldOneByOne) {
  auto editor = front_editor({});
  OtherClient user;
  struct Case {
    const char* name;
    bool user_holds_shift;
    std::vector<KeyStep> steps;
    const char* seen;
  };
  const Case cases[] = {
      {"copy", false,
       {{Key::Primary, Direction::Press}, {Key::LetterC, Direction::Click}, {Key::Primary, Direction::Release}},
       "key C c"},
      {"a terminal's copy", false,
       {{Key::Primary, Direction::Press}, {Key::Shift, Direction::Press}, {Key::LetterC, Direction::Click},
        {Key::Shift, Direction::Release}, {Key::Primary, Direction::Release}},
       "key CS c"},
      {"the user's Shift let go first", true,
       {{Key::Shift, Direction::Release}, {Key::Primary, Direction::Press}, {Key::LetterV, Direction::Click},
        {Key::Primary, Direction::Release}},
       "key C v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.user_holds_shift) user.key(XK_Shift_L, true);
    XSync(user.display(), False);
    ASSERT_TRUE(input_->keys(c.steps));
    EXPECT_TRUE(editor->wait_line(c.seen)) << "the editor saw:\n" << editor->transcript();
    EXPECT_EQ(input_->modifier_state(), 0u) << "a key was left down";
  }
}

// A layout without Latin letters: the keys at the positions of c and v, which toolkits take for
// Control+c and Control+v there.
TEST_F(InputSimulatorTest, OnALayoutWithoutLatinLettersSendsTheKeysAtTheirPositions) {
  ASSERT_EQ(std::system("setxkbmap -layout ru"), 0);
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  ASSERT_TRUE(iterate_until([&] { return XKeysymToKeycode(display, XK_c) == 0; })) << "the layout did not change";
  auto editor = front_editor({});
  send({{Key::Primary, Direction::Press}, {Key::LetterC, Direction::Click}, {Key::LetterV, Direction::Click},
        {Key::Primary, Direction::Release}});
  EXPECT_TRUE(editor->wait_line("key C Cyrillic_es")) << "the editor saw:\n" << editor->transcript();
  EXPECT_TRUE(editor->wait_line("key C Cyrillic_em")) << "the editor saw:\n" << editor->transcript();
  EXPECT_EQ(std::system("setxkbmap -layout us"), 0);
}

TEST_F(InputSimulatorTest, ReportsHeldModifiersAndReleasesItsKeysWhenDestroyed) {
  EXPECT_EQ(input_->modifier_state(), 0u);
  send({{Key::Primary, Direction::Press}, {Key::Shift, Direction::Press}, {Key::Alt, Direction::Press}});
  EXPECT_EQ(input_->modifier_state(), modifiers::kControl | modifiers::kShift | modifiers::kAlt);
  send({{Key::Alt, Direction::Release}, {Key::Super, Direction::Press}});
  EXPECT_EQ(input_->modifier_state(), modifiers::kControl | modifiers::kShift | modifiers::kSuper);

  input_.reset();
  auto fresh = make_input_simulator();
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)->modifier_state(), 0u) << "keys left down are released with the simulator";
}

TEST_F(InputSimulatorTest, PointerPositionIsTopLeftInLogicalUnits) {
  OtherClient other;
  XWarpPointer(other.display(), None, other.root(), 0, 0, 0, 0, 300, 200);
  XSync(other.display(), False);
  auto position = input_->pointer_position();
  ASSERT_TRUE(position);
  double scale = gdk_window_get_scale_factor(gdk_get_default_root_window());
  EXPECT_DOUBLE_EQ(position->x, 300 / scale);
  EXPECT_DOUBLE_EQ(position->y, 200 / scale);
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
