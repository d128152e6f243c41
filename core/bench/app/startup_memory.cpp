// Start-up time and memory (PSS and private dirty) of the real application against the floor of this
// platform (a bare GTK window with one web view showing an empty page), both started the same number
// of times in one run, alternately, so that a slow moment of the machine weighs on both. Run it on a
// display:
//
//   core/tests/run-under-xvfb build/measure/core/startup_memory [--runs N] [--idle-seconds S] [--app PATH]
//       [--floor PATH]
//
// With --idle-seconds, each run also starts both once more without a timeline (a test build's timeline
// ticks every millisecond to find stalls, and would be all that it read) and reads the processor time
// the whole tree uses while it waits, over S seconds once it has settled: what it costs in the tray.
//
// The application runs with the mock backend and a temporary HOME holding the markers that keep its
// main window hidden, so each start ends with its three pages loaded and no window on screen.

#include "desktop.hpp"
#include "memory.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace parlune::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLoadLimit = 30s;
// After the last load the pages still settle (fonts, first paints); memory is read once they are quiet.
constexpr auto kQuiet = 1s;
constexpr const char* kConfigDir = ".config/com.brellwick.parlune";

std::int64_t wall_clock_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string tail(const fs::path& path, std::size_t bytes = 600) {
  const std::string text = read_file(path);
  return text.size() <= bytes ? text : "..." + text.substr(text.size() - bytes);
}

// ---- one started program ----

struct Run {
  Child child;
  std::int64_t spawned_us = 0;
  fs::path home;  // holding its output files too
};

shell::Result<fs::path> make_home(std::string_view role, bool with_markers) {
  std::string pattern = fmt::format("{}/parlune-measure-{}-XXXXXX", fs::temp_directory_path().native(), role);
  if (mkdtemp(pattern.data()) == nullptr) return shell::fail(fmt::format("cannot make a temporary HOME: {}", pattern));
  const fs::path home(pattern);
  if (with_markers) {
    std::error_code error;
    fs::create_directories(home / kConfigDir, error);
    if (error) return shell::fail(fmt::format("cannot make {}: {}", (home / kConfigDir).native(), error.message()));
    for (const char* marker : {"onboarding-complete", "signed-in"}) std::ofstream(home / kConfigDir / marker);
  }
  return home;
}

// The child leads a process group of its own, so that its helper processes can be ended with it.
shell::Result<Run> start(const std::string& program, std::vector<std::string> arguments, const fs::path& home,
                         bool timeline = true) {
  arguments.insert(arguments.begin(), program);
  // A config home from outside would hide the markers.
  ChildOptions options{std::move(arguments),
                       {{"HOME", home.native()},
                        {"XDG_CONFIG_HOME", std::nullopt},
                        {"PARLUNE_TRACE", timeline ? std::optional((home / "trace").native()) : std::nullopt},
                        {"NO_AT_BRIDGE", "1"},
                        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
                       home / "stdout",
                       home / "stderr"};
  const std::int64_t spawned_us = wall_clock_us();
  auto child = Child::start(options);
  if (!child) return shell::fail(child.error());
  return Run{std::move(*child), spawned_us, home};
}

// The next run starts only once every process of this one is gone, so that none of them shares
// pages with it. Web processes whose parent ended come to us (we are their subreaper) to be reaped.
void stop(Run& run) {
  const pid_t group = run.child.pid();
  if (!run.child.stop_until_gone()) fmt::print(stderr, "warning: processes of group {} outlived the run\n", group);
}

// Polls the file until `found` reads a time from it; fails when the child ends or the limit passes.
shell::Result<std::int64_t> wait_for(Run& run, const fs::path& file, std::string_view what,
                                     const std::function<std::optional<std::int64_t>(const std::string&)>& found) {
  std::optional<std::int64_t> time;
  bool ended = false;
  wait_until(
      [&] {
        time = found(read_file(file));
        ended = !time && run.child.wait_exit(milliseconds(0)).has_value();
        return time || ended;
      },
      kLoadLimit);
  if (time) return *time;
  if (ended)
    return shell::fail(fmt::format("process {} ended before {}; its stderr:\n{}", run.child.pid(), what,
                                   tail(run.home / "stderr")));
  return shell::fail(fmt::format("no {} within {} s; {} ends:\n{}", what, kLoadLimit.count(), file.native(), tail(file)));
}

// ---- the timelines ----

std::optional<std::int64_t> first(const std::string& trace, std::string_view kind, std::string_view label) {
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const auto parsed = parse_trace_line(line);
    if (parsed && parsed->kind == kind && parsed->label == label) return parsed->micros;
  }
  return std::nullopt;
}

