#include <atomic>

#include "fixtures/gtk_test_support.hpp"

namespace parlune::shell::gtk::testing {
namespace {

TEST(Permissions, TrustedOnAnX11DisplayWithXTest) {
  ensure_gtk();
  auto permissions = make_permissions();
  ASSERT_TRUE(permissions);
  EXPECT_TRUE((*permissions)->accessibility_trusted());
  EXPECT_TRUE((*permissions)->request_accessibility());
}

// Without an X11 display (as in a Wayland-only session) nothing can post input, and asking changes nothing.
TEST(Permissions, NotTrustedWithoutAnX11Display) {
  FixtureProcess child("permissions", {{"DISPLAY", FixtureProcess::kUnset}, {"GDK_BACKEND", "x11"}});
  EXPECT_EQ(child.wait_exit(), 0);
}

// The answer follows the display: one that is closed posts no input.
TEST(Permissions, NotTrustedOnceTheDisplayIsClosed) {
  FixtureProcess child("permissions-lost", {});
  EXPECT_EQ(child.wait_exit(), 0) << "3: not trusted at first; 1: still trusted after the close";
}

// A worker's question is answered on the main thread, where GDK's connection lives.
TEST(Permissions, AnswersAWorkerThroughTheMainThread) {
  ensure_gtk();
  auto permissions = make_permissions();
  ASSERT_TRUE(permissions);
  std::atomic<int> answer{-1};
  std::thread worker([&] { answer = (*permissions)->accessibility_trusted() ? 1 : 0; });
  while (answer < 0) g_main_context_iteration(nullptr, FALSE);
  worker.join();
  EXPECT_EQ(answer, 1);
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
