// Starting Parlune while it runs: the second start hands over to the running one, which brings its
// main window forward, and ends; the desktop keeps one tray item. A run that was killed leaves nothing
// behind that stops the next start.

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>

#include "app_session.hpp"

namespace parlune::e2e {
namespace {

class SecondStart : public ::testing::Test {
 protected:
  void SetUp() override {
    // Onboarded and signed in: the first start comes up in the tray alone, its main window hidden.
    auto started = AppSession::start({.warm_up = false});
    ASSERT_TRUE(started) << started.error();
    session = std::move(*started);
  }

  std::unique_ptr<AppSession> session;
};

TEST_F(SecondStart, HandsOverToTheRunningInstanceWhichShowsItsMainWindow) {
  Trace& trace = session->trace();
  const std::size_t from = trace.mark();
  auto status = session->start_second();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0) << session->second_start_logs();
  EXPECT_TRUE(trace.wait_for("the hand-over", kind_of("second-start", "*"), from)) << trace.tail();
  EXPECT_TRUE(trace.wait_for("the main window shown", kind_of("shown", "main"), from)) << trace.tail();
  EXPECT_TRUE(session->wait_shown(kMain)) << "no 740x540 main window on the screen";
  auto shot = screenshot(PARLUNE_E2E_SCREENSHOTS, "second-start");
  EXPECT_TRUE(shot) << shot.error();
  // The second start built nothing: no setup, so no tray item, chord grab or window of its own.
  EXPECT_EQ(read_file(session->home() / "second-start" / "trace.log").find(" started "), std::string::npos)
      << session->second_start_logs();
  EXPECT_EQ(session->watcher().registrations(), 1);
  EXPECT_EQ(session->app().wait_exit(milliseconds(0)), std::nullopt) << "the running instance ended";
}

TEST_F(SecondStart, AStartAfterTheRunningInstanceWasKilledRunsOnItsOwn) {
  ASSERT_EQ(::kill(session->app_pid(), SIGKILL), 0);
  ASSERT_TRUE(session->app().wait_exit());
  auto again = session->start_again();
  ASSERT_TRUE(again) << again.error();
}

}  // namespace
}  // namespace parlune::e2e
