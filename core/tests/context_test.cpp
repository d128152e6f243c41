// The context built from the compiled-in configuration.

#include <gtest/gtest.h>

#include "fixtures/test_app.hpp"
#include "support/build_settings.hpp"

namespace parlune {
namespace {

TEST(Context, IdentityAndMainWindow) {
  shell::Context context = generate_context(testing::no_pages());
  EXPECT_EQ(context.identity.product_name, "Parlune");
  EXPECT_EQ(context.identity.executable, "parlune");
  EXPECT_EQ(context.identity.version, "0.4.0");
  EXPECT_EQ(context.identity.identifier, "com.brellwick.parlune");
  EXPECT_EQ(build::app_identifier(), "com.brellwick.parlune");
  const auto& main = context.main_window;
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(main.title, "Parlune");
  EXPECT_EQ(main.size.width, 740);
  EXPECT_EQ(main.size.height, 540);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.centered);
  EXPECT_FALSE(main.resizable);
  EXPECT_TRUE(main.decorations);
  EXPECT_TRUE(main.focusable);
  EXPECT_FALSE(main.always_on_top);
  EXPECT_EQ(context.pages, &testing::no_pages());
}

TEST(Context, ReleaseBuildsNeverUseThePageServer) {
  shell::Context context = generate_context(testing::no_pages());
  EXPECT_EQ(context.dev_url.has_value(), build::development_pages());
  if (context.dev_url) {
    EXPECT_EQ(*context.dev_url, "http://127.0.0.1:1420/");
  }
}

TEST(Context, UpdaterSettings) {
  shell::Context context = generate_context(testing::no_pages());
  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  EXPECT_TRUE(context.updater.endpoints[0].ends_with("/releases/linux/latest.json"));
  EXPECT_TRUE(context.updater.endpoints[0].starts_with("https://") || build::test_build());
  EXPECT_EQ(context.updater.public_key.size(), 152u);
  EXPECT_EQ(context.updater.install_mode, "passive");
}

struct Grant {
  const char* operation;
  bool main, popup, picker;
};

class Permissions : public ::testing::TestWithParam<Grant> {};

TEST_P(Permissions, EachWindowHasItsRow) {
  static const shell::Context context = generate_context(testing::no_pages());
  const auto& g = GetParam();
  EXPECT_EQ(context.permissions.allows(g.operation, "main"), g.main) << g.operation;
  EXPECT_EQ(context.permissions.allows(g.operation, "popup"), g.popup) << g.operation;
  EXPECT_EQ(context.permissions.allows(g.operation, "picker"), g.picker) << g.operation;
}

INSTANTIATE_TEST_SUITE_P(Table, Permissions,
                         ::testing::Values(Grant{"plugin:event|listen", true, true, true},
                                           Grant{"plugin:event|unlisten", true, true, true},
                                           Grant{"plugin:event|emit", true, false, false},
                                           Grant{"plugin:event|emit_to", true, false, false},
                                           Grant{"plugin:app|version", true, false, false},
                                           Grant{"plugin:clipboard|read_text", true, false, false},
                                           Grant{"plugin:accessibility|check", true, false, false},
                                           Grant{"plugin:accessibility|request", true, false, false},
                                           Grant{"plugin:opener|open_url", true, false, false},
                                           Grant{"plugin:window|is_visible", true, false, false},
                                           Grant{"plugin:window|hide", false, true, false},
                                           Grant{"plugin:window|start_dragging", false, true, true}));

TEST(Context, OpenerScope) {
  shell::Context context = generate_context(testing::no_pages());
  EXPECT_EQ(context.opener_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

}  // namespace
}  // namespace parlune