// When the last of the three pages first finished loading; a page that loads twice counts once.
std::optional<std::int64_t> all_pages_loaded(const std::string& trace) {
  std::int64_t last = 0;
  for (const char* label : {"main", "popup", "picker"}) {
    const auto loaded = first(trace, "loaded", label);
    if (!loaded) return std::nullopt;
    last = std::max(last, *loaded);
  }
  return last;
}

// The floor prints "loaded <wall-clock µs>".
std::optional<std::int64_t> floor_loaded(const std::string& out) {
  const auto at = out.find("loaded ");
  if (at == std::string::npos) return std::nullopt;
  const auto end = out.find('\n', at);
  if (end == std::string::npos) return std::nullopt;
  std::int64_t us = 0;
  const char* digits = out.data() + at + 7;
  if (std::from_chars(digits, out.data() + end, us).ec != std::errc()) return std::nullopt;
  return us;
}

// ---- the runs ----

double mib(std::uint64_t kb) { return double(kb) / 1024; }

struct Sample {
  double started_ms = 0;  // the application only
  double loaded_ms = 0;   // the floor's one page, the application's last of three
  std::uint64_t pss_kb = 0;
  std::uint64_t private_dirty_kb = 0;
  int web_processes = 0;
  // From the start without a timeline: its processor time over the idle interval, as a share of one
  // processor, and its private dirty memory at the interval's end.
  double idle_cpu_percent = 0;
  std::uint64_t idle_private_dirty_kb = 0;
  std::string processes;  // their names, then each one's PSS
  bool main_shown = false;
  int foreign_webkit = 0;  // WebKit processes outside the tree when its memory was read
};

// PSS divides each shared page among every process that maps it, so a WebKit process of another
// program (a test running beside this one, a browser) lowers both figures and raises their ratio.
int foreign_webkit_processes(const std::vector<ProcessMemory>& tree) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    pid_t pid = 0;
    const std::string name = entry.path().filename().native();
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    if (std::any_of(tree.begin(), tree.end(), [&](const auto& process) { return process.pid == pid; })) continue;
    if (name_from_cmdline(read_file(entry.path() / "cmdline")).starts_with("WebKit")) ++count;
  }
  return count;
}

shell::Result<Sample> read_memory(const Run& run, Sample sample) {
  std::this_thread::sleep_for(kQuiet);
  auto tree = process_tree_memory(run.child.pid());
  if (!tree) return std::unexpected(tree.error());
  sample.foreign_webkit = foreign_webkit_processes(*tree);
  sample.pss_kb = total_pss_kb(*tree);
  sample.private_dirty_kb = total_private_dirty_kb(*tree);
  for (const auto& process : *tree)
    if (process.name == "WebKitWebProcess") ++sample.web_processes;
  sample.processes = describe_tree(*tree);
  std::string shares;
  for (const auto& process : *tree)
    shares += fmt::format("{}{} {:.1f}/{:.1f}", shares.empty() ? "" : ", ", process.name, mib(process.pss_kb),
                          mib(process.private_dirty_kb));
  sample.processes += fmt::format(" (MiB, PSS/private dirty: {})", shares);
  return sample;
}

shell::Result<Sample> floor_sample(Run& run) {
  auto loaded = wait_for(run, run.home / "stdout", "loaded", floor_loaded);
  if (!loaded) return std::unexpected(loaded.error());
  Sample sample;
  sample.loaded_ms = double(*loaded - run.spawned_us) / 1000;
  return read_memory(run, sample);
}

shell::Result<Sample> app_sample(Run& run) {
  const fs::path trace = run.home / "trace";
  auto loaded = wait_for(run, trace, "the three pages loaded", all_pages_loaded);
  if (!loaded) return std::unexpected(loaded.error());
  Sample sample;
  sample.loaded_ms = double(*loaded - run.spawned_us) / 1000;
  if (auto started = first(read_file(trace), "started", "*")) sample.started_ms = double(*started - run.spawned_us) / 1000;
  auto measured = read_memory(run, sample);
  // Read after the quiet second, so that a late show is seen too.
  if (measured) measured->main_shown = first(read_file(trace), "shown", "main").has_value();
  return measured;
}

// A failed run keeps its HOME, with the output and timeline, to be looked at.
shell::Result<Sample> measure(const std::string& program, std::vector<std::string> arguments, bool app) {
  auto home = make_home(app ? "app" : "floor", app);
  if (!home) return std::unexpected(home.error());
  auto run = start(program, std::move(arguments), *home);
  if (!run) {
    fs::remove_all(*home);
    return std::unexpected(run.error());
  }
  auto sample = app ? app_sample(*run) : floor_sample(*run);
  stop(*run);
  if (sample)
    fs::remove_all(*home);
  else
    sample.error().message += fmt::format("\n(its files are in {})", home->native());
  return sample;
}

