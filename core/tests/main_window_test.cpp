// Main-window visibility and the activation policy that follows it.

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/main_window.hpp"
#include "fixtures/test_app.hpp"
#include "parlune/shell/headless.hpp"
#include "parlune/shell/pages.hpp"
#include "startup.hpp"
#include "support/state.hpp"

namespace parlune {
namespace {

using shell::MainWindowListing;

// A fresh application (its main window created hidden, the policy flag at its start value).
// `main_label` other than "main" leaves the application without a main window.
class MainWindowTest : public ::testing::Test {
 protected:
  // The label is changed on the generated context before assembly, so the application is built
  // with whichever main-window label the test asks for; with the default the window named "main"
  // exists and starts hidden.
  void build(std::string main_label = "main") {
    auto context = generate_context(testing::no_pages());
    context.main_window.label = std::move(main_label);
    auto built = testing::assemble_app(backend_, std::move(context));
    ASSERT_TRUE(built) << built.error().message;
    app_.emplace(*built);
  }
  // Every test starts from the default build; WithoutAMainWindow builds a second application over
  // this one.
  void SetUp() override { build(); }

  // Besides counting, each matching record is checked to be a broadcast with the JSON payload
  // "null", so a targeted or payload-carrying emit fails the test even when the count is right.
  int count_emitted(std::string_view event) const {
    int count = 0;
    for (const auto& record : backend_->emitted())
      if (record.event == event) {
        EXPECT_EQ(record.target, std::nullopt) << "sent to every page";
        EXPECT_EQ(record.payload, "null");
        count++;
      }
    return count;
  }

  // Shared between the test and the application it assembles, so the test reads the same window
  // states, listings and emits that the application produced.
  std::shared_ptr<shell::HeadlessBackend> backend_ = std::make_shared<shell::HeadlessBackend>();
  // Optional so the application can be built in SetUp and built again by build with another label.
  std::optional<shell::App> app_;
};

TEST_F(MainWindowTest, FirstShowKeepsTheRegularPolicyFirstHideSwitches) {
  auto shown = show_main_window(*app_);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->label(), "main");
  // An empty listings record shows that the first show asks for no policy switch, because the flag
  // already starts regular.
  EXPECT_TRUE(backend_->listings_set().empty());
  auto main = backend_->window_state("main");
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(main->unminimize_calls, 1);

  hide_main_window(*app_);
  EXPECT_FALSE(backend_->window_state("main")->visible);
  // The first hide asks for Unlisted exactly once and clears the ActivationRegular flag that
  // tracks the current policy.
  EXPECT_EQ(backend_->listings_set(), std::vector{MainWindowListing::Unlisted});
  EXPECT_EQ(count_emitted("main:hidden"), 1);
  EXPECT_FALSE(app_->state<ActivationRegular>().regular);
}

TEST_F(MainWindowTest, EachSwitchIsAskedForOnceWhileWindowOperationsRepeat) {
  hide_main_window(*app_);
  hide_main_window(*app_);
  show_main_window(*app_);
  show_main_window(*app_);
  // Two hides and two shows record only one switch each way: a switch is asked for only when the
  // flag changes, while the window operations and the hidden event happen on every call.
  EXPECT_EQ(backend_->listings_set(), (std::vector{MainWindowListing::Unlisted, MainWindowListing::Listed}));
  EXPECT_EQ(count_emitted("main:hidden"), 2);  // every hide tells the pages
  auto main = backend_->window_state("main");
  EXPECT_EQ(main->show_calls, 2);
  EXPECT_EQ(main->unminimize_calls, 2);
  EXPECT_EQ(main->focus_calls, 2);
}

TEST_F(MainWindowTest, CloseRequestHidesInsteadOfClosing) {
  show_main_window(*app_);
  // The handler is attached by the test; without it the close request would not be turned into a
  // hide.
  app_->window("main")->on_window_event([](const shell::App& app, shell::WindowEvent& event) { on_main_window_event(app, event); });

  backend_->request_close("main");
  EXPECT_FALSE(backend_->window_state("main")->visible);
  EXPECT_EQ(count_emitted("main:hidden"), 1);
  EXPECT_EQ(backend_->listings_set(), std::vector{MainWindowListing::Unlisted});

  // The same window comes back.
  ASSERT_TRUE(show_main_window(*app_));
  EXPECT_TRUE(backend_->window_state("main")->visible);
}

TEST_F(MainWindowTest, OtherWindowEventsAreIgnored) {
  show_main_window(*app_);
  for (auto kind : {shell::WindowEventKind::Focused, shell::WindowEventKind::Unfocused}) {
    shell::WindowEvent event(kind);
    on_main_window_event(*app_, event);
    // Neither focus event prevents a close, and neither hides the window or emits main:hidden.
    EXPECT_FALSE(event.close_prevented());
  }
  EXPECT_TRUE(backend_->window_state("main")->visible);
  EXPECT_EQ(count_emitted("main:hidden"), 0);
}

TEST_F(MainWindowTest, WithoutAMainWindow) {
  // A fresh backend keeps the records of the application built in SetUp out of this test's counts.
  backend_ = std::make_shared<shell::HeadlessBackend>();
  build("elsewhere");

  // With no main window, show returns nothing and asks for no listing change.
  EXPECT_FALSE(show_main_window(*app_));
  EXPECT_TRUE(app_->state<ActivationRegular>().regular);
  EXPECT_TRUE(backend_->listings_set().empty());

  // Hiding still switches the policy, but there is nothing to hide and no event.
  hide_main_window(*app_);
  EXPECT_EQ(backend_->listings_set(), std::vector{MainWindowListing::Unlisted});
  EXPECT_EQ(count_emitted("main:hidden"), 0);

  // The flag is set by hand to prove that a failed show leaves it untouched rather than resetting
  // it to regular.
  app_->state<ActivationRegular>().regular = false;
  EXPECT_FALSE(show_main_window(*app_));
  EXPECT_FALSE(app_->state<ActivationRegular>().regular) << "a missing window leaves the flag as it was";
}

TEST_F(MainWindowTest, WorksFromAnotherThread) {
  // The main thread keeps serving the queue while the worker waits for its queries.
  auto from_worker = [this](auto operation) {
    std::atomic<bool> done = false;
    std::thread worker([&] {
      operation();
      done = true;
    });
    while (!done) backend_->pump();
    worker.join();
    backend_->pump();
  };
  from_worker([this] { show_main_window(*app_); });
  EXPECT_TRUE(backend_->window_state("main")->visible);

  from_worker([this] { hide_main_window(*app_); });
  EXPECT_FALSE(backend_->window_state("main")->visible);
  EXPECT_EQ(backend_->listings_set(), std::vector{MainWindowListing::Unlisted});
}

}  // namespace
}  // namespace parlune
