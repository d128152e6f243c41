// The rephrase road of the real application, timed, and its memory after use against the floor of this
// platform (a bare GTK window with one web view showing an empty page). Run it on a display:
//
//   core/tests/run-under-xvfb build/measure/core/capture_and_stream [--presses N] [--requests N] [--accepts N]
//       [--memory-rounds N]
//
// It starts `parlune --mock-backend` as the end-to-end test does (a temporary HOME of a signed-in user,
// a fake tray host, the fixture editor holding the selection) and reports:
//   - capture latency: from the editor's own copy (its "copy-clipboard" handler done) to the core
//     telling the picker to show, for each launcher chord, the picker closed between presses;
//   - Accept: from the popup's call with the answer reaching the core to the editor's text changed,
//     over quick-chord rephrases of its whole text;
//   - the main loop's longest stall (its timeline's "stall" lines) from each chord to picker:show and
//     from each Accept to the text in the editor;
//   - the chunk path: from each streamed piece leaving the core to the frame at which the popup shows
//     the text up to it, over quick-chord requests of twenty words each;
//   - memory, in rounds that alternate a fresh application after twenty quick-chord requests with the
//     floor, each started once the other has gone so that the two share no pages: the private dirty
//     memory of each process tree (pages that no other program on the machine changes) beside its PSS.

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "app_session.hpp"
#include "load_average.hpp"
#include "memory.hpp"

