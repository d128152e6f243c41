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

}  // namespace
}  // namespace parlune::shell::gtk::testing
