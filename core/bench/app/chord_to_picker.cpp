// Chord to picker painted in the real application: from the launcher chord's key press, sent with XTest,
// to the first frame on screen at which the picker shows its text. Run it on a display:
//
//   core/tests/run-under-xvfb build/test/core/chord_to_picker [--presses N] [--app PATH]
//
// It starts `parlune --mock-backend` (or the program at PATH: another build, to set beside this one) as
// the end-to-end test does, with the fixture editor holding the selection, and presses the chord N
// times (30 by default), closing the picker between presses. The screen is read where the picker
// appears until it matches the picker as it looks once settled (taken at a first press that is not
// counted). Each press is also broken down by the application's timeline:
// the chord seen, the copy keystroke sent, the clipboard's owner changed, the copied text read,
// picker:show emitted, the window shown and mapped (unseen), the page's first frame after that, and
// the window given its shape once that frame was painted.
//
// Each press of the chord is followed by one of F9 to the floor (webview_floor --key-to-paint, running
// beside the application): a loaded, hidden window with a web view of two lines of text, shown at the
// key press. The same screen reads time it, so the report sets the picker painted beside the least
// that a window with a web view takes from a key press to its first frame on screen.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_session.hpp"
#include "screen_frames.hpp"

namespace parlune::e2e {
namespace {

using std::chrono::microseconds;

constexpr int kWarmUpPresses = 1;
constexpr auto kPaintLimit = std::chrono::seconds(3);
// A few pixels may differ (anti-aliasing settles); the text itself is far more than this.
constexpr double kMismatchAllowed = 0.002;

std::int64_t now_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * double(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

bool looks_like(const std::vector<std::uint32_t>& seen, const std::vector<std::uint32_t>& settled) {
  if (seen.size() != settled.size() || seen.empty()) return false;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) differ += seen[i] != settled[i];
  return double(differ) <= kMismatchAllowed * double(seen.size());
}

// The wall-clock µs at which the area first looked like `settled`, read as fast as the server answers.
std::optional<std::int64_t> painted_at(ScreenReader& screen, const Geometry& area,
                                       const std::vector<std::uint32_t>& settled) {
  const auto give_up = std::chrono::steady_clock::now() + kPaintLimit;
  while (std::chrono::steady_clock::now() < give_up) {
    auto pixels = screen.read(area).rgb;
    const std::int64_t at = now_micros();
    if (looks_like(pixels, settled)) return at;
    std::this_thread::sleep_for(microseconds(500));
  }
  return std::nullopt;
}

// The steps of one press in the timeline, in µs after the press; a step not seen is left out.
using Steps = std::map<std::string, double>;
const std::vector<std::string> kStepOrder = {"chord seen",    "copy keystroke", "clipboard changed",
                                             "text read",     "picker:show",    "window shown",
                                             "window mapped", "page frame",     "window revealed", "painted"};

Steps steps_of(const std::vector<TraceLine>& lines, std::int64_t pressed) {
  Steps steps;
  auto note = [&](const std::string& step, double micros) {
    if (!steps.contains(step)) steps[step] = (micros - double(pressed)) / 1000.0;
  };
  bool copied = false, shown = false;
  for (const TraceLine& line : lines) {
    if (line.kind == "chord") note("chord seen", double(line.micros));
    if (line.kind == "key" && line.detail.starts_with("c ")) copied = true, note("copy keystroke", double(line.micros));
    if (copied && line.kind == "clipboard" && line.detail == "owner changed")
      note("clipboard changed", double(line.micros));
    if (line.kind == "clipboard" && line.detail == "text read") note("text read", double(line.micros));
    if (emitted("picker", "picker:show")(line)) note("picker:show", double(line.micros));
    if (line.kind == "shown" && line.label == "picker") shown = true, note("window shown", double(line.micros));
    if (line.kind == "mapped" && line.label == "picker") note("window mapped", double(line.micros));
    if (line.kind == "revealed" && line.label == "picker") note("window revealed", double(line.micros));
    if (shown && line.kind == "text" && line.label == "picker")
      note("page frame", nlohmann::json::parse(line.detail)["t"].get<double>() * 1000.0);
  }
  return steps;
}

struct Press {
  Steps steps;
};

// ---- the floor ----

// Where the floor's window shows: away from the picker and the editor.
constexpr Geometry kFloorAt{40, 40, 300, 138};
const std::vector<std::string> kFloorKey = {"F9"};

struct Floor {
  TempDir dir;
  std::optional<Child> child;  // ended before its HOME goes
};

std::expected<std::unique_ptr<Floor>, std::string> start_floor() {
  auto floor = std::make_unique<Floor>();
  auto child = Child::start({{PARLUNE_FLOOR_PATH, "--key-to-paint", std::to_string(kFloorAt.x), std::to_string(kFloorAt.y)},
                             {{"HOME", floor->dir.path().string()}, {"NO_AT_BRIDGE", "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
                             floor->dir.path() / "stdout",
                             std::nullopt});
  if (!child) return std::unexpected(child.error());
  floor->child.emplace(std::move(*child));
  if (!wait_until([&] { return read_file(floor->dir.path() / "stdout").starts_with("loaded"); }, kStartLimit))
    return std::unexpected("the floor's page never loaded");
  return floor;
}

// From the key press to the floor's window looking as it does settled (none the first time: it is
// read settled then); the window is hidden again after.
std::expected<std::optional<double>, std::string> floor_press(XSession& x, ScreenReader& screen,
                                                              std::vector<std::uint32_t>& settled) {
  const std::int64_t pressed = now_micros();
  x.chord(kFloorKey);
  std::optional<double> painted;
  if (settled.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    settled = screen.read(kFloorAt).rgb;
  } else if (auto at = painted_at(screen, kFloorAt, settled)) {
    painted = double(*at - pressed) / 1000.0;
  } else {
    return std::unexpected("the floor's window never looked as it does settled");
  }
  x.chord(kFloorKey);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  return painted;
}

std::expected<Press, std::string> one_press(AppSession& session, ScreenReader& screen, const Geometry& picker_at,
                                            const std::vector<std::uint32_t>* settled) {
  session.x().move_pointer(kPointerX, kPointerY);
  const std::size_t from = session.trace().mark();
  const std::int64_t pressed = now_micros();
  session.x().chord(kLauncherChord);

  std::optional<std::int64_t> painted;
  if (settled) painted = painted_at(screen, picker_at, *settled);
  if (session.wait_shown(kPicker, picker_at) != picker_at) return std::unexpected("the picker never showed beside the pointer");
  if (settled && !painted) return std::unexpected("the picker never looked as it does settled");
  if (auto frame = session.trace().wait_for("a picker frame", kind_of("text", "picker"), from); !frame)
    return std::unexpected(frame.error());

  Press press{steps_of(session.trace().since(from), pressed)};
  if (painted) press.steps["painted"] = double(*painted - pressed) / 1000.0;
  return press;
}

std::expected<void, std::string> close_picker(AppSession& session, const Geometry& picker_at) {
  const std::size_t from = session.trace().mark();
  if (auto closed = session.click("picker", "close", picker_at); !closed) return closed;
  if (auto hidden = session.trace().wait_for("hidden picker", kind_of("hidden", "picker"), from); !hidden)
    return std::unexpected(hidden.error());
  session.x().move_pointer(kPointerX, kPointerY);
  // The screen under the picker is drawn again before the next press reads it.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  return {};
}

int run(int presses, const Programs& programs) {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    fmt::print(stderr, "no DISPLAY or session bus: run this under core/tests/run-under-xvfb\n");
    return 2;
  }
  auto fail = [](std::string_view what, const std::string& error) {
    fmt::print(stderr, "{}: {}\n", what, error);
    return 1;
  };
  auto session = AppSession::start({.programs = programs});
  if (!session) return fail("the application did not start", session.error());
  AppSession& app = **session;
  auto editor = app.open_editor("Parlune makes every sentence better", {{14, 28}});
  if (!editor) return fail("the editor", editor.error());
  auto screen = ScreenReader::open();
  if (!screen) return fail("the screen", screen.error());
  auto floor = start_floor();
  if (!floor) return fail("the floor", floor.error());
  std::vector<std::uint32_t> floor_settled;
  std::vector<double> floor_painted;

  const Geometry picker_at = beside_pointer(kPicker, kPointerX, kPointerY);
  std::vector<std::uint32_t> settled;
  std::vector<Press> measured;
  for (int press = 0; press < kWarmUpPresses + presses; ++press) {
    const bool warm_up = press < kWarmUpPresses;
    auto done = one_press(app, **screen, picker_at, warm_up ? nullptr : &settled);
    if (!done) return fail(fmt::format("press {}", press), done.error());
    if (warm_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      settled = (*screen)->read(picker_at).rgb;
    } else {
      measured.push_back(std::move(*done));
    }
    if (auto closed = close_picker(app, picker_at); !closed) return fail(fmt::format("press {}", press), closed.error());
    auto floor_done = floor_press(app.x(), **screen, floor_settled);
    if (!floor_done) return fail(fmt::format("floor press {}", press), floor_done.error());
    if (*floor_done) floor_painted.push_back(**floor_done);
  }

  fmt::print("chord -> picker painted, {} presses (ms after the chord's key press):\n", measured.size());
  fmt::print("  {:<18} {:>7} {:>7} {:>7} {:>7}\n", "step", "median", "p10", "p90", "max");
  for (const std::string& step : kStepOrder) {
    std::vector<double> values;
    for (const Press& press : measured)
      if (auto found = press.steps.find(step); found != press.steps.end()) values.push_back(found->second);
    if (values.empty()) {
      fmt::print("  {:<18} not seen\n", step);
      continue;
    }
    fmt::print("  {:<18} {:>7.1f} {:>7.1f} {:>7.1f} {:>7.1f}{}\n", step, percentile(values, 0.5),
               percentile(values, 0.1), percentile(values, 0.9), percentile(values, 1.0),
               values.size() == measured.size() ? "" : fmt::format("  (seen {} times)", values.size()));
  }
  std::vector<double> painted, ratios;
  for (std::size_t i = 0; i < measured.size() && i < floor_painted.size(); ++i) {
    if (auto found = measured[i].steps.find("painted"); found != measured[i].steps.end()) {
      painted.push_back(found->second);
      ratios.push_back(found->second / floor_painted[i]);
    }
  }
  fmt::print("floor, F9 -> window painted, {} presses: median {:.1f} ms, p10 {:.1f}, p90 {:.1f}, max {:.1f}\n",
             floor_painted.size(), percentile(floor_painted, 0.5), percentile(floor_painted, 0.1),
             percentile(floor_painted, 0.9), percentile(floor_painted, 1.0));
  if (!ratios.empty())
    fmt::print("picker painted / floor painted, each press beside the floor's next: median {:.2f}x ({:.2f}-{:.2f}), "
               "ratio of medians {:.2f}x (goal at most 1.5x)\n",
               percentile(ratios, 0.5), percentile(ratios, 0.0), percentile(ratios, 1.0),
               percentile(painted, 0.5) / percentile(floor_painted, 0.5));
  return 0;
}

}  // namespace
}  // namespace parlune::e2e

int main(int argc, char** argv) {
  int presses = 30;
  parlune::e2e::Programs programs;
  bool understood = argc % 2 == 1;
  for (int i = 1; understood && i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--presses")
      presses = std::atoi(argv[i + 1]);
    else if (name == "--app")
      programs.app = argv[i + 1];
    else
      understood = false;
  }
  if (!understood || presses < 1) {
    fmt::print(stderr, "usage: chord_to_picker [--presses N] [--app PATH]\n");
    return 2;
  }
  return parlune::e2e::run(presses, programs);
}