namespace parlune::e2e {
namespace {

// After its page has loaded the floor's web process still settles (fonts, first paint), as the
// application's has long done by the time its memory is read.
constexpr auto kQuiet = std::chrono::seconds(1);

struct Options {
  int presses = 10;
  int requests = 10;
  int accepts = 20;
  int memory_rounds = 3;
  Programs programs;
};

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * double(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

std::string summary(const std::vector<double>& values) {
  return fmt::format("median {:.1f} ms, p90 {:.1f} ms, p99 {:.1f} ms, max {:.1f} ms (n={})", percentile(values, 0.5),
                     percentile(values, 0.9), percentile(values, 0.99), percentile(values, 1.0), values.size());
}

// ---- capture latency ----

// The longest main-loop stall among `lines`, up to the moment `until` (µs); 0 for none.
double longest_stall_ms(const std::vector<TraceLine>& lines, std::int64_t until) {
  double longest = 0;
  for (const auto& line : lines)
    if (line.kind == "stall" && line.micros <= until) longest = std::max(longest, std::stod(line.detail));
  return longest;
}


// A thread's time on a processor and waiting for one, in ms, from the scheduler's statistics: what the
// product spent, and what the load on the machine made it wait.
struct SchedTimes {
  double running = 0, waiting = 0;
};

SchedTimes sched_times(pid_t process, pid_t thread) {
  std::ifstream in(fmt::format("/proc/{}/task/{}/schedstat", process, thread));
  double running_ns = 0, waiting_ns = 0;
  in >> running_ns >> waiting_ns;
  return {running_ns / 1e6, waiting_ns / 1e6};
}

// Where one capture's time went after the editor's copy: until the clipboard's owner change was seen,
// until the copied text was read, and until picker:show; and the trace lines during its longest stall.
struct CaptureSteps {
  std::vector<double> to_owner_seen, to_text_read, to_picker_show;
  // Of the read: from the owner change seen to the text asked of its owner (this program), and from
  // the ask to the text read (the owner's answer); and the capture's time without that answer.
  std::vector<double> seen_to_asked, asked_to_read, own_time;
  std::vector<double> main_running, main_waiting;  // the main thread's, from the chord to picker:show seen
  std::vector<std::string> longest_stall;
  double longest_stall_ms = 0;
  // Each press's trace lines from its copy to picker:show, by its latency: the slowest are printed.
  std::vector<std::pair<double, std::vector<std::string>>> presses;
};

// The trace lines from 2 ms before the moment `origin` (µs) up to `to`, each with its time after `origin`.
std::vector<std::string> lines_around(const std::vector<TraceLine>& lines, std::int64_t origin, std::int64_t to) {
  std::vector<std::string> shown;
  for (const auto& line : lines)
    if (line.micros >= origin - 2000 && line.micros <= to)
      shown.push_back(fmt::format("{:+.1f} ms {}", double(line.micros - origin) / 1000.0, line.raw().substr(0, 160)));
  return shown;
}

void note_steps(CaptureSteps& steps, const std::vector<TraceLine>& lines, std::int64_t copied, std::int64_t shown) {
  auto first_after = [&](std::string_view detail) -> std::optional<std::int64_t> {
    for (const auto& line : lines)
      if (line.kind == "clipboard" && line.detail == detail && line.micros >= copied) return line.micros;
    return std::nullopt;
  };
  auto read = first_after("text read");
  // The last such line before the read: the owner change may be seen before the editor's stamp (its
  // copy waits for the server's answer), and the first one after it is then the restore of the
  // clipboard that follows the hand-on.
  auto last_before_read = [&](std::string_view detail) -> std::optional<std::int64_t> {
    std::optional<std::int64_t> last;
    for (const auto& line : lines)
      if (read && line.kind == "clipboard" && line.detail == detail && line.micros <= *read) last = line.micros;
    return last;
  };
  auto owner = last_before_read("owner changed");
  auto asked = last_before_read("text asked");
  if (owner) steps.to_owner_seen.push_back(double(*owner - copied) / 1000.0);
  if (read) steps.to_text_read.push_back(double(*read - copied) / 1000.0);
  if (read) steps.to_picker_show.push_back(double(shown - *read) / 1000.0);
  if (owner && asked) steps.seen_to_asked.push_back(double(*asked - *owner) / 1000.0);
  if (asked && read) {
    steps.asked_to_read.push_back(double(*read - *asked) / 1000.0);
    steps.own_time.push_back(double((shown - copied) - (*read - *asked)) / 1000.0);
  }
  steps.presses.emplace_back(double(shown - copied) / 1000.0, lines_around(lines, copied, shown));
  for (const auto& line : lines) {
    if (line.kind != "stall" || line.micros > shown) continue;
    const double length = std::stod(line.detail);
    if (length <= steps.longest_stall_ms) continue;
    steps.longest_stall_ms = length;
    steps.longest_stall.clear();
    const auto start = line.micros - std::int64_t(length * 1000);
    for (const auto& inside : lines)
      if (inside.micros >= start - 1000 && inside.micros <= line.micros)
        steps.longest_stall.push_back(fmt::format("{:+.1f} ms {}", double(inside.micros - start) / 1000.0,
                                                  inside.raw().substr(0, 160)));
  }
}

std::expected<std::vector<double>, std::string> capture_latencies(AppSession& session, const Editor& editor,
                                                                  int presses, std::vector<double>& stalls,
                                                                  CaptureSteps& steps) {
  const Geometry picker_at = beside_pointer(kPicker, kPointerX, kPointerY);
  std::vector<double> latencies;
  for (int press = 0; press < presses; ++press) {
    session.x().move_pointer(kPointerX, kPointerY);
    std::size_t from = session.trace().mark();
    const std::size_t copies_before = editor.copies().size();
    const SchedTimes main_before = sched_times(session.app_pid(), session.app_pid());
    session.x().chord(kLauncherChord);

    auto show = session.trace().wait_for("picker:show", emitted("picker", "picker:show"), from);
    if (!show) return std::unexpected(fmt::format("press {}: {}", press, show.error()));
    const SchedTimes main_after = sched_times(session.app_pid(), session.app_pid());
    steps.main_running.push_back(main_after.running - main_before.running);
    steps.main_waiting.push_back(main_after.waiting - main_before.waiting);
    const auto copies = editor.copies();
    if (copies.size() <= copies_before) return std::unexpected(fmt::format("press {}: the editor handled no copy", press));
    latencies.push_back(double(show->micros - copies.back()) / 1000.0);
    const auto lines = session.trace().since(from);
    stalls.push_back(longest_stall_ms(lines, show->micros));
    note_steps(steps, lines, copies.back(), show->micros);

    if (session.wait_shown(kPicker, picker_at) != picker_at)
      return std::unexpected(fmt::format("press {}: the picker never showed beside the pointer", press));
    if (auto closed = session.click("picker", "close", picker_at); !closed)
      return std::unexpected(fmt::format("press {}: {}", press, closed.error()));
    if (auto hidden = session.trace().wait_for("hidden picker", kind_of("hidden", "picker"), from); !hidden)
      return std::unexpected(fmt::format("press {}: {}", press, hidden.error()));
  }
  return latencies;
}

// The load's share of the stalls: the longest stall in each slice of `window` over a time when the
// application does nothing but wait, for the same figure as during a capture.
std::vector<double> idle_stalls(AppSession& session, std::chrono::milliseconds window, int windows) {
  const std::size_t from = session.trace().mark();
  const auto start = std::chrono::system_clock::now();
  std::this_thread::sleep_for(window * windows);
  const auto lines = session.trace().since(from);
  const std::int64_t begin =
      std::chrono::duration_cast<std::chrono::microseconds>(start.time_since_epoch()).count();
  const std::int64_t step = std::chrono::duration_cast<std::chrono::microseconds>(window).count();
  std::vector<double> longest(windows, 0.0);
  for (const auto& line : lines) {
    if (line.kind != "stall" || line.micros < begin) continue;
    const auto slot = std::size_t((line.micros - begin) / step);
    if (slot < longest.size()) longest[slot] = std::max(longest[slot], std::stod(line.detail));
  }
  return longest;
}

// The machine's share of the stalls: the longest gap in each slice of `window` of a bare GLib loop of
// this process that only ticks every millisecond, as the timeline's stall watch does.
std::vector<double> bare_loop_gaps(std::chrono::milliseconds window, int windows) {
  struct Tick {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
    std::chrono::milliseconds window;
    std::vector<double> longest;
    GMainLoop* loop;
  };
  GMainContext* context = g_main_context_new();
  Tick tick{.window = window, .longest = std::vector<double>(windows, 0.0), .loop = g_main_loop_new(context, FALSE)};
  GSource* source = g_timeout_source_new(1);
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* tick = static_cast<Tick*>(data);
        const auto now = std::chrono::steady_clock::now();
        const auto slot = std::size_t((now - tick->start) / tick->window);
        if (slot >= tick->longest.size()) {
          g_main_loop_quit(tick->loop);
          return G_SOURCE_REMOVE;
        }
        const double gap = std::chrono::duration<double, std::milli>(now - tick->last).count();
        if (gap >= 3) tick->longest[slot] = std::max(tick->longest[slot], gap);
        tick->last = now;
        return G_SOURCE_CONTINUE;
      },
      &tick, nullptr);
  g_source_attach(source, context);
  g_source_unref(source);
  g_main_loop_run(tick.loop);
  g_main_loop_unref(tick.loop);
  g_main_context_unref(context);
  return tick.longest;
}

// ---- Accept ----

struct AcceptFigures {
  std::vector<double> latencies;
  std::vector<double> stalls;
};

const std::string kAcceptedText = "Parlune pastes the answer back";
constexpr auto kPastDoubleClick = std::chrono::milliseconds(600);

// Selects the editor's whole text and waits until the editor holds that selection: a chord that
// comes before the editor has taken its Ctrl+A finds nothing selected.
bool select_all(AppSession& session, const Editor& editor) {
  session.x().chord({"Control_L", "a"});
  return wait_until([&] {
    const auto selection = editor.selection();
    return selection && selection->first == 0 && selection->second == int(editor.text().size());
  });
}

// Each round types the same text over the editor's whole text, so that every answer has the same
// length, then selects it, rephrases it with the quick chord and accepts.
std::expected<AcceptFigures, std::string> accept_latencies(AppSession& session, const Editor& editor, int accepts) {
  AcceptFigures figures;
  for (int round = 0; round < accepts; ++round) {
    // A round that does not complete ends the series: the figures of the rounds before it still count.
    auto fail = [&](const std::string& why) -> std::expected<AcceptFigures, std::string> {
      fmt::print(stderr, "warning: accept {} did not complete: {}\n", round, why.substr(0, 200));
      return figures;
    };
    if (!select_all(session, editor)) return fail("the editor never selected its text");
    if (round > 0) {
      // Past the toolkit's double-click time (400 ms): this round's Accept is at the same place as the
      // last round's, and the two clicks would be taken for one double click.
      std::this_thread::sleep_for(kPastDoubleClick);
      session.x().type_text(kAcceptedText);
      if (!wait_until([&] { return editor.text() == kAcceptedText; })) return fail("the typed text never arrived");
      if (!select_all(session, editor)) return fail("the editor never selected the typed text");
    }
    session.x().move_pointer(kPointerX, kPointerY);
    std::size_t from = session.trace().mark();
    session.x().chord(kQuickChord);
    if (auto done = session.trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from); !done)
      return fail(done.error());
    if (auto shown = session.trace().wait_for("shown popup", kind_of("shown", "popup"), from); !shown)
      return fail(shown.error());
    auto popup = session.wait_shown(kPopup, beside_pointer(kPopup, kPointerX, kPointerY));
    if (!popup) return fail("the popup never showed");
    const std::size_t changes_before = editor.changes().size();
    const std::size_t before_accept = session.trace().mark();
    if (auto clicked = session.click("popup", "accept", *popup); !clicked) return fail(clicked.error());
    if (!wait_until([&] { return editor.changes().size() > changes_before && editor.text().starts_with("[mock] "); })) {
      return fail("the answer never reached the editor, which holds \"" + editor.text() + "\"");
    }
    const std::int64_t landed = editor.changes().back();
    const auto lines = session.trace().since(before_accept);
    const auto call = std::find_if(lines.begin(), lines.end(), kind_of("call", "popup"));
    if (call == lines.end()) return fail("the accepted answer's call never reached the core");
    figures.latencies.push_back(double(landed - call->micros) / 1000.0);
    figures.stalls.push_back(longest_stall_ms({call, lines.end()}, landed));
  }
  return figures;
}

