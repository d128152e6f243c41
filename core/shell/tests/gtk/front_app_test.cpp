#include <future>

#include "fixtures/gtk_test_support.hpp"

namespace parlune::shell::gtk::testing {
namespace {

// A bare Xlib top level, as a program that never sets _NET_WM_PID makes it, on a connection of its own.
class BareWindow {
 public:
  BareWindow() {
    window_ = XCreateSimpleWindow(client_.display(), client_.root(), 100, 100, 300, 200, 0, 0, 0xffffff);
    XStoreName(client_.display(), window_, "bare window");
    XMapWindow(client_.display(), window_);
    XSync(client_.display(), False);
  }
  ~BareWindow() { destroy(); }
  void destroy() {
    if (window_ == None) return;
    XDestroyWindow(client_.display(), window_);
    XSync(client_.display(), False);
    window_ = None;
  }
  std::uint64_t id() const { return window_; }

 private:
  OtherClient client_;
  ::Window window_ = None;
};

class FrontAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    auto made = make_front_app();
    ASSERT_TRUE(made) << made.error().message;
    front_app_ = std::move(*made);
  }
  FrontApp& front_app() { return *front_app_; }
  std::optional<FrontWindow> front() { return front_app().front_window(); }
  std::optional<std::int32_t> front_pid() {
    auto window = front();
    return window ? window->pid : std::nullopt;
  }
  std::unique_ptr<FixtureProcess> front_editor(std::map<std::string, std::string> env = {}) {
    auto editor = std::make_unique<FixtureProcess>("editor", std::move(env));
    EXPECT_TRUE(editor->wait_ready());
    EXPECT_TRUE(iterate_until([&] { return front_pid() == editor->pid(); })) << "the editor never came to the front";
    return editor;
  }

  std::unique_ptr<FrontApp> front_app_;
};

// Made at start, it connects to the display only once a request needs it, and only once.
TEST_F(FrontAppTest, ConnectsAtItsFirstRequest) {
  OtherClient counter;
  const int before = counter.clients_on_display();
  ASSERT_GT(before, 0);
  auto made = make_front_app();
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(counter.clients_on_display(), before);
  (void)(*made)->front_window();
  EXPECT_EQ(counter.clients_on_display(), before + 1);
  (void)(*made)->front_window();
  EXPECT_EQ(counter.clients_on_display(), before + 1);
}

TEST_F(FrontAppTest, FindsTheFrontWindowAndActivatesAnother) {
  auto first = front_editor({{"PARLUNE_FIXTURE_TITLE", "first"}});
  auto first_window = front();
  ASSERT_TRUE(first_window);
  auto second = front_editor({{"PARLUNE_FIXTURE_TITLE", "second"}});
  auto second_window = front();
  ASSERT_TRUE(second_window);
  EXPECT_NE(first_window->id, second_window->id);

  ASSERT_TRUE(front_app().activate(*first_window));
  EXPECT_TRUE(iterate_until([&] { return front() == first_window; })) << "front: " << front_pid().value_or(-1);
  ASSERT_TRUE(front_app().activate(*second_window));
  EXPECT_TRUE(iterate_until([&] { return front() == second_window; }));
}

// The listener hears, from the main loop, of the window manager's activations; an empty one hears
// nothing more.
TEST_F(FrontAppTest, TellsItsListenerWhenAnotherWindowComesToTheFront) {
  auto first = front_editor({{"PARLUNE_FIXTURE_TITLE", "first"}});
  auto first_window = front();
  ASSERT_TRUE(first_window);
  auto second = front_editor({{"PARLUNE_FIXTURE_TITLE", "second"}});
  int changes = 0;
  front_app().on_front_change([&] { ++changes; });
  ASSERT_TRUE(front_app().activate(*first_window));
  EXPECT_TRUE(iterate_until([&] { return changes > 0 && front() == first_window; })) << changes << " changes heard";
  front_app().on_front_change({});
}

