#include <sys/wait.h>

#include "fixtures/gtk_test_support.hpp"

namespace parlune::shell::gtk::testing {
namespace {

// A process identifier that no process holds any more.
pid_t finished_pid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

class FrontAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_gtk(); }
  static std::optional<std::int32_t> front() { return front_app().frontmost_pid(); }
};

TEST_F(FrontAppTest, FindsTheFrontApplicationAndActivatesAnother) {
  FixtureProcess first("editor", {{"PARLUNE_FIXTURE_TITLE", "first"}});
  ASSERT_TRUE(first.wait_ready());
  ASSERT_TRUE(iterate_until([&] { return front() == first.pid(); }));
  FixtureProcess second("editor", {{"PARLUNE_FIXTURE_TITLE", "second"}});
  ASSERT_TRUE(second.wait_ready());
  ASSERT_TRUE(iterate_until([&] { return front() == second.pid(); }));

  ASSERT_TRUE(front_app().activate(first.pid()));
  EXPECT_TRUE(iterate_until([&] { return front() == first.pid(); })) << "front: " << front().value_or(-1);
  ASSERT_TRUE(front_app().activate(second.pid()));
  EXPECT_TRUE(iterate_until([&] { return front() == second.pid(); }));
}

TEST_F(FrontAppTest, KnowsWhichProcessesRun) {
  EXPECT_TRUE(front_app().is_running(getpid()));
  EXPECT_TRUE(front_app().is_running(1));
  pid_t gone = finished_pid();
  EXPECT_FALSE(front_app().is_running(gone));
  EXPECT_FALSE(front_app().is_running(0)) << "0 names a process group, not a process";
  EXPECT_FALSE(front_app().is_running(-1));

  auto activated = front_app().activate(gone);
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error().message, fmt::format("no process {} runs", gone));
}

TEST_F(FrontAppTest, AProcessWithoutWindowsCannotBeActivated) {
  auto activated = front_app().activate(1);
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error().message, "process 1 has no window to activate");
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
