/*
 * Tests for the /proc readers in two kinds. The parsers get hand-written smaps_rollup and stat
 * text, and each case pairs an input with the figure it must give or with a refusal. The live
 * tests start real children: a forked child that keeps the processor busy, and a shell with a
 * sleeping grandchild in a process group of its own. They poll the running tree until the kernel
 * shows what they wait for, then kill and reap the children so that none outlives the test.
 */
#include "memory.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

// posix_spawn takes the environment explicitly, and passing the test's own lets the shell find
// `sleep` on its PATH.
extern char** environ;

namespace parlune::e2e {
namespace {

using namespace std::string_view_literals;

TEST(ParsePss, ReadsTheTotalAndRefusesWhatIsNotOne) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> kb;
  };
  // A value means the parse must succeed with that figure; nullopt means it must fail with a
  // non-empty message. A line without the " kB" unit, a word for the number, or empty text is
  // refused, while a last line with no newline still counts.
  const Case cases[] = {
      {"55d0-7ffe ---p 00000000 00:00 0 [rollup]\nRss: 9000 kB\nPss: 4321 kB\nPss_Anon: 1200 kB\n", 4321},
      // The breakdown lines share the prefix and must not be taken for the total.
      {"Pss_Anon: 1200 kB\nPss_File: 17 kB\nPss:       88 kB\n", 88},
      {"Pss: 7 kB", 7},
      {"Rss: 9000 kB\nPss_Anon: 1200 kB\n", std::nullopt},
      {"Pss: lots kB\n", std::nullopt},
      {"Pss: 12\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto kb = parse_pss_kb(c.text);
    if (c.kb) {
      ASSERT_TRUE(kb) << c.text << ": " << kb.error().message;
      EXPECT_EQ(*kb, *c.kb) << c.text;
    } else {
      ASSERT_FALSE(kb) << c.text;
      EXPECT_FALSE(kb.error().message.empty());
    }
  }
}

// The field is matched by its whole name, and a missing field's error names the field it looked
// for.
TEST(ParseRollup, ReadsTheNamedFieldOnly) {
  constexpr std::string_view rollup =
      "Rss: 9000 kB\nPss: 4321 kB\nPss_Dirty: 3000 kB\nPrivate_Clean: 40 kB\nPrivate_Dirty: 2900 kB\n";
  EXPECT_EQ(parse_rollup_kb(rollup, "Private_Dirty").value_or(0), 2900u);
  EXPECT_EQ(parse_rollup_kb(rollup, "Pss").value_or(0), 4321u);
  const auto missing = parse_rollup_kb("Pss: 7 kB\n", "Private_Dirty");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no Private_Dirty line in smaps_rollup");
}

TEST(ParseParentPid, SkipsNamesWithSpacesAndParentheses) {
  struct Case {
    std::string_view line;
    std::optional<pid_t> parent;
  };
  // The parent comes after the state that follows the last ')', because the command name may
  // itself hold spaces and parentheses. In "77 (a) b) (c) R 42" the last ')' is before " R", so
  // the parent is 42. Input with no parentheses, no parent field, or a non-numeric parent is
  // refused.
  const Case cases[] = {
      {"1234 (bash) S 1 1234 1234 34816 0 4194560\n", 1},
      {"5 (sleep 30) S 9 5 5 0 -1\n", 9},
      {"77 (a) b) (c) R 42 77 77 0\n", 42},
      {"77 (WebKitWebProces) S 4096", 4096},
      {"77 bash S 1 2 3", std::nullopt},
      {"77 (bash)", std::nullopt},
      {"77 (bash) S", std::nullopt},
      {"77 (bash) S x1 2", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parent = parse_parent_pid(c.line);
    if (c.parent) {
      ASSERT_TRUE(parent) << c.line << ": " << parent.error().message;
      EXPECT_EQ(*parent, *c.parent) << c.line;
    } else {
      EXPECT_FALSE(parent) << c.line;
    }
  }
}

TEST(ParseCpuTicks, AddsUserAndSystemTime) {
  struct Case {
    std::string_view line;
    std::optional<std::uint64_t> ticks;
  };
  // Fields 14 and 15 of stat(5) are utime and stime; 16 and 17 (the children's) are not counted.
  const Case cases[] = {
      {"42 (parlune) S 1 42 42 0 -1 4194560 900 0 0 0 250 31 7 3 20 0 5 0 100 1000 200\n", 281},
      {"42 (Web Content (x)) R 1 42 42 0 -1 0 0 0 0 0 1 2 0 0\n", 3},
      {"42 (parlune) S 1 42 42 0 -1 4194560 900 0 0 0 250\n", std::nullopt},
      {"42 (parlune) S 1 42 42 0 -1 4194560 900 0 0 0 many 31\n", std::nullopt},
      {"42 parlune S 1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto ticks = parse_cpu_ticks(c.line);
    if (c.ticks) {
      ASSERT_TRUE(ticks) << c.line << ": " << ticks.error().message;
      EXPECT_EQ(*ticks, *c.ticks) << c.line;
    } else {
      EXPECT_FALSE(ticks) << c.line;
    }
  }
}

TEST(TreeCpu, CountsTheTimeAChildSpent) {
  // The child spins until std::clock reports 0.2 s of its own processor time, then pauses so that
  // it stays alive and its ticks remain readable as a live process.
  constexpr double kBusySeconds = 0.2;
  const pid_t pid = fork();
  if (pid == 0) {
    while (double(std::clock()) / CLOCKS_PER_SEC < kBusySeconds) {
    }
    pause();
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  // One tick of slack under the expected figure: at 100 ticks a second, 0.2 × 100 = 20, so the
  // floor is 19.
  const auto at_least = std::uint64_t(kBusySeconds * double(sysconf(_SC_CLK_TCK))) - 1;
  std::uint64_t ticks = 0;
  // Up to 2000 polls 10 ms apart, about 20 s, stopping as soon as the reading reaches the floor.
  for (int attempt = 0; attempt < 2000 && ticks < at_least; ++attempt) {
    auto read = tree_cpu_ticks(pid);
    ASSERT_TRUE(read) << read.error().message;
    ticks = *read;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_GE(ticks, at_least);
  // A second's worth would be the parent's time, or fields read in the wrong place.
  EXPECT_LT(ticks, std::uint64_t(sysconf(_SC_CLK_TCK)));
  // Once the child is reaped its pid has no /proc entry, so reading it must fail.
  EXPECT_FALSE(tree_cpu_ticks(pid));
}

TEST(ProcessNames, AreTheExecutablesFileName) {
  // The sv suffix keeps the embedded NULs inside the view's length; without it the literal would
  // end at its first NUL. Only the basename of the first argument is kept.
  EXPECT_EQ(name_from_cmdline("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess\0" "7\0" "12\0"sv),
            "WebKitWebProcess");
  EXPECT_EQ(name_from_cmdline("sleep\0" "30\0"sv), "sleep");
  EXPECT_EQ(name_from_cmdline(""sv), "");
  EXPECT_EQ(describe_tree({{1, "parlune", 0}, {2, "WebKitWebProcess", 0}, {3, "WebKitNetworkProcess", 0},
                           {4, "WebKitWebProcess", 0}}),
            "parlune, WebKitWebProcess x2, WebKitNetworkProcess");
}

// A shell that starts a sleeping grandchild, in a process group of its own so that both are ended at once.
class ChildTree {
 public:
  // POSIX_SPAWN_SETPGROUP with group 0 makes the shell lead a new group whose id is its pid, so
  // kill(-pid_) reaches both sh and the sleep it started. The script's `wait` keeps sh alive as
  // sleep's parent, which gives three levels. If the spawn fails, pid_ is left at 0, which the
  // test asserts against and the destructor skips.
  ChildTree() {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char sh[] = "/bin/sh", dash_c[] = "-c", script[] = "sleep 60 & wait";
    char* argv[] = {sh, dash_c, script, nullptr};
    if (posix_spawn(&pid_, "/bin/sh", nullptr, &attributes, argv, environ) != 0) pid_ = 0;
    posix_spawnattr_destroy(&attributes);
  }
  ~ChildTree() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

// The tree once it holds a process of each name: a forked child goes by its parent's name until it
// has run its own program, so a count alone can be reached before the names are the children's.
std::vector<ProcessMemory> tree_once_it_holds(pid_t root, const std::vector<std::string_view>& names) {
  const auto holds_all = [&](const std::vector<ProcessMemory>& tree) {
    return std::ranges::all_of(names, [&](std::string_view name) {
      return std::ranges::any_of(tree, [&](const auto& process) { return process.name == name; });
    });
  };
  std::vector<ProcessMemory> tree;
  // Up to 200 reads 10 ms apart. A failed read keeps the previous tree, and the last tree is
  // returned even if some name never appeared, so the assertions report what was missing.
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (auto found = process_tree_memory(root)) tree = std::move(*found);
    if (holds_all(tree)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return tree;
}

TEST(TreeMemory, CoversTheProcessItsChildrenAndTheirChildren) {
  ChildTree child;
  ASSERT_GT(child.pid(), 0);

  // Rooted at the test process itself, so the tree holds this process, sh and sleep: at least
  // three entries.
  const auto tree = tree_once_it_holds(getpid(), {"sh", "sleep"});
  ASSERT_GE(tree.size(), 3u);
  EXPECT_EQ(tree.front().pid, getpid());
  EXPECT_EQ(tree.front().name, "parlune_memory_tests");
  const auto named = [&](std::string_view name) {
    return std::find_if(tree.begin(), tree.end(), [&](const auto& process) { return process.name == name; });
  };
  ASSERT_NE(named("sh"), tree.end());
  ASSERT_NE(named("sleep"), tree.end());
  EXPECT_EQ(named("sh")->pid, child.pid());
  for (const auto& process : tree) EXPECT_GT(process.pss_kb, 0u) << process.name;
  // Every process has written its own stack at least.
  for (const auto& process : tree) EXPECT_GT(process.private_dirty_kb, 0u) << process.name;
  // A private dirty page is mapped by one process alone and so counts whole in its PSS; the sum of
  // private dirty memory therefore cannot exceed the sum of PSS.
  EXPECT_LE(total_private_dirty_kb(tree), total_pss_kb(tree));

  const auto own = process_pss_kb(getpid());
  const auto whole = tree_pss_kb(getpid());
  ASSERT_TRUE(own) << own.error().message;
  ASSERT_TRUE(whole) << whole.error().message;
  // The children add memory of their own, so the tree's sum must exceed this process's figure
  // alone.
  EXPECT_GT(*whole, *own);
}

// The child is reaped before it is read, so its pid no longer names a process. The single-process
// error must mention the pid, and the tree's error must be exactly "no process <pid>".
TEST(TreeMemory, AnEndedProcessIsAnError) {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  waitpid(pid, nullptr, 0);

  const auto pss = process_pss_kb(pid);
  ASSERT_FALSE(pss);
  EXPECT_NE(pss.error().message.find(std::to_string(pid)), std::string::npos) << pss.error().message;
  const auto tree = tree_pss_kb(pid);
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message, "no process " + std::to_string(pid));
}

}  // namespace
}  // namespace parlune::e2e