// A window without _NET_WM_PID is still known by itself, can be brought back, and once closed is gone.
TEST_F(FrontAppTest, AWindowWithoutItsProcessIsFoundAndActivatedByItself) {
  auto bare = std::make_unique<BareWindow>();
  ASSERT_TRUE(iterate_until([&] { return front() && front()->id == bare->id(); })) << "the bare window never came to the front";
  auto recorded = front();
  EXPECT_EQ(recorded->pid, std::nullopt);
  EXPECT_EQ(recorded->copy, CopyStyle::ControlKeys);

  auto editor = front_editor();
  ASSERT_TRUE(front_app().activate(*recorded));
  EXPECT_TRUE(iterate_until([&] { return front() == recorded; })) << "front: " << front_pid().value_or(-1);

  bare->destroy();
  auto activated = front_app().activate(*recorded);
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error().message, "the window is gone");
  EXPECT_FALSE(front_app().activate(FrontWindow{}));
}

// How an application copies is told by its WM_CLASS, whatever its case.
TEST_F(FrontAppTest, TellsHowAnApplicationCopiesByItsWindowClass) {
  const std::pair<const char*, CopyStyle> cases[] = {
      {"xterm", CopyStyle::SelectionOnly},     {"URxvt", CopyStyle::SelectionOnly},
      {"emacs", CopyStyle::SelectionOnly},     {"gvim", CopyStyle::SelectionOnly},
      {"Alacritty", CopyStyle::TerminalKeys},  {"sakura", CopyStyle::TerminalKeys},
      {"kitty", CopyStyle::TerminalKeys},      {"gedit", CopyStyle::ControlKeys},
  };
  for (auto [wm_class, copy] : cases) {
    auto editor = front_editor({{"PARLUNE_FIXTURE_WMCLASS", wm_class}});
    auto window = front();
    ASSERT_TRUE(window) << wm_class;
    EXPECT_EQ(window->copy, copy) << wm_class;
    EXPECT_EQ(window->pid, editor->pid());
  }
}

// The capture and the paste ask from the run-time while the main loop does not run: the answers come
// all the same, and are those the main thread gets.
TEST_F(FrontAppTest, AnswersOnAnotherThreadWhileTheMainLoopWaits) {
  auto editor = front_editor({{"PARLUNE_FIXTURE_TEXT", "selected"}});
  auto window = front();
  ASSERT_TRUE(window);
  ASSERT_TRUE(iterate_until([&] { return front_app().owns_primary(*window); }));
  auto elsewhere = std::async(std::launch::async, [&] {
    return std::pair(front_app().front_window(), front_app().owns_primary(*window));
  });
  ASSERT_EQ(elsewhere.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "no answer off the main thread";
  auto [seen, owns] = elsewhere.get();
  EXPECT_EQ(seen, window);
  EXPECT_TRUE(owns);
}

// The editor's selection is owned by a hidden window of its own, not by the window in front; once
// another program or this one takes the primary selection, the editor no longer owns it.
TEST_F(FrontAppTest, KnowsWhetherTheFrontWindowsProgramOwnsThePrimarySelection) {
  auto editor = front_editor({{"PARLUNE_FIXTURE_TEXT", "selected"}});
  auto window = front();
  ASSERT_TRUE(window);
  EXPECT_TRUE(iterate_until([&] { return front_app().owns_primary(*window); })) << "the editor's selection";

  FILE* xclip = popen("printf 'elsewhere' | xclip -quiet -selection primary >/dev/null 2>&1", "r");
  ASSERT_NE(xclip, nullptr);
  EXPECT_TRUE(iterate_until([&] { return !front_app().owns_primary(*window); })) << "another program's selection";
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard);
  ASSERT_TRUE((*clipboard)->write_primary("ours"));
  EXPECT_FALSE(front_app().owns_primary(*window)) << "our own selection";
  pclose(xclip);
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
