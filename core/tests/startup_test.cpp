// Start-up: the managed state in its starting state, the facilities, a second start, and the identifier
// counters.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/launch_options.hpp"
#include "app/main_window.hpp"
#include "app/update_offer.hpp"
#include "fixtures/test_app.hpp"
#include "parlune/shell/headless.hpp"
#include "rephrase/auth.hpp"
#include "rephrase/chords.hpp"
#include "rephrase/focus.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/quick_shortcut.hpp"
#include "rephrase/request.hpp"
#include "rephrase/tutorial.hpp"

namespace parlune {
namespace {

TEST(StartUp, EveryManagedObjectStartsEmpty) {
  testing::TestApp t;
  ASSERT_TRUE(t.app);
  const shell::App& app = *t.app;
  EXPECT_FALSE(app.state<LaunchState>().get().mock_backend);
  EXPECT_EQ(app.state<PreviousApp>().get(), std::nullopt);
  EXPECT_FALSE(app.state<CurrentRequest>().get().has_value());
  EXPECT_FALSE(app.state<PendingPick>().get().has_value());
  EXPECT_FALSE(app.state<Tutorial>().get().has_value());
  EXPECT_FALSE(app.state<QuickRegistered>().registered.load());
  EXPECT_FALSE(app.state<CurrentGenerationTask>().with([](auto& task) { return task.has_value(); }));
  EXPECT_FALSE(app.state<ShortcutRegistered>().get());
  EXPECT_EQ(app.state<AuthToken>().get(), std::nullopt);
  EXPECT_TRUE(app.state<PendingRefreshes>().with([](auto& waiting) { return waiting.empty(); }));
  EXPECT_EQ(app.state<UpdateState>().version.get(), std::nullopt);
  EXPECT_EQ(app.state<RequestIds>().next.load(), 0u);
  EXPECT_EQ(app.state<RefreshIds>().next.load(), 0u);
  EXPECT_TRUE(app.state<ActivationRegular>().regular.load());
  EXPECT_FALSE(app.state<UpdateState>().installing.load());
}

TEST(StartUp, RegistersTheSixFacilities) {
  testing::TestApp t;
  ASSERT_TRUE(t.app);
  EXPECT_TRUE(t.app->facility<shell::Clipboard>());
  EXPECT_TRUE(t.app->facility<shell::Opener>());
  EXPECT_TRUE(t.app->facility<shell::SelfRelaunch>());
  EXPECT_TRUE(t.app->facility<shell::Permissions>());
  EXPECT_TRUE(t.app->facility<shell::LoginItem>());
  EXPECT_TRUE(t.app->facility<shell::GlobalShortcut>());
}

TEST(StartUp, TheMainWindowExistsHiddenAndCentred) {
  testing::TestApp t;
  ASSERT_TRUE(t.app);
  auto main = t.backend->window_state("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->options.centered);
  EXPECT_FALSE(main->options.resizable);
  EXPECT_EQ(main->options.size.width, 740);
  EXPECT_EQ(main->options.size.height, 540);
  EXPECT_EQ(main->options.page, "index.html");
}

// A second start of Parlune hands over to the instance that runs, which brings its main window forward.
TEST(SecondStart, HandsOverWhenAnotherInstanceRuns) {
  auto backend = std::make_shared<shell::HeadlessBackend>();
  backend->with_system([](auto& system) { system.instance_running = true; });
  shell::Builder builder(backend);
  assemble(builder);
  auto claim = builder.claim_instance(generate_context(testing::no_pages()));
  ASSERT_TRUE(claim) << claim.error().message;
  EXPECT_EQ(*claim, shell::InstanceClaim::HandedOver);
  EXPECT_EQ(backend->with_system([](auto& system) { return system.handed_over; }),
            std::vector<std::string>{"com.brellwick.parlune"});
}

TEST(SecondStart, ShowsTheRunningInstancesMainWindow) {
  auto backend = std::make_shared<shell::HeadlessBackend>();
  shell::Builder builder(backend);
  assemble(builder);
  shell::Context context = generate_context(testing::no_pages());
  auto claim = builder.claim_instance(context);
  ASSERT_TRUE(claim) << claim.error().message;
  ASSERT_EQ(*claim, shell::InstanceClaim::Claimed);
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app) << app.error().message;
  hide_main_window(*app);
  backend->pump();
  ASSERT_FALSE(backend->window_state("main")->visible);

  backend->start_second_instance();
  backend->pump();
  auto main = backend->window_state("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(backend->listings_set().back(), shell::MainWindowListing::Listed);
  EXPECT_TRUE(app->state<ActivationRegular>().regular.load());
}

// Identifiers are counted per application and per kind, so no test's count leaks into another's.
TEST(Identifiers, EachApplicationCountsEachKindFromZero) {
  testing::TestApp first;
  testing::TestApp second;
  ASSERT_TRUE(first.app && second.app);
  EXPECT_EQ(first.app->state<RequestIds>().take(), 0u);
  EXPECT_EQ(first.app->state<RequestIds>().take(), 1u);
  EXPECT_EQ(first.app->state<RefreshIds>().take(), 0u);
  EXPECT_EQ(second.app->state<RequestIds>().take(), 0u);
}

}  // namespace
}  // namespace parlune
