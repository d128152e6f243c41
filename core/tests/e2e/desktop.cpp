/*
 * Implements the process, file and timeline parts of the end-to-end driver, with the clipboard and
 * screenshot helpers that run outside commands. Every wait goes through wait_until, which polls a
 * predicate, runs pending GLib work on the default main context between polls and sleeps 5 ms.
 * Child starts a program in a new process group with its standard streams sent to files, and
 * run_command builds on it by writing output into a TempDir and reading it back after the exit.
 * Trace keeps a byte offset into the timeline file and the unfinished last line, so each completed
 * line is parsed once and counts taken with mark() stay valid indexes for wait_for, since and
 * tail.
 */
#include "desktop.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// The process's own environment, which child_environment copies as the base of each child's.
extern char** environ;

namespace parlune::e2e {

// The predicate is checked before the deadline on every round, so a result that arrives during the
// last sleep still counts, and a zero limit still checks once.
bool wait_until(const std::function<bool()>& done, milliseconds limit) {
  auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    // Runs every event that is ready without blocking, so D-Bus calls to this process are answered
    // while a test waits.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// ---- files ----

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "parlune-e2e-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code form of remove_all reports failure instead of throwing, which a destructor must
  // not do.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Walks back from the end counting newlines; it stops after lines + 1 of them so the newline
// ending the last line does not count as a line. For "a\nb\nc\n" and 1 line it returns "\nc\n"; a
// file with fewer lines comes back whole.
std::string tail_of_file(const std::filesystem::path& path, std::size_t lines) {
  std::string text = read_file(path);
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0 && seen <= lines;)
    if (text[--start] == '\n') ++seen;
  return text.substr(start);
}

// ---- child processes ----

namespace {

// A name in `changes` always drops the inherited entry; only names with a value are then appended.
// With {HOME: "/tmp/h", DISPLAY: nullopt}, the parent's HOME and DISPLAY go and "HOME=/tmp/h" is
// added.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // The name is the text before the first '='; an entry without one is compared whole.
    if (!changes.contains(entry.substr(0, entry.find('=')))) entries.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes)
    if (value) entries.push_back(name + "=" + *value);
  return entries;
}

// The pointers point into the strings' own buffers, so `strings` must outlive them and stay
// unchanged; the final nullptr ends the list as exec-style calls require.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::expected<Child, std::string> Child::start(const ChildOptions& options) {
  if (options.argv.empty()) return std::unexpected("no program to start");
  // A copy, because the spawn call takes non-const char pointers and `options` is const.
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = child_environment(options.env);
  std::vector<char*> argv_pointers = pointers_to(argv);
  std::vector<char*> env_pointers = pointers_to(env);
  const std::string out = options.stdout_path ? options.stdout_path->string() : "/dev/null";
  const std::string err = options.stderr_path ? options.stderr_path->string() : "/dev/null";

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // The child reads no input: standard input is /dev/null, and its output files are created or
  // truncated with mode 0644.
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Process group 0 makes the child the leader of a new group whose id equals its pid, which lets
  // stop() signal the whole group with -pid_.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = -1;
  // The p variant looks argv[0] up in PATH. The return value is an error number, not errno; both
  // spawn objects are destroyed whether or not the start worked.
  int failed = posix_spawnp(&pid, argv[0].c_str(), &files, &attributes, argv_pointers.data(), env_pointers.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) return std::unexpected(fmt::format("could not start {}: {}", argv[0], std::strerror(failed)));
  return Child(pid);
}

// The moved-from object gets pid -1, so its destructor's stop() does nothing.
Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(other.status_) { other.pid_ = -1; }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // Ends the group this object already owns before taking over the other's.
    stop();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() { stop(); }

