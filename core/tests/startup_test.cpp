// Start-up: the managed state in its starting state, the facilities, and the identifier counters.

#include <algorithm>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/launch_options.hpp"
#include "app/main_window.hpp"
#include "app/update.hpp"
#include "fixtures/test_app.hpp"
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
  EXPECT_TRUE(t.app->facility<shell::UpdaterSettings>());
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

// Each application's counters start at zero; concurrent takers never share an identifier.
TEST(Identifiers, StartAtZeroAndAreUniqueAcrossThreads) {
  testing::TestApp t;
  ASSERT_TRUE(t.app);
  for (IdCounter* counter : {static_cast<IdCounter*>(&t.app->state<RequestIds>()),
                             static_cast<IdCounter*>(&t.app->state<RefreshIds>())}) {
    EXPECT_EQ(counter->take(), 0u);
    EXPECT_EQ(counter->take(), 1u);

    constexpr int kThreads = 8, kEach = 1000;
    std::vector<std::vector<std::uint64_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        for (int n = 0; n < kEach; ++n) taken[i].push_back(counter->take());
      });
    for (auto& thread : threads) thread.join();
    std::set<std::uint64_t> all;
    for (const auto& ids : taken) all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(*all.begin(), 2u);
    EXPECT_EQ(*all.rbegin(), std::uint64_t(kThreads * kEach + 1));
  }
}

}  // namespace
}  // namespace parlune