// The tree's processor time over `interval` and its memory at the end, read once a start without a
// timeline has had kSettle to finish its setup and first paints and to give back its start-up memory
// (the allocator returns it over the first half minute, and that work is no cost of waiting).
constexpr auto kSettle = 30s;

shell::Result<void> measure_idle(const std::string& program, std::vector<std::string> arguments, bool app,
                                 std::chrono::seconds interval, Sample& sample) {
  auto home = make_home(app ? "app-idle" : "floor-idle", app);
  if (!home) return std::unexpected(home.error());
  auto run = start(program, std::move(arguments), *home, false);
  if (!run) {
    fs::remove_all(*home);
    return std::unexpected(run.error());
  }
  std::this_thread::sleep_for(kSettle);
  auto before = tree_cpu_ticks(run->child.pid());
  std::this_thread::sleep_for(interval);
  auto after = tree_cpu_ticks(run->child.pid());
  auto memory = process_tree_memory(run->child.pid());
  stop(*run);
  if (!before || !after || !memory) {
    auto error = !before ? before.error() : !after ? after.error() : memory.error();
    error.message += fmt::format("; its stderr:\n{}", tail(run->home / "stderr"));
    return std::unexpected(error);
  }
  fs::remove_all(*home);
  const double seconds = double(*after - std::min(*after, *before)) / double(sysconf(_SC_CLK_TCK));
  sample.idle_cpu_percent = 100 * seconds / double(interval.count());
  sample.idle_private_dirty_kb = total_private_dirty_kb(*memory);
  return {};
}

// ---- the report ----

template <class Value>
Value median(std::vector<Value> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_idle_cpu(const std::vector<Sample>& floors, const std::vector<Sample>& apps, std::chrono::seconds idle) {
  const auto figures = [](const std::vector<Sample>& samples) {
    std::vector<double> values;
    std::string each;
    for (const auto& sample : samples) {
      values.push_back(sample.idle_cpu_percent);
      each += fmt::format("{}{:.3f}", each.empty() ? "" : " ", sample.idle_cpu_percent);
    }
    std::sort(values.begin(), values.end());
    return fmt::format("{:.3f} % ({:.3f}-{:.3f}; runs {})", median(values), values.front(), values.back(), each);
  };
  fmt::print("\nidle processor time of the whole tree over {} s, {} s after start, no timeline, median (range; each "
             "run):\n",
             idle.count(), kSettle.count());
  fmt::print("  app   {} (goal at most 0.1 %)\n  floor {}\n", figures(apps), figures(floors));
  std::vector<double> ratios;
  for (std::size_t i = 0; i < apps.size(); ++i)
    ratios.push_back(double(apps[i].idle_private_dirty_kb) / double(floors[i].idle_private_dirty_kb));
  std::sort(ratios.begin(), ratios.end());
  fmt::print("private dirty memory at the end of it, app / floor: {:.2f}x ({:.2f}-{:.2f})\n", median(ratios),
             ratios.front(), ratios.back());
}

void print_report(const std::vector<Sample>& floors, const std::vector<Sample>& apps) {
  auto field = [](const std::vector<Sample>& samples, auto member) {
    std::vector<std::decay_t<decltype(samples[0].*member)>> values;
    for (const auto& sample : samples) values.push_back(sample.*member);
    return median(values);
  };
  fmt::print("{:<4} {:>13} {:>13} {:>15} {:>12} {:>13} {:>12} {:>15} {:>10}\n", "run", "floor loaded", "floor PSS",
             "floor private", "app started", "app 3 loaded", "app PSS", "app private", "web procs");
  const auto row = [](std::string_view name, const Sample& floor, const Sample& app) {
    fmt::print("{:<4} {:>10.0f} ms {:>9.1f} MiB {:>11.1f} MiB {:>9.0f} ms {:>10.0f} ms {:>8.1f} MiB {:>11.1f} MiB {:>10}\n",
               name, floor.loaded_ms, mib(floor.pss_kb), mib(floor.private_dirty_kb), app.started_ms, app.loaded_ms,
               mib(app.pss_kb), mib(app.private_dirty_kb), app.web_processes);
  };
  for (std::size_t i = 0; i < apps.size(); ++i) row(fmt::format("{}", i + 1), floors[i], apps[i]);
  const auto medians = [&](const std::vector<Sample>& samples) {
    Sample middle;
    middle.started_ms = field(samples, &Sample::started_ms);
    middle.loaded_ms = field(samples, &Sample::loaded_ms);
    middle.pss_kb = field(samples, &Sample::pss_kb);
    middle.private_dirty_kb = field(samples, &Sample::private_dirty_kb);
    middle.web_processes = field(samples, &Sample::web_processes);
    return middle;
  };
  row("med", medians(floors), medians(apps));
  // Each ratio of one run's pair, alternated, so that a moment of load weighs on both of its sides.
  const auto ratios = [&](auto member) {
    std::vector<double> values;
    for (std::size_t i = 0; i < apps.size(); ++i) values.push_back(double(apps[i].*member) / double(floors[i].*member));
    std::sort(values.begin(), values.end());
    return fmt::format("{:.2f}x ({:.2f}-{:.2f})", median(values), values.front(), values.back());
  };
  fmt::print("\napp / floor, median of the runs' ratios (range):\n");
  fmt::print("  private dirty memory {} (goal at most 1.2x), PSS {}\n", ratios(&Sample::private_dirty_kb),
             ratios(&Sample::pss_kb));
  fmt::print("  start to last load {} (goal at most 1.0x)\n", ratios(&Sample::loaded_ms));
  fmt::print("last run, app:   {}\nlast run, floor: {}\n", apps.back().processes, floors.back().processes);
  if (std::any_of(apps.begin(), apps.end(), [](const Sample& s) { return s.main_shown; }))
    fmt::print("warning: the main window was shown in some runs; its figures include a visible window\n");
  const auto foreign = [](const Sample& s) { return s.foreign_webkit > 0; };
  if (std::any_of(floors.begin(), floors.end(), foreign) || std::any_of(apps.begin(), apps.end(), foreign))
    fmt::print("warning: other WebKit processes ran during the readings and shared their pages; the PSS figures "
               "are low and the ratio high\n");
}

struct Options {
  int runs = 5;
  std::chrono::seconds idle{0};
  std::string app = PARLUNE_APP_PATH;
  std::string floor = PARLUNE_FLOOR_PATH;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--runs")
      options.runs = std::atoi(argv[i + 1]);
    else if (name == "--idle-seconds")
      options.idle = std::chrono::seconds(std::atoi(argv[i + 1]));
    else if (name == "--app")
      options.app = argv[i + 1];
    else if (name == "--floor")
      options.floor = argv[i + 1];
    else
      return std::nullopt;
  }
  if (argc % 2 == 0 || options.runs < 1 || options.idle.count() < 0) return std::nullopt;
  return options;
}

