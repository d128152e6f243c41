/*
 * Measures a process and all its descendants through /proc: one pass over each /proc/<pid>/stat
 * maps parents to children, a breadth-first walk from the root lists the tree, and each member's
 * smaps_rollup or stat gives its PSS, private dirty memory or CPU ticks. A process that vanishes
 * between the listing and the read is dropped, but a failed read of the root, or of a process
 * still alive, fails the whole result. The parsers of smaps_rollup, stat and cmdline text are
 * exposed on their own, and describe_tree sums up a measured tree by process name.
 */
#include "memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <fmt/format.h>

namespace parlune::e2e {
namespace {

namespace fs = std::filesystem;

std::string proc_path(pid_t pid, std::string_view entry) { return fmt::format("/proc/{}/{}", pid, entry); }

// Reads the whole entry in binary mode, so the NULs between cmdline arguments survive.
shell::Result<std::string> read_proc(pid_t pid, std::string_view entry) {
  const std::string path = proc_path(pid, entry);
  std::ifstream in(path, std::ios::binary);
  if (!in) return shell::fail(fmt::format("cannot read {}: {}", path, std::strerror(errno)));
  std::ostringstream content;
  content << in.rdbuf();
  return std::move(content).str();
}

bool process_exists(pid_t pid) {
  std::error_code error;
  // The error_code overload turns a failure into false instead of an exception.
  return fs::exists(fmt::format("/proc/{}", pid), error);
}

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12a" and "" give nullopt, which is how entries such as
  // "self" are skipped.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Every live process's parent, read once, so that a tree is found in one pass over /proc.
std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> children;
  std::error_code error;
  // If /proc cannot be listed the map stays empty and the tree is the root alone.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const auto pid = parse_number<pid_t>(entry.path().filename().native());
    if (!pid) continue;
    auto stat = read_proc(*pid, "stat");
    if (!stat) continue;  // exited since the listing
    if (auto parent = parse_parent_pid(*stat)) children.emplace(*parent, *pid);
  }
  return children;
}

std::vector<pid_t> tree_pids(pid_t root) {
  const auto children = children_by_parent();
  std::vector<pid_t> tree;
  // Breadth-first from the root, so the root comes first and each process before its children; the
  // root is listed even with no stat entry.
  std::deque<pid_t> pending{root};
  while (!pending.empty()) {
    const pid_t pid = pending.front();
    pending.pop_front();
    tree.push_back(pid);
    const auto [first, last] = children.equal_range(pid);
    for (auto it = first; it != last; ++it) pending.push_back(it->second);
  }
  return tree;
}

std::string process_name(pid_t pid) {
  if (auto cmdline = read_proc(pid, "cmdline")) {
    std::string name = name_from_cmdline(*cmdline);
    if (!name.empty()) return name;
  }
  // No command line (a zombie, or a process that rewrote it): the kernel's 15-character name.
  auto comm = read_proc(pid, "comm");
  if (!comm) return "?";
  std::string name = std::move(*comm);
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

}  // namespace