// ---- the chunk path ----

// For each rephrase:chunk line, the delay to the first popup text that holds everything streamed so far.
std::vector<double> chunk_delays_ms(const std::vector<TraceLine>& lines) {
  std::vector<double> delays;
  std::string streamed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!emitted("popup", "rephrase:chunk")(lines[i])) continue;
    streamed += nlohmann::json::parse(lines[i].payload())["text"].get<std::string>();
    const std::string shown = streamed.substr(0, streamed.find_last_not_of(' ') + 1);
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (!page_text_contains("popup", shown)(lines[j])) continue;
      const double frame_ms = nlohmann::json::parse(lines[j].detail)["t"].get<double>();
      delays.push_back(frame_ms - double(lines[i].micros) / 1000.0);
      break;
    }
  }
  return delays;
}

std::expected<std::vector<double>, std::string> stream_delays(AppSession& session, const std::string& words,
                                                              int requests) {
  std::vector<double> delays;
  for (int request = 0; request < requests; ++request) {
    session.x().move_pointer(kPointerX, kPointerY);
    std::size_t from = session.trace().mark();
    session.x().chord(kQuickChord);
    auto full = session.trace().wait_for("the whole answer", page_text_contains("popup", "[mock] " + words), from);
    if (!full) return std::unexpected(fmt::format("request {}: {}", request, full.error()));
    auto streamed = chunk_delays_ms(session.trace().since(from));
    delays.insert(delays.end(), streamed.begin(), streamed.end());
  }
  if (delays.empty()) return std::unexpected("no streamed piece was seen in the popup");
  return delays;
}

