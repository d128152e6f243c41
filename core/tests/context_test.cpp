// The context built from the compiled-in configuration.

#include <gtest/gtest.h>

#include "fixtures/test_app.hpp"
#include <map>
#include <sstream>

#include "app/sign_in.hpp"
#include "support/build_settings.hpp"

namespace parlune {
namespace {

// The identity must match the compiled-in configuration, and build::app_identifier() must agree
// with it. The main window starts hidden, centred, decorated and focusable, at a fixed 740x540.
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
  // Compares addresses, not contents: the context must point at the very pages object it was
  // given.
  EXPECT_EQ(context.pages, &testing::no_pages());
}

// dev_url is present exactly when build::development_pages() is true, so a release build must
// leave it empty. The local address is checked only when it is present.
TEST(Context, ReleaseBuildsNeverUseThePageServer) {
  shell::Context context = generate_context(testing::no_pages());
  EXPECT_EQ(context.dev_url.has_value(), build::development_pages());
  if (context.dev_url) {
    EXPECT_EQ(*context.dev_url, "http://127.0.0.1:1420/");
  }
}

// There must be exactly one endpoint. The https requirement is waived only when
// build::test_build() is true, and the public key must be exactly 152 characters long.
TEST(Context, UpdaterSettings) {
  shell::Context context = generate_context(testing::no_pages());
  ASSERT_EQ(context.updater.endpoints.size(), 1u);
  EXPECT_TRUE(context.updater.endpoints[0].ends_with("/releases/linux/latest.json"));
  EXPECT_TRUE(context.updater.endpoints[0].starts_with("https://") || build::test_build());
  EXPECT_EQ(context.updater.public_key.size(), 152u);
  EXPECT_EQ(context.updater.install_mode, "passive");
}

// One row of the permission table: an operation, and whether each of the windows labelled main,
// popup and picker may call it.
struct Grant {
  const char* operation;
  bool main, popup, picker;
};

class Permissions : public ::testing::TestWithParam<Grant> {};

TEST_P(Permissions, EachWindowHasItsRow) {
  // Static, so the context is generated once and shared by every row of the table.
  static const shell::Context context = generate_context(testing::no_pages());
  const auto& g = GetParam();
  // Each failure is labelled with its operation, so a wrong row can be found in the table.
  EXPECT_EQ(context.permissions.allows(g.operation, "main"), g.main) << g.operation;
  EXPECT_EQ(context.permissions.allows(g.operation, "popup"), g.popup) << g.operation;
  EXPECT_EQ(context.permissions.allows(g.operation, "picker"), g.picker) << g.operation;
}

// Listening is allowed to all three windows, and hiding a window only to the popup. Dragging is
// allowed to the popup and the picker but not to main. Every other operation is allowed to main
// alone.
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
                                           Grant{"plugin:credentials|get_client_token", true, false, false},
                                           Grant{"plugin:credentials|set_client_token", true, false, false},
                                           Grant{"plugin:credentials|delete_client_token", true, false, false},
                                           Grant{"plugin:sign_in|publishable_key", true, false, false},
                                           Grant{"plugin:window|start_dragging", false, true, true}));

// The main window's sign-in key must be the one sign_in_publishable_key() returns.
TEST(Context, TheMainPageGetsTheSignInKey) {
  shell::Context context = generate_context(testing::no_pages());
  EXPECT_EQ(context.sign_in_publishable_key, sign_in_publishable_key());
}

// A policy's directives by name, each with its sources.
std::map<std::string, std::vector<std::string>> directives(const std::string& policy) {
  // Splits on ';'. The first word of each part is the directive name and the rest are its sources,
  // so "default-src 'none'; script-src 'self' x" gives {"default-src": ["'none'"], "script-src":
  // ["'self'", "x"]}. A repeated name appends to one entry, and a blank part adds an entry under
  // the empty name.
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream parts(policy);
  for (std::string part; std::getline(parts, part, ';');) {
    std::istringstream words(part);
    std::string name;
    words >> name;
    auto& sources = out[name];
    for (std::string word; words >> word;) sources.push_back(word);
  }
  return out;
}

// The test asks policy[kind] with operator[], so a directive missing from a policy reads as an
// empty list and fails the comparison instead of passing.
TEST(Context, EveryPageLoadsOnlyItsOwnFilesAndTheMainPageTalksToTheSignInService) {
  shell::Context context = generate_context(testing::no_pages());
  const std::string service = sign_in_origin();
  const std::vector<std::string> own = {"'self'"};
  const std::vector<std::string> own_and_service = {"'self'", service};
  for (const char* label : {"popup", "picker", "a window made later"}) {
    // The label "a window made later" is in no table, so it checks the policy given to any window
    // not named in it.
    auto policy = directives(context.page_policies.for_window(label));
    EXPECT_EQ(policy["default-src"], std::vector<std::string>{"'none'"}) << label;
    for (const char* kind : {"script-src", "style-src", "img-src", "connect-src"})
      EXPECT_EQ(policy[kind], own) << label << " " << kind;
    EXPECT_EQ(policy["frame-src"], std::vector<std::string>{"'none'"}) << label;
    EXPECT_EQ(policy["base-uri"], std::vector<std::string>{"'none'"}) << label;
  }
  auto main = directives(context.page_policies.for_window("main"));
  EXPECT_EQ(main["default-src"], std::vector<std::string>{"'none'"});
  EXPECT_EQ(main["script-src"], own_and_service);
  EXPECT_EQ(main["connect-src"], own_and_service);
  EXPECT_EQ(main["frame-src"], std::vector<std::string>{service});
  EXPECT_EQ(main["style-src"], own);
  EXPECT_EQ(main["img-src"], own);
  EXPECT_TRUE(service.starts_with("https://")) << service;
}

// The scope must list exactly these four patterns, in this order.
TEST(Context, OpenerScope) {
  shell::Context context = generate_context(testing::no_pages());
  EXPECT_EQ(context.opener_scope, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
}

}  // namespace
}  // namespace parlune
