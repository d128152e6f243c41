#pragma once
// The memory a process really costs: its proportional set size (each shared page divided among the
// processes that map it) and its private dirty memory (pages that it alone has written, which no
// other program on the machine changes), alone or summed over the process and everything it
// started, so that a desktop application and its web processes can be weighed as one; and the
// processor time that the same tree has used.

#include <parlune/shell/error.hpp>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlune::e2e {

struct ProcessMemory {
  pid_t pid = 0;
  std::string name;  // the executable's file name, e.g. "WebKitWebProcess"
  std::uint64_t pss_kb = 0;
  std::uint64_t private_dirty_kb = 0;
};

// The "Pss:" figure of one process, from /proc/<pid>/smaps_rollup.
shell::Result<std::uint64_t> process_pss_kb(pid_t pid);

// The process and its descendants, the process first. A descendant that exits while it is read is
// left out; the root must exist.
shell::Result<std::vector<ProcessMemory>> process_tree_memory(pid_t root);

// The sum over a tree read by process_tree_memory: the figure a report compares.
std::uint64_t total_pss_kb(const std::vector<ProcessMemory>& tree);
std::uint64_t total_private_dirty_kb(const std::vector<ProcessMemory>& tree);
// process_tree_memory and its sum in one step.
shell::Result<std::uint64_t> tree_pss_kb(pid_t root);

// The processor time (user and system, in clock ticks) used so far by the process and its live
// descendants. Over an interval, its change is what the tree cost the machine.
shell::Result<std::uint64_t> tree_cpu_ticks(pid_t root);

// A program written moments ago, as by a build, has its pages dirty in the page cache until the
// system writes them back, and each process that maps them counts them as its private dirty memory
// (about 3 MiB of parlune's). Written back before a measurement, they are clean, as an installed
// program's are.
shell::Result<void> write_back(const std::string& program);

// "WebKitWebProcess x2" style counts of the tree's names, in the order they first appear.
std::string describe_tree(const std::vector<ProcessMemory>& tree);

// The pure parsing steps, apart for their tests.
// The "<field>:" figure in kB, e.g. "Pss" or "Private_Dirty".
shell::Result<std::uint64_t> parse_rollup_kb(std::string_view smaps_rollup, std::string_view field);
shell::Result<std::uint64_t> parse_pss_kb(std::string_view smaps_rollup);
shell::Result<pid_t> parse_parent_pid(std::string_view stat_line);
// utime + stime of a /proc/<pid>/stat line, in clock ticks.
shell::Result<std::uint64_t> parse_cpu_ticks(std::string_view stat_line);
std::string name_from_cmdline(std::string_view cmdline);

}  // namespace parlune::e2e