// ---- memory ----

constexpr int kMemoryRequests = 20;
const std::string kWords = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                           "fifteen sixteen seventeen eighteen nineteen twenty";

struct TreeMemory {
  std::uint64_t pss_kb = 0;
  std::uint64_t private_dirty_kb = 0;
  std::string processes;
};

TreeMemory tree_memory(const std::vector<ProcessMemory>& tree) {
  return {total_pss_kb(tree), total_private_dirty_kb(tree), describe_tree(tree)};
}

// A fresh application after kMemoryRequests quick-chord rephrases, read and then ended with every
// process it started.
std::expected<TreeMemory, std::string> app_memory(const Programs& programs) {
  auto session = AppSession::start({.programs = programs});
  if (!session) return std::unexpected("the application did not start: " + session.error());
  AppSession& app = **session;
  auto editor = app.open_editor(kWords, {{0, int(kWords.size())}});
  if (!editor) return std::unexpected("the editor: " + editor.error());
  if (auto streamed = stream_delays(app, kWords, kMemoryRequests); !streamed) return std::unexpected(streamed.error());
  std::this_thread::sleep_for(kQuiet);
  auto memory = process_tree_memory(app.app_pid());
  if (!memory) return std::unexpected(memory.error().message);
  editor->reset();
  if (!app.app().stop_until_gone()) fmt::print(stderr, "warning: processes of the application outlived it\n");
  return tree_memory(*memory);
}