std::optional<int> Child::wait_exit(milliseconds limit) {
  // A status once read is kept, since waitpid can report an exit only once.
  if (status_ || pid_ <= 0) return status_;
  wait_until(
      [&] {
        int status = 0;
        pid_t reaped = waitpid(pid_, &status, WNOHANG);
        // A normal exit gives its code; a signal gives 128 plus its number, so SIGKILL (9) gives
        // 137.
        if (reaped == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else if (reaped < 0 && errno == ECHILD) status_ = -1;
        return status_.has_value();
      },
      limit);
  return status_;
}

void Child::stop() {
  if (pid_ <= 0) return;
  // The group, not only the leader: what the child started itself ends with it.
  kill(-pid_, SIGTERM);
  // Two seconds of grace after SIGTERM; only a leader still running then gets SIGKILL.
  if (!status_ && !wait_exit(milliseconds(2000))) {
    kill(-pid_, SIGKILL);
    wait_exit(milliseconds(2000));
  }
  // Sent even after the leader has exited, so processes it started that are still in the group end
  // too.
  kill(-pid_, SIGKILL);
  // With pid -1 later calls to stop(), wait_exit and the destructor do nothing; status_ keeps the
  // last answer.
  pid_ = -1;
}

bool Child::stop_until_gone(milliseconds limit) {
  // Saved first, because stop() sets pid_ to -1.
  const pid_t group = pid_;
  stop();
  if (group <= 0) return true;
  // A zombie still counts as a member of its group; those that are ours are reaped here.
  return wait_until(
      [group] {
        while (waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        // ESRCH from signal 0 means no process has this group id any more.
        return kill(-group, 0) != 0 && errno == ESRCH;
      },
      limit);
}

std::expected<std::string, std::string> run_command(const std::vector<std::string>& argv, milliseconds limit) {
  // Declared before the child, so the child is stopped before the directory with its output files
  // is removed.
  TempDir dir;
  const auto out = dir.path() / "out";
  const auto err = dir.path() / "err";
  auto child = Child::start({argv, {}, out, err});
  if (!child) return std::unexpected(child.error());
  auto status = child->wait_exit(limit);
  if (!status) return std::unexpected(fmt::format("{} did not finish within {} ms", argv[0], limit.count()));
  // The error text carries the command's standard error, read before the TempDir goes.
  if (*status != 0) return std::unexpected(fmt::format("{} exited with {}: {}", argv[0], *status, read_file(err)));
  return read_file(out);
}

// ---- the timeline ----

std::string TraceLine::event() const { return detail.substr(0, detail.find(' ')); }

std::string TraceLine::payload() const {
  auto space = detail.find(' ');
  return space == std::string::npos ? std::string() : detail.substr(space + 1);
}

std::string TraceLine::text() const {
  auto parsed = nlohmann::json::parse(detail, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("text") || !parsed["text"].is_string()) return {};
  return parsed["text"].get<std::string>();
}

std::string TraceLine::raw() const { return fmt::format("{} {} {} {}", micros, kind, label, detail); }

// Needs three fields with a number first; the detail is the rest after the whitespace that
// follows, or empty. "1200 emit picker picker:show {...}" gives kind emit, label picker and event
// picker:show.
std::optional<TraceLine> parse_trace_line(const std::string& line) {
  std::istringstream in(line);
  TraceLine parsed;
  if (!(in >> parsed.micros >> parsed.kind >> parsed.label)) return std::nullopt;
  std::getline(in >> std::ws, parsed.detail);
  return parsed;
}

// The file is reopened on each call and read from offset_, the bytes consumed so far; an
// unfinished last line waits in partial_ for its newline.
void Trace::read_new_lines() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string chunk((std::istreambuf_iterator<char>(in)), {});
  offset_ += chunk.size();
  partial_ += chunk;
  for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
    // Lines that do not parse are dropped, so marks count parsed lines only.
    if (auto line = parse_trace_line(partial_.substr(0, end))) lines_.push_back(std::move(*line));
    partial_.erase(0, end + 1);
  }
}

// A later wait_for or since with this value sees only lines that arrive after it.
std::size_t Trace::mark() {
  read_new_lines();
  return lines_.size();
}

std::expected<TraceLine, std::string> Trace::wait_for(const std::string& what, const Match& match, std::size_t from,
                                                      milliseconds limit) {
  std::optional<TraceLine> found;
  wait_until(
      [&] {
        read_new_lines();
        // Each round rescans from `from`, so the earliest match wins even if newer lines arrived
        // meanwhile.
        for (std::size_t i = from; i < lines_.size(); ++i)
          if (match(lines_[i])) {
            found = lines_[i];
            return true;
          }
        return false;
      },
      limit);
  if (found) return *found;
  return std::unexpected(fmt::format("no {} within {} ms; the timeline ends:\n{}", what, limit.count(), tail()));
}

// A `from` at or past the end gives an empty list.
std::vector<TraceLine> Trace::since(std::size_t from) {
  read_new_lines();
  return from < lines_.size() ? std::vector<TraceLine>(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.end())
                              : std::vector<TraceLine>{};
}

// A loaded machine's stall lines would fill any tail.
std::string Trace::tail(std::size_t lines) {
  read_new_lines();
  std::vector<const TraceLine*> kept;
  for (auto line = lines_.rbegin(); line != lines_.rend() && kept.size() < lines; ++line)
    if (line->kind != "stall") kept.push_back(&*line);
  std::string text;
  for (auto line = kept.rbegin(); line != kept.rend(); ++line) text += (*line)->raw().substr(0, 300) + "\n";
  return text;
}

Trace::Match emitted(std::string label, std::string event) {
  return [label = std::move(label), event = std::move(event)](const TraceLine& line) {
    // The event must equal the first word of the detail, not just begin it.
    return line.kind == "emit" && line.label == label && line.event() == event;
  };
}

Trace::Match kind_of(std::string kind, std::string label) {
  return [kind = std::move(kind), label = std::move(label)](const TraceLine& line) {
    return line.kind == kind && line.label == label;
  };
}

Trace::Match page_text_contains(std::string label, std::string text) {
  return [label = std::move(label), text = std::move(text)](const TraceLine& line) {
    return line.kind == "text" && line.label == label && line.text().find(text) != std::string::npos;
  };
}

// ---- clipboard and screen ----

std::expected<std::string, std::string> clipboard_text() {
  // xclip prints the CLIPBOARD selection on standard output, which run_command returns.
  return run_command({"xclip", "-o", "-selection", "clipboard"}, milliseconds(3000));
}

std::expected<std::filesystem::path, std::string> screenshot(const std::filesystem::path& directory,
                                                             const std::string& step) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return std::unexpected(fmt::format("could not create {}: {}", directory.string(), error.message()));
  // A screenshot of the same step overwrites the earlier file.
  auto path = directory / (step + ".png");
  // ImageMagick's import with the root window captures the whole screen.
  if (auto taken = run_command({"import", "-window", "root", path.string()}, milliseconds(15000)); !taken)
    return std::unexpected(taken.error());
  return path;
}

}  // namespace parlune::e2e
