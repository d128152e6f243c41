// What the screen shows of the picker and the popup, frame by frame, in the real application on a
// virtual desktop, with and without a compositing manager: each showing paints only the request at
// hand (never a frame of the last request, a hover left from it, or a blank window), and the web
// view's own menu, whose Reload would cut an answer, is not offered. The screen is read where the
// windows appear about every millisecond (core/tests/e2e/screen_frames.hpp) and lined up with the
// application's timeline.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <atomic>
#include <string>
#include <vector>

#include "app_session.hpp"
#include "screen_frames.hpp"

namespace parlune::e2e {
namespace {

struct Compositor {
  std::string name;
  std::vector<std::string> argv;  // empty: none
  friend void PrintTo(const Compositor& compositor, std::ostream* out) { *out << compositor.name; }
};

const Compositor kCompositors[] = {
    {"none", {}},
    {"xcompmgr", {"xcompmgr"}},
    {"picom", {"picom", "--config", "/dev/null", "--backend", "xrender"}},
    {"picom_fading", {"picom", "--config", "/dev/null", "--backend", "xrender", "--fading"}},
};

// The regions the looks are told apart by, in window coordinates: each page's header is the same in
// every look of it, and fits the opacity; the picker's first row holds the last hover, and the
// popup's footer tells a finished answer (Accept) from one under way (Stop).
constexpr Region kHeader{0, 0, 0, 32};  // full width
constexpr Region kPickerFirstRow{6, 38, 288, 46};
constexpr int kPopupFooterHeight = 40;
// The plain part of the picker's first row, where its hovered look shows.
constexpr int kRowPlainX = 150, kRowPlainY = 41;
constexpr std::uint32_t kRowHovered = 0xf6f6ff;
// Frames a window shows at less than this opacity are not judged: nothing of it can be told yet.
constexpr double kSeenAlpha = 0.3;
// A blank window is nothing but near-white (the window's own background): fewer than this share of
// its header differs from white.
constexpr double kBlankShare = 0.01;

std::int64_t now_micros() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

Region full_width(Region region, int width) {
  region.width = width;
  return region;
}
Region footer_of(const PageWindow& page) { return {0, page.height - kPopupFooterHeight, page.width, kPopupFooterHeight}; }

Pixels crop(const Pixels& from, const Geometry& area, const Geometry& part) {
  Pixels cropped{part.width, part.height, {}};
  cropped.rgb.reserve(std::size_t(part.width) * std::size_t(part.height));
  for (int y = part.y - area.y; y < part.y - area.y + part.height; ++y)
    for (int x = part.x - area.x; x < part.x - area.x + part.width; ++x)
      cropped.rgb.push_back(from.rgb[std::size_t(y) * std::size_t(from.width) + std::size_t(x)]);
  return cropped;
}

std::uint32_t pixel_at(const Pixels& pixels, int x, int y) {
  return pixels.rgb[std::size_t(y) * std::size_t(pixels.width) + std::size_t(x)];
}

std::int64_t first_at(const std::vector<TraceLine>& lines, const Trace::Match& match) {
  auto found = std::find_if(lines.begin(), lines.end(), match);
  return found == lines.end() ? INT64_MAX : found->micros;
}

// The frames seen in [from, to), each cut to `part`, with the one before `from` as what was under it.
struct Showing {
  Pixels under;
  std::vector<Frame> frames;
};
Showing showing_between(const std::vector<Frame>& recorded, const Geometry& area, const Geometry& part,
                        std::int64_t from, std::int64_t to) {
  Showing showing{crop(recorded.front().pixels, area, part), {}};
  for (const Frame& frame : recorded) {
    if (frame.micros < from) showing.under = crop(frame.pixels, area, part);
    if (frame.micros >= from && frame.micros < to) showing.frames.push_back({frame.micros, crop(frame.pixels, area, part)});
  }
  return showing;
}

class Frames : public ::testing::TestWithParam<Compositor> {
 protected:
  void SetUp() override {
    const Compositor& compositor = GetParam();
    auto x = XSession::open();
    ASSERT_TRUE(x) << x.error();
    std::filesystem::create_directories(log_dir());
    if (!compositor.argv.empty()) {
      ChildOptions options{.argv = compositor.argv, .env = {}, .stdout_path = {}, .stderr_path = log_dir() / "compositor.log"};
      auto started = Child::start(options);
      ASSERT_TRUE(started) << started.error();
      compositor_.emplace(std::move(*started));
      ASSERT_TRUE(wait_until([&] { return x->composited(); })) << "the compositing manager never took the screen: "
                                                               << tail_of_file(log_dir() / "compositor.log");
    }
    // No warm-up request: the first request of the case is the windows' first showing.
    auto started = AppSession::start({.warm_up = false});
    ASSERT_TRUE(started) << "the application did not start: " << started.error();
    session = std::move(*started);
    for (const char* label : {"picker", "popup"})
      ASSERT_TRUE(trace().wait_for(fmt::format("the {} page loaded", label), kind_of("loaded", label), 0, kStartLimit));
  }
  void TearDown() override {
    session.reset();
    compositor_.reset();
  }

