// The rephrase road of the real application, timed, and its memory after use against the floor of this
// platform (a bare GTK window with one web view showing an empty page). Run it on a display:
//
//   core/tests/run-under-xvfb build/measure/core/capture_and_stream [--presses N] [--requests N]
//
// It starts `parlune --mock-backend` as the end-to-end test does (a temporary HOME of a signed-in user,
// a fake tray host, the fixture editor holding the selection) and reports:
//   - capture latency: from the editor's own copy (its "copy-clipboard" handler done) to the core
//     telling the picker to show, for each launcher chord, the picker closed between presses;
//   - the chunk path: from each streamed piece leaving the core to the frame at which the popup shows
//     the text up to it, over quick-chord requests of twenty words each;
//   - the PSS of the application's process tree after those requests, and of the floor, started once
//     the application has gone so that the two share no pages.

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "app_session.hpp"
#include "memory.hpp"

namespace parlune::e2e {
namespace {

// After its page has loaded the floor's web process still settles (fonts, first paint), as the
// application's has long done by the time its memory is read.
constexpr auto kQuiet = std::chrono::seconds(1);

struct Options {
  int presses = 10;
  int requests = 10;
  Programs programs;
};

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * double(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

std::string summary(const std::vector<double>& values) {
  return fmt::format("median {:.1f} ms, p90 {:.1f} ms, max {:.1f} ms (n={})", percentile(values, 0.5),
                     percentile(values, 0.9), percentile(values, 1.0), values.size());
}

// ---- capture latency ----

std::expected<std::vector<double>, std::string> capture_latencies(AppSession& session, const Editor& editor,
                                                                  int presses) {
  const Geometry picker_at = beside_pointer(kPicker, kPointerX, kPointerY);
  std::vector<double> latencies;
  for (int press = 0; press < presses; ++press) {
    session.x().move_pointer(kPointerX, kPointerY);
    std::size_t from = session.trace().mark();
    const std::size_t copies_before = editor.copies().size();
    session.x().chord(kLauncherChord);

    auto show = session.trace().wait_for("picker:show", emitted("picker", "picker:show"), from);
    if (!show) return std::unexpected(fmt::format("press {}: {}", press, show.error()));
    const auto copies = editor.copies();
    if (copies.size() <= copies_before) return std::unexpected(fmt::format("press {}: the editor handled no copy", press));
    latencies.push_back(double(show->micros - copies.back()) / 1000.0);

    if (session.wait_shown(kPicker, picker_at) != picker_at)
      return std::unexpected(fmt::format("press {}: the picker never showed beside the pointer", press));
    if (auto closed = session.click("picker", "close", picker_at); !closed)
      return std::unexpected(fmt::format("press {}: {}", press, closed.error()));
    if (auto hidden = session.trace().wait_for("hidden picker", kind_of("hidden", "picker"), from); !hidden)
      return std::unexpected(fmt::format("press {}: {}", press, hidden.error()));
  }
  return latencies;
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

// ---- the floor ----

std::expected<std::vector<ProcessMemory>, std::string> floor_memory(const Programs& programs) {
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
  return *memory;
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

  auto session = AppSession::start({.programs = options.programs});
  if (!session) return fail("the application did not start", session.error());
  AppSession& app = **session;

  auto editor = app.open_editor("Parlune makes every sentence better", {{14, 28}});
  if (!editor) return fail("the editor", editor.error());
  auto latencies = capture_latencies(app, **editor, options.presses);
  if (!latencies) return fail("capture latency", latencies.error());
  editor->reset();

  const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                            "fifteen sixteen seventeen eighteen nineteen twenty";
  auto words_editor = app.open_editor(words, {{0, int(words.size())}});
  if (!words_editor) return fail("the editor", words_editor.error());
  auto delays = stream_delays(app, words, options.requests);
  if (!delays) return fail("the chunk path", delays.error());

  auto app_memory = process_tree_memory(app.app_pid());
  if (!app_memory) return fail("the application's memory", app_memory.error().message);
  words_editor->reset();
  if (!app.app().stop_until_gone()) fmt::print(stderr, "warning: processes of the application outlived it\n");
  session->reset();
  auto floor = floor_memory(options.programs);
  if (!floor) return fail("the floor", floor.error());

  fmt::print("capture latency, editor's copy -> picker:show: {}\n", summary(*latencies));
  fmt::print("  each press (ms): {:.1f}\n", fmt::join(*latencies, ", "));
  fmt::print("chunk emitted -> shown in the popup, {} requests: {}\n", options.requests, summary(*delays));
  const auto app_kb = total_pss_kb(*app_memory), floor_kb = total_pss_kb(*floor);
  fmt::print("application after {} requests: {} kB PSS ({})\n", options.requests, app_kb, describe_tree(*app_memory));
  fmt::print("floor: {} kB PSS ({})\n", floor_kb, describe_tree(*floor));
  fmt::print("application / floor: {:.2f}x (goal at most 1.50x)\n", double(app_kb) / double(floor_kb));
  return 0;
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
    else if (name == "--app")
      options.programs.app = argv[i + 1];
    else if (name == "--editor")
      options.programs.editor = argv[i + 1];
    else if (name == "--floor")
      options.programs.floor = argv[i + 1];
    else
      return std::nullopt;
  }
  if (options.presses < 1 || options.requests < 1) return std::nullopt;
  return options;
}

}  // namespace
}  // namespace parlune::e2e

int main(int argc, char** argv) {
  const auto options = parlune::e2e::parse_options(argc, argv);
  if (!options) {
    fmt::print(stderr, "usage: capture_and_stream [--presses N] [--requests N] [--app PATH] [--editor PATH] "
                       "[--floor PATH]\n");
    return 2;
  }
  return parlune::e2e::run(*options);
}