int run(const Options& options) {
  if (std::getenv("DISPLAY") == nullptr) {
    fmt::print(stderr, "no DISPLAY: run this under core/tests/run-under-xvfb\n");
    return 2;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (const auto& program : {options.floor, options.app})
    if (auto written = write_back(program); !written) {
      fmt::print(stderr, "{}\n", written.error().message);
      return 1;
    }
  // The first GTK client of a fresh X server probes its GL visuals (a tenth of a second or more here)
  // and leaves the answer on the root window for the clients after it: an untimed start takes that
  // cost, so that the first pair is timed like the others.
  if (auto warm_up = measure(options.floor, {}, false); !warm_up) {
    fmt::print(stderr, "warm-up: {}\n", warm_up.error().message);
    return 1;
  }
  std::vector<Sample> floors, apps;
  for (int i = 0; i < options.runs; ++i) {
    auto floor = measure(options.floor, {}, false);
    if (!floor) {
      fmt::print(stderr, "floor run {}: {}\n", i + 1, floor.error().message);
      return 1;
    }
    auto app = measure(options.app, {"--mock-backend"}, true);
    if (!app) {
      fmt::print(stderr, "app run {}: {}\n", i + 1, app.error().message);
      return 1;
    }
    if (options.idle.count() > 0) {
      auto floor_idle = measure_idle(options.floor, {}, false, options.idle, *floor);
      auto app_idle = measure_idle(options.app, {"--mock-backend"}, true, options.idle, *app);
      if (!floor_idle || !app_idle) {
        fmt::print(stderr, "idle run {}: {}\n", i + 1, (floor_idle ? app_idle : floor_idle).error().message);
        return 1;
      }
    }
    floors.push_back(std::move(*floor));
    apps.push_back(std::move(*app));
  }
  fmt::print("start-up and memory, {} runs each; times from process start, memory of the whole process tree\n\n",
             options.runs);
  print_report(floors, apps);
  if (options.idle.count() > 0) print_idle_cpu(floors, apps, options.idle);
  return 0;
}

}  // namespace
}  // namespace parlune::e2e

int main(int argc, char** argv) {
  const auto options = parlune::e2e::parse_options(argc, argv);
  if (!options) {
    fmt::print(stderr, "usage: startup_memory [--runs N] [--idle-seconds S] [--app PATH] [--floor PATH]\n");
    return 2;
  }
  return parlune::e2e::run(*options);
}