  std::filesystem::path log_dir() const {
    return std::filesystem::path(PARLUNE_E2E_SCREENSHOTS) / ("frames-" + GetParam().name);
  }
  void keep(const Pixels& pixels, const std::string& name) {
    auto written = write_png(pixels, log_dir() / (name + ".png"));
    EXPECT_TRUE(written) << written.error();
  }

  Trace& trace() { return session->trace(); }

  // Reads `area` until it stays the same for a quarter of a second.
  Pixels settled(ScreenReader& screen, const Geometry& area) {
    Pixels last = screen.read(area);
    auto since = Clock::now();
    wait_until([&] {
      Pixels now = screen.read(area);
      if (!(now == last)) {
        last = std::move(now);
        since = Clock::now();
      }
      return Clock::now() - since >= milliseconds(250);
    });
    return last;
  }

  // Counts the frames of `showing` that are nearer the stale look than the current one in `judged`.
  std::size_t count_stale(const Showing& showing, const Pixels& stale, const Pixels& current, const Region& fit,
                          const Region& judged, const std::string& what) {
    std::size_t count = 0;
    std::size_t seen = 0;
    for (const Frame& frame : showing.frames) {
      const Blend as_current = compare_with_look(frame.pixels, current, showing.under, fit, judged);
      if (as_current.alpha < kSeenAlpha) continue;
      ++seen;
      const Blend as_stale = compare_with_look(frame.pixels, stale, showing.under, fit, judged);
      if (as_stale.difference >= as_current.difference) continue;
      if (count++ == 0) keep(frame.pixels, what + "-stale-frame");
      ADD_FAILURE() << what << ": a frame at " << frame.micros << " µs (opacity " << as_current.alpha
                    << ") shows the last request's look (difference " << as_stale.difference << ") rather than this one's ("
                    << as_current.difference << ")";
    }
    EXPECT_GT(seen, 0u) << what << ": no frame of the window was seen at all";
    return count;
  }

  // Counts the frames of `showing` that are a blank window.
  std::size_t count_blank(const Showing& showing, const std::string& what) {
    std::size_t count = 0;
    if (showing.frames.empty()) return 0;
    const Pixels white = plain(showing.frames.front().pixels, 0xffffff);
    // Inside the line that a window draws along its edge where nothing composites a shadow.
    const Region header{2, 2, white.width - 4, kHeader.height - 2};
    for (const Frame& frame : showing.frames) {
      const Blend blend = compare_with_look(frame.pixels, white, showing.under, header, header);
      if (blend.alpha < kSeenAlpha) continue;
      if (share_unlike(frame.pixels, white, showing.under, blend.alpha, header, 24) >= kBlankShare) continue;
      if (count++ == 0) keep(frame.pixels, what + "-blank-frame");
      ADD_FAILURE() << what << ": a frame at " << frame.micros << " µs is a blank window";
    }
    return count;
  }