shell::Result<std::uint64_t> parse_rollup_kb(std::string_view smaps_rollup, std::string_view field) {
  const std::string prefix = fmt::format("{}:", field);
  std::size_t start = 0;
  // Returns the first line that starts with the prefix; the last line needs no newline, since end
  // falls back to the size.
  while (start < smaps_rollup.size()) {
    std::size_t end = smaps_rollup.find('\n', start);
    if (end == std::string_view::npos) end = smaps_rollup.size();
    std::string_view line = smaps_rollup.substr(start, end - start);
    start = end + 1;
    // Pss_Anon, Pss_File and the others share the name; the colon tells the total apart.
    if (!line.starts_with(prefix)) continue;
    line.remove_prefix(prefix.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // "Pss:     1234 kB" is "1234 kB" once the spaces go, then 1234; any other unit is an error.
    if (!line.ends_with(" kB")) return shell::fail(fmt::format("{} line without kB unit: '{}'", field, line));
    line.remove_suffix(3);
    if (auto kb = parse_number<std::uint64_t>(line)) return *kb;
    return shell::fail(fmt::format("{} value is not a number: '{}'", field, line));
  }
  return shell::fail(fmt::format("no {} line in smaps_rollup", field));
}

shell::Result<std::uint64_t> parse_pss_kb(std::string_view smaps_rollup) { return parse_rollup_kb(smaps_rollup, "Pss"); }

namespace {

// The fields after the name, which may itself hold spaces and parentheses: they resume after the last ')'.
shell::Result<std::vector<std::string_view>> stat_fields(std::string_view stat_line) {
  // The last ')' closes the name, so "42 (a) b) S 1" leaves the fields "S" and "1".
  const std::size_t name_end = stat_line.rfind(')');
  if (name_end == std::string_view::npos) return shell::fail("stat line without a process name");
  std::vector<std::string_view> fields;
  std::string_view rest = stat_line.substr(name_end + 1);
  while (true) {
    const std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    // Fields split on spaces and newlines; the file's trailing newline gives no empty field, as
    // find_first_not_of then finds nothing.
    const std::size_t end = std::min(rest.find_first_of(" \n", start), rest.size());
    fields.push_back(rest.substr(start, end - start));
    rest.remove_prefix(end);
  }
  return fields;
}

// Field `number` of stat(5), counted from 1 as the manual does (the state is field 3).
template <class Number>
shell::Result<Number> stat_number(std::string_view stat_line, std::size_t number, std::string_view what) {
  auto fields = stat_fields(stat_line);
  if (!fields) return std::unexpected(fields.error());
  // The first field after the name is field 3, so field `number` sits at index number - 3 and
  // needs number - 2 fields: the parent pid, field 4, is fields[1]. `number` must be at least 3.
  if (fields->size() < number - 2) return shell::fail(fmt::format("stat line without {}", what));
  const std::string_view field = (*fields)[number - 3];
  if (auto value = parse_number<Number>(field)) return *value;
  return shell::fail(fmt::format("{} is not a number: '{}'", what, field));
}

}  // namespace

shell::Result<pid_t> parse_parent_pid(std::string_view stat_line) {
  return stat_number<pid_t>(stat_line, 4, "parent pid");
}

shell::Result<std::uint64_t> parse_cpu_ticks(std::string_view stat_line) {
  // utime and stime are the process's own user and system time in clock ticks; their sum is its
  // CPU time.
  auto user = stat_number<std::uint64_t>(stat_line, 14, "utime");
  if (!user) return std::unexpected(user.error());
  auto system = stat_number<std::uint64_t>(stat_line, 15, "stime");
  if (!system) return std::unexpected(system.error());
  return *user + *system;
}

std::string name_from_cmdline(std::string_view cmdline) {
  // Arguments are NUL-separated and the name is the first one after its last '/':
  // "/usr/bin/app\0--x\0" gives "app", and an empty cmdline gives "", which process_name replaces
  // with comm.
  const std::string_view program = cmdline.substr(0, cmdline.find('\0'));
  const std::size_t slash = program.rfind('/');
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

namespace {

// The PSS and private dirty figures of one process.
shell::Result<std::pair<std::uint64_t, std::uint64_t>> process_rollup_kb(pid_t pid) {
  // Both figures come from one read of the file, so they describe the same moment.
  auto rollup = read_proc(pid, "smaps_rollup");
  if (!rollup) return std::unexpected(rollup.error());
  auto pss = parse_pss_kb(*rollup);
  if (!pss) return shell::fail(fmt::format("process {}: {}", pid, pss.error().message));
  auto dirty = parse_rollup_kb(*rollup, "Private_Dirty");
  if (!dirty) return shell::fail(fmt::format("process {}: {}", pid, dirty.error().message));
  return std::pair{*pss, *dirty};
}

}  // namespace

shell::Result<std::uint64_t> process_pss_kb(pid_t pid) {
  auto kb = process_rollup_kb(pid);
  if (!kb) return std::unexpected(kb.error());
  return kb->first;
}

shell::Result<std::vector<ProcessMemory>> process_tree_memory(pid_t root) {
  // Only the root must exist up front; tree_pids always lists it first.
  if (!process_exists(root)) return shell::fail(fmt::format("no process {}", root));
  std::vector<ProcessMemory> tree;
  for (const pid_t pid : tree_pids(root)) {
    auto kb = process_rollup_kb(pid);
    if (!kb) {
      // A process that is gone is skipped; the root, or a process still there whose read fails,
      // fails the whole tree.
      if (pid != root && !process_exists(pid)) continue;
      return std::unexpected(kb.error());
    }
    tree.push_back({pid, process_name(pid), kb->first, kb->second});
  }
  return tree;
}

std::uint64_t total_pss_kb(const std::vector<ProcessMemory>& tree) {
  std::uint64_t total = 0;
  for (const auto& process : tree) total += process.pss_kb;
  return total;
}

std::uint64_t total_private_dirty_kb(const std::vector<ProcessMemory>& tree) {
  std::uint64_t total = 0;
  for (const auto& process : tree) total += process.private_dirty_kb;
  return total;
}

shell::Result<std::uint64_t> tree_pss_kb(pid_t root) {
  auto tree = process_tree_memory(root);
  if (!tree) return std::unexpected(tree.error());
  return total_pss_kb(*tree);
}

// Same skip rule as process_tree_memory, reading stat instead of smaps_rollup.
shell::Result<std::uint64_t> tree_cpu_ticks(pid_t root) {
  if (!process_exists(root)) return shell::fail(fmt::format("no process {}", root));
  std::uint64_t total = 0;
  for (const pid_t pid : tree_pids(root)) {
    auto stat = read_proc(pid, "stat");
    if (!stat) {
      if (pid != root && !process_exists(pid)) continue;
      return std::unexpected(stat.error());
    }
    auto ticks = parse_cpu_ticks(*stat);
    if (!ticks) return shell::fail(fmt::format("process {}: {}", pid, ticks.error().message));
    total += *ticks;
  }
  return total;
}

shell::Result<void> write_back(const std::string& program) {
  // Opened read-only: fsync flushes the file's data to storage whatever the descriptor's mode.
  const int fd = open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return shell::fail(fmt::format("cannot open {}: {}", program, std::strerror(errno)));
  const bool written = fsync(fd) == 0;
  // errno is saved before close, which could overwrite it.
  const int error = errno;
  close(fd);
  if (!written) return shell::fail(fmt::format("cannot write back {}: {}", program, std::strerror(error)));
  return {};
}

std::string describe_tree(const std::vector<ProcessMemory>& tree) {
  // A vector keeps the names in the order first seen: "app", "helper", "helper" gives "app, helper
  // x2", and an empty tree gives "".
  std::vector<std::pair<std::string, int>> counts;
  for (const auto& process : tree) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& count) { return count.first == process.name; });
    if (it == counts.end())
      counts.emplace_back(process.name, 1);
    else
      ++it->second;
  }
  std::string text;
  for (const auto& [name, count] : counts) {
    if (!text.empty()) text += ", ";
    text += count == 1 ? name : fmt::format("{} x{}", name, count);
  }
  return text;
}

}  // namespace parlune::e2e