std::expected<TreeMemory, std::string> floor_memory(const Programs& programs) {
  TempDir dir;
  auto floor = Child::start({{programs.floor.string()},
                             {{"HOME", dir.path().string()}, {"NO_AT_BRIDGE", "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
                             dir.path() / "stdout",
                             std::nullopt});
  if (!floor) return std::unexpected(floor.error());
  if (!wait_until([&] { return read_file(dir.path() / "stdout").starts_with("loaded"); }, kStartLimit))
    return std::unexpected("the floor's page never loaded");
  std::this_thread::sleep_for(kQuiet);
  auto memory = process_tree_memory(floor->pid());
  if (!memory) return std::unexpected(memory.error().message);
  floor->stop_until_gone();
  return tree_memory(*memory);
}

std::string ratio_summary(std::vector<double> ratios) {
  std::sort(ratios.begin(), ratios.end());
  return fmt::format("{:.2f}x ({:.2f}-{:.2f}, n={})", percentile(ratios, 0.5), ratios.front(), ratios.back(),
                     ratios.size());
}

// Rounds of the application and the floor in turn, so that a moment of load weighs on both sides.
int report_memory(const Programs& programs, int rounds) {
  std::vector<double> private_ratios, pss_ratios;
  fmt::print("memory after {} requests, application / floor, {} rounds alternated:\n", kMemoryRequests, rounds);
  for (int round = 1; round <= rounds; ++round) {
    auto app = app_memory(programs);
    if (!app) {
      fmt::print(stderr, "memory round {}: {}\n", round, app.error());
      return 1;
    }
    auto floor = floor_memory(programs);
    if (!floor) {
      fmt::print(stderr, "memory round {}, the floor: {}\n", round, floor.error());
      return 1;
    }
    private_ratios.push_back(double(app->private_dirty_kb) / double(floor->private_dirty_kb));
    pss_ratios.push_back(double(app->pss_kb) / double(floor->pss_kb));
    fmt::print("  round {}: application {} kB private dirty, {} kB PSS ({}); floor {} kB private dirty, {} kB PSS "
               "({})\n",
               round, app->private_dirty_kb, app->pss_kb, app->processes, floor->private_dirty_kb, floor->pss_kb,
               floor->processes);
  }
  fmt::print("  private dirty {} (goal at most 1.2x), PSS {}\n", ratio_summary(private_ratios),
             ratio_summary(pss_ratios));
  return 0;
}

// ---- the run ----

int run(const Options& options) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    fmt::print(stderr, "no DISPLAY or session bus: run this under core/tests/run-under-xvfb\n");
    return 2;
  }
  // The application's web processes come to us when it ends, to be reaped before the floor starts.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  auto fail = [](std::string_view what, const std::string& error) {
    fmt::print(stderr, "{}: {}\n", what, error);
    return 1;
  };

  for (const auto& program : {options.programs.app, options.programs.floor})
    if (auto written = write_back(program); !written) return fail("the programs", written.error().message);

  auto session = AppSession::start({.programs = options.programs});
  if (!session) return fail("the application did not start", session.error());
  AppSession& app = **session;

  auto editor = app.open_editor("Parlune makes every sentence better", {{14, 28}});
  if (!editor) return fail("the editor", editor.error());
  std::vector<double> machine;
  std::thread bare_loop([&machine] { machine = bare_loop_gaps(std::chrono::milliseconds(50), 100); });
  const auto idle = idle_stalls(app, std::chrono::milliseconds(50), 100);
  bare_loop.join();
  std::vector<double> capture_stalls;
  CaptureSteps steps;
  const std::string load_before = bench::load_average();
  auto latencies = capture_latencies(app, **editor, options.presses, capture_stalls, steps);
  if (!latencies) return fail("capture latency", latencies.error());
  // Printed at once: a later part that fails on a loaded machine does not take these figures with it.
  fmt::print("capture latency, editor's copy -> picker:show: {}\n", summary(*latencies));
  fmt::print("  load average before the presses: {}, after: {}\n", load_before, bench::load_average());
  fmt::print("  each press (ms): {:.1f}\n", fmt::join(*latencies, ", "));
  fmt::print("  longest main-loop stall, chord -> picker:show: {:.1f} ms (stalls under 3 ms are not seen)\n",
             percentile(capture_stalls, 1.0));
  fmt::print("  longest stall of each press: {}\n", summary(capture_stalls));
  fmt::print("  longest stall per 50 ms while idle, before the presses: {}\n", summary(idle));
  fmt::print("  longest gap per 50 ms of a bare GLib loop ticking beside it (the machine's own): {}\n",
             summary(machine));
  if (!steps.to_owner_seen.empty()) fmt::print("  copy -> owner change seen: {}\n", summary(steps.to_owner_seen));
  if (!steps.to_text_read.empty()) fmt::print("  copy -> copied text read: {}\n", summary(steps.to_text_read));
  if (!steps.to_picker_show.empty()) fmt::print("  text read -> picker:show: {}\n", summary(steps.to_picker_show));
  if (!steps.seen_to_asked.empty()) fmt::print("  owner change seen -> text asked: {}\n", summary(steps.seen_to_asked));
  if (!steps.asked_to_read.empty())
    fmt::print("  text asked -> read (the editor answering): {}\n", summary(steps.asked_to_read));
  if (!steps.own_time.empty())
    fmt::print("  capture latency less the editor's answer: {}\n", summary(steps.own_time));
  fmt::print("  main thread on a processor, chord -> picker:show seen: {}\n", summary(steps.main_running));
  fmt::print("  main thread runnable but waiting for a processor, same span: {}\n", summary(steps.main_waiting));
  fmt::print("  trace lines during the longest stall:\n    {}\n", fmt::join(steps.longest_stall, "\n    "));
  std::sort(steps.presses.begin(), steps.presses.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t i = 0; i < std::min<std::size_t>(3, steps.presses.size()); ++i)
    fmt::print("  slowest press {} ({:.1f} ms), after the editor's copy:\n    {}\n", i + 1,
               steps.presses[i].first, fmt::join(steps.presses[i].second, "\n    "));
  editor->reset();

  auto accept_editor = app.open_editor(kAcceptedText, std::nullopt);
  if (!accept_editor) return fail("the editor", accept_editor.error());
  auto accepts = accept_latencies(app, **accept_editor, options.accepts);
  if (!accepts) return fail("Accept", accepts.error());
  if (accepts->latencies.empty()) return fail("Accept", "no round completed");
  accept_editor->reset();

  auto words_editor = app.open_editor(kWords, {{0, int(kWords.size())}});
  if (!words_editor) return fail("the editor", words_editor.error());
  auto delays = stream_delays(app, kWords, options.requests);
  if (!delays) return fail("the chunk path", delays.error());
  words_editor->reset();
  if (!app.app().stop_until_gone()) fmt::print(stderr, "warning: processes of the application outlived it\n");
  session->reset();

  fmt::print("Accept, call reached the core -> text in the editor: {}\n", summary(accepts->latencies));
  fmt::print("  longest main-loop stall, Accept -> text in the editor: {:.1f} ms\n", percentile(accepts->stalls, 1.0));
  fmt::print("chunk emitted -> shown in the popup, {} requests: {}\n", options.requests, summary(*delays));
  return report_memory(options.programs, options.memory_rounds);
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  if (argc % 2 == 0) return std::nullopt;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--presses")
      options.presses = std::atoi(argv[i + 1]);
    else if (name == "--requests")
      options.requests = std::atoi(argv[i + 1]);
    else if (name == "--accepts")
      options.accepts = std::atoi(argv[i + 1]);
    else if (name == "--memory-rounds")
      options.memory_rounds = std::atoi(argv[i + 1]);
    else if (name == "--app")
      options.programs.app = argv[i + 1];
    else if (name == "--editor")
      options.programs.editor = argv[i + 1];
    else if (name == "--floor")
      options.programs.floor = argv[i + 1];
    else
      return std::nullopt;
  }
  if (options.presses < 1 || options.requests < 1 || options.memory_rounds < 1) return std::nullopt;
  return options;
}

}  // namespace
}  // namespace parlune::e2e

int main(int argc, char** argv) {
  const auto options = parlune::e2e::parse_options(argc, argv);
  if (!options) {
    fmt::print(stderr, "usage: capture_and_stream [--presses N] [--requests N] [--accepts N] [--memory-rounds N] [--app PATH] "
                       "[--editor PATH] [--floor PATH]\n");
    return 2;
  }
  return parlune::e2e::run(*options);
}