  std::unique_ptr<AppSession> session;

 private:
  std::optional<Child> compositor_;
};

// Long enough that its answer still streams once a compositing manager has faded the popup in on a
// loaded machine.
const std::string kSecondText =
    "A different text that nobody has rephrased here before, with words enough to stream for a good while "
    "even on a machine that is busy with other work, so that its look while streaming can be read";

// Every place at which a window of the application with the given size is seen on screen from a
// moment on, looked at every millisecond on a connection of its own.
class PlacesSeen {
 public:
  PlacesSeen(pid_t app, const PageWindow& page) {
    thread_ = std::thread([this, app, page] {
      auto x = XSession::open();
      if (!x) return;
      while (!stopping_) {
        const std::int64_t looked = now_micros();
        if (auto at = x->shown_window(app, page.width, page.height)) seen_.push_back({looked, at->x, at->y});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~PlacesSeen() { join(); }
  std::set<std::pair<int, int>> stop(std::int64_t from_micros) {
    join();
    std::set<std::pair<int, int>> places;
    for (const auto& [micros, x, y] : seen_)
      if (micros >= from_micros) places.insert({x, y});
    return places;
  }

 private:
  void join() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::atomic<bool> stopping_{false};
  std::vector<std::tuple<std::int64_t, int, int>> seen_;
  std::thread thread_;
};

// Two requests in a row at two places. The first ends with its answer on screen and the pointer's
// hover on the picker's first row; the second must show neither, nor a blank window, at any frame.
TEST_P(Frames, EachShowingPaintsOnlyTheRequestAtHand) {
  auto screen_opened = ScreenReader::open();
  ASSERT_TRUE(screen_opened) << screen_opened.error();
  ScreenReader& screen = **screen_opened;

  // ---- the first request: the first showing of each window ----
  auto first_editor = session->open_editor("Parlune makes every sentence you write better, clearer and kinder", {{0, 66}});
  ASSERT_TRUE(first_editor) << first_editor.error();
  const int first_x = kPointerX, first_y = 250;
  const Geometry picker1 = beside_pointer(kPicker, first_x, first_y);
  const Geometry popup1 = popup_on_picker(picker1);
  session->x().move_pointer(first_x, first_y);
  auto recorder1 = FrameRecorder::start(popup1);
  ASSERT_TRUE(recorder1) << recorder1.error();
  std::size_t from = trace().mark();
  Pixels hovered_picker;
  // The first chord may come before the pages listen (no warm-up here): a pick that the picker page
  // did not hear of does nothing, and the next chord shows the picker again. The popup's first
  // showing comes with the first pick that works.
  for (int attempt = 0; attempt < 10 && !std::ranges::any_of(trace().since(from), kind_of("shown", "popup")); ++attempt) {
    const std::size_t chord_from = trace().mark();
    session->x().move_pointer(first_x, first_y);
    session->x().chord(kLauncherChord);
    if (!trace().wait_for("shown picker", kind_of("shown", "picker"), chord_from, milliseconds(2000))) continue;
    ASSERT_TRUE(session->wait_shown(kPicker, picker1)) << trace().tail();
    // The hover the first request leaves behind, on screen.
    session->x().move_pointer(picker1.x + kRowPlainX, picker1.y + kRowPlainY + 10);
    if (!wait_until([&] { return pixel_at(screen.read(picker1), kRowPlainX, kRowPlainY) == kRowHovered; })) continue;
    hovered_picker = settled(screen, picker1);
    if (!session->click("picker", "rephrase", picker1, milliseconds(2000))) continue;
    (void)trace().wait_for("shown popup", kind_of("shown", "popup"), chord_from, milliseconds(3000));
  }
  ASSERT_FALSE(hovered_picker.rgb.empty()) << "the picker's first row never showed the pointer's hover";
  ASSERT_TRUE(trace().wait_for("the whole first answer", page_text_contains("popup", "[mock] Parlune makes"), from,
                                 milliseconds(15000)))
      << trace().tail(40) << session->logs();
  ASSERT_TRUE(trace().wait_for("the first answer's Accept", page_text_contains("popup", "Accept"), from));
  ASSERT_TRUE(session->wait_shown(kPopup, popup1));
  const Pixels first_answer = settled(screen, popup1);
  auto frames1 = (*recorder1)->stop();
  const auto lines1 = trace().since(from);

  // Judged from the showing whose pick worked: one before it came while the page was not yet set up
  // to hear of it, and showed a picker that could not answer at all.
  const std::int64_t popup_shown = first_at(lines1, kind_of("shown", "popup"));
  std::int64_t picker_shown = 0;
  for (const TraceLine& line : lines1)
    if (kind_of("shown", "picker")(line) && line.micros < popup_shown) picker_shown = line.micros;
  const Showing first_picker =
      showing_between(frames1, popup1, picker1, picker_shown, first_at(lines1, kind_of("mapped", "popup")));
  const Showing first_popup = showing_between(frames1, popup1, popup1, popup_shown,
                                              first_at(lines1, emitted("popup", "rephrase:done")));
  EXPECT_EQ(count_blank(first_picker, "first picker"), 0u);
  EXPECT_EQ(count_blank(first_popup, "first popup"), 0u);

  // ---- the second request, somewhere else ----
  auto second_editor =
      session->open_editor(kSecondText, {{0, int(kSecondText.size())}});
  ASSERT_TRUE(second_editor) << second_editor.error();
  const int second_x = kPointerX, second_y = 700;
  const Geometry picker2 = beside_pointer(kPicker, second_x, second_y);
  const Geometry popup2 = popup_on_picker(picker2);
  session->x().move_pointer(second_x, second_y);
  auto recorder2 = FrameRecorder::start(popup2);
  ASSERT_TRUE(recorder2) << recorder2.error();
  // Neither window may show anywhere else on its way to the screen, such as where it was last.
  PlacesSeen picker_places(session->app_pid(), kPicker);
  PlacesSeen popup_places(session->app_pid(), kPopup);
  from = trace().mark();
  session->x().chord(kLauncherChord);
  ASSERT_TRUE(session->wait_shown(kPicker, picker2)) << trace().tail();
  const Pixels plain_picker = settled(screen, picker2);
  // From here on the pointer hovers the picker's first row on its way to the click.
  const std::int64_t pointing = now_micros();
  ASSERT_TRUE(session->click("picker", "rephrase", picker2));
  ASSERT_TRUE(trace().wait_for("the second answer streaming", page_text_contains("popup", "[mock] A different"), from));
  ASSERT_TRUE(session->wait_shown(kPopup, popup2));
  // Read once it shows in full (a compositing manager may fade it in): its header is then the first
  // answer's.
  const Region popup_header = full_width(kHeader, kPopup.width);
  const Geometry popup2_header{popup2.x, popup2.y, popup2.width, kHeader.height};
  const Pixels answer_header = crop(first_answer, popup1, {popup1.x, popup1.y, popup1.width, kHeader.height});
  ASSERT_TRUE(wait_until([&] { return screen.read(popup2_header) == answer_header; }))
      << "the second popup's header never looked like the first's";
  const Pixels streaming = screen.read(popup2);
  ASSERT_FALSE(std::ranges::any_of(trace().since(from), emitted("popup", "rephrase:done")))
      << "the second answer was done before its streaming look was read";
  ASSERT_TRUE(trace().wait_for("the second answer done", emitted("popup", "rephrase:done"), from, milliseconds(15000)));
  auto frames2 = (*recorder2)->stop();
  const auto lines2 = trace().since(from);
  const std::set<std::pair<int, int>> only_picker2{{picker2.x, picker2.y}}, only_popup2{{popup2.x, popup2.y}};
  EXPECT_EQ(picker_places.stop(first_at(lines2, kind_of("shown", "picker"))), only_picker2);
  EXPECT_EQ(popup_places.stop(first_at(lines2, kind_of("shown", "popup"))), only_popup2);

  const Showing second_picker =
      showing_between(frames2, popup2, picker2, first_at(lines2, kind_of("shown", "picker")), pointing);
  const Showing second_popup = showing_between(frames2, popup2, popup2, first_at(lines2, kind_of("shown", "popup")),
                                               first_at(lines2, emitted("popup", "rephrase:done")));
  const Region picker_header = full_width(kHeader, kPicker.width);
  EXPECT_EQ(count_stale(second_picker, hovered_picker, plain_picker, picker_header, kPickerFirstRow, "second picker"), 0u);
  EXPECT_EQ(count_stale(second_popup, first_answer, streaming, popup_header, footer_of(kPopup), "second popup"), 0u);
  EXPECT_EQ(count_blank(second_picker, "second picker"), 0u);
  EXPECT_EQ(count_blank(second_popup, "second popup"), 0u);

  keep(hovered_picker, "first-picker-hovered");
  keep(first_answer, "first-popup-answer");
  keep(plain_picker, "second-picker");
  keep(streaming, "second-popup-streaming");
  const std::size_t reads = (*recorder1)->reads() + (*recorder2)->reads();
  std::cout << "frames kept: " << frames1.size() << " + " << frames2.size() << " of " << reads << " reads\n";
}

INSTANTIATE_TEST_SUITE_P(Compositors, Frames, ::testing::ValuesIn(kCompositors),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace parlune::e2e

namespace parlune::e2e {
namespace {

Trace::Match menu_line(std::string label) {
  return [label = std::move(label)](const TraceLine& line) { return line.kind == "menu" && line.label == label; };
}

class RealWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = AppSession::start({});
    ASSERT_TRUE(started) << "the application did not start: " << started.error();
    session = std::move(*started);
  }
  void TearDown() override { session.reset(); }

  Trace& trace() { return session->trace(); }
  XSession& x() { return session->x(); }

  // A right click where the pointer is; answers what the timeline says of the menu.
  std::string right_click(const std::string& label) {
    const std::size_t from = trace().mark();
    x().click(3);
    auto menu = trace().wait_for("the " + label + " window's menu", menu_line(label), from);
    EXPECT_TRUE(menu) << menu.error() << "\n" << x().pointer_report();
    return menu ? menu->detail : "";
  }

  std::unique_ptr<AppSession> session;
};

// A menu, had one opened, would take the pointer, and the left click that follows each right click
// would close it instead of reaching the page.
TEST_F(RealWindows, ARightClickInThePickerOrThePopupOpensNoMenuAndTheRequestGoesOn) {
  auto editor = session->open_editor("Parlune makes every sentence better", {{14, 28}});
  ASSERT_TRUE(editor) << editor.error();
  const std::size_t popups = x().shown_popups();
  x().move_pointer(kPointerX, kPointerY);
  const std::size_t from = trace().mark();
  x().chord(kLauncherChord);
  const Geometry picker_at = beside_pointer(kPicker, kPointerX, kPointerY);
  ASSERT_TRUE(session->wait_shown(kPicker, picker_at)) << trace().tail();
  x().move_pointer(picker_at.x + 100, picker_at.y + 60);
  EXPECT_EQ(right_click("picker"), "none");
  EXPECT_EQ(x().shown_popups(), popups) << "a menu opened over the picker";

  ASSERT_TRUE(session->click("picker", "rephrase", picker_at));
  ASSERT_TRUE(trace().wait_for("the whole answer", page_text_contains("popup", "[mock] every sentence"), from));
  const Geometry popup_at = popup_on_picker(picker_at);
  ASSERT_TRUE(session->wait_shown(kPopup, popup_at));
  x().move_pointer(popup_at.x + 100, popup_at.y + 80);
  EXPECT_EQ(right_click("popup"), "none");
  EXPECT_EQ(x().shown_popups(), popups) << "a menu opened over the popup";
  auto taken = screenshot(PARLUNE_E2E_SCREENSHOTS, "right-click-in-popup");
  EXPECT_TRUE(taken) << taken.error();

  ASSERT_TRUE(session->click("popup", "accept", popup_at));
  EXPECT_TRUE(wait_until([&] { return (*editor)->text() == "Parlune makes [mock] every sentence better"; }))
      << "the editor holds: " << (*editor)->text();
}

// The application's web processes (one serves all three pages), as a crash would end them.
std::vector<pid_t> web_processes_of(pid_t app) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string stat = read_file(entry.path() / "stat");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
    if (std::stoi(stat.substr(name_end + 4)) == app) found.push_back(std::stoi(entry.path().filename().string()));
  }
  return found;
}

// The page loads again in a new web process and has lost the words that came before: the popup goes
// instead of offering the rest as the answer, and the next request works as ever.
TEST_F(RealWindows, APopupWhosePageLoadsAgainWhileAnAnswerStreamsGoesAndTheNextRequestWorks) {
  auto editor = session->open_editor(
      "Parlune makes every sentence better when the answer streams long enough for a web process to end", {{0, 96}});
  ASSERT_TRUE(editor) << editor.error();
  x().move_pointer(kPointerX, kPointerY);
  std::size_t from = trace().mark();
  x().chord(kLauncherChord);
  const Geometry picker_at = beside_pointer(kPicker, kPointerX, kPointerY);
  ASSERT_TRUE(session->wait_shown(kPicker, picker_at)) << trace().tail();
  ASSERT_TRUE(session->click("picker", "rephrase", picker_at));
  ASSERT_TRUE(trace().wait_for("the answer streaming", page_text_contains("popup", "[mock] Parlune"), from));

  const auto processes = web_processes_of(session->app_pid());
  ASSERT_FALSE(processes.empty()) << "no web process of the application was found";
  const std::size_t ended = trace().mark();
  for (pid_t process : processes) ::kill(process, SIGKILL);
  ASSERT_TRUE(trace().wait_for("the popup's page loaded again", kind_of("reloaded", "popup"), ended,
                               milliseconds(15000)))
      << session->logs();
  ASSERT_TRUE(trace().wait_for("the popup hidden", kind_of("hidden", "popup"), ended));
  ASSERT_TRUE(trace().wait_for("the popup's page loaded", kind_of("loaded", "popup"), ended, milliseconds(15000)));
  ASSERT_TRUE(trace().wait_for("the picker's page loaded", kind_of("loaded", "picker"), ended, milliseconds(15000)));
  EXPECT_FALSE(std::ranges::any_of(trace().since(ended), kind_of("shown", "popup")));
  // Its page paints once unseen after loading, which leaves the window mapped a moment (with no shape
  // while it paints, and a loaded machine once saw it mapped whole on its way to being hidden): what
  // counts is that it does not stay.
  std::optional<Geometry> popup_at;
  const auto popup_gone = [&] {
    popup_at = x().shown_window(session->app_pid(), kPopup.width, kPopup.height);
    return !popup_at;
  };
  EXPECT_TRUE(wait_until(popup_gone)) << "the popup stayed on screen at " << to_string(*popup_at);

  // The pages listen again once they have loaded; a chord before that is not heard by the picker.
  auto next = session->wait_for_pages_listening();
  ASSERT_TRUE(next) << next.error();
}

}  // namespace
}  // namespace parlune::e2e
