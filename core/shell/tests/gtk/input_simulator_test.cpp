#include <X11/keysym.h>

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
    EXPECT_TRUE(iterate_until([&] {
      auto front = front_app().front_window();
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
