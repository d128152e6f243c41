// The real application on a virtual desktop: one run of `parlune --mock-backend`, driven as a user
// would drive it, with XTest chords and clicks, against a small GTK editor that holds the selection,
// then a first start, then one run of a test build against a local test backend. What the application
// did is read from its timeline (PARLUNE_TRACE), what it did to the desktop from the X server, the
// clipboard and the editor's own files.
//
//   parlune_e2e_tests --app=<parlune> --editor=<fixture editor> --floor=<bare web view> --screenshots=<directory>
//
// The cases of one suite share its application and run in the order written.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "desktop.hpp"
#include "fixtures/test_server.hpp"
#include "gtk/fixtures/status_notifier.hpp"
#include "memory.hpp"

namespace parlune::e2e {
namespace {

struct Programs {
  std::filesystem::path app;
  std::filesystem::path editor;
  std::filesystem::path floor;
  std::filesystem::path screenshots;
};
Programs programs;

constexpr milliseconds kStartLimit{20000};
constexpr int kPickerWidth = 300, kPickerHeight = 138;
constexpr int kPopupWidth = 460, kPopupHeight = 400;
// Where the pointer rests when a chord is typed: right of the editor, which the window manager centres,
// so that nothing the application shows covers the selection.
constexpr int kPointerX = 1300, kPointerY = 300;
// Beside the pointer: 16 units right of and below it, as nothing runs past the screen's edge there.
constexpr Geometry kPickerBesidePointer{kPointerX + 16, kPointerY + 16, kPickerWidth, kPickerHeight};
constexpr Geometry kPopupBesidePointer{kPointerX + 16, kPointerY + 16, kPopupWidth, kPopupHeight};
// Near the bottom-right corner the popup would run off both edges, so it goes left of and above.
constexpr int kCornerPointerX = 1800, kCornerPointerY = 1000;
constexpr Geometry kPopupFlippedAtCorner{kCornerPointerX - 16 - kPopupWidth, kCornerPointerY - 16 - kPopupHeight,
                                         kPopupWidth, kPopupHeight};
// The popup that replaces the picker is centred on the picker's centre.
constexpr Geometry kPopupOnPicker{kPickerBesidePointer.x + kPickerWidth / 2 - kPopupWidth / 2,
                                  kPickerBesidePointer.y + kPickerHeight / 2 - kPopupHeight / 2, kPopupWidth,
                                  kPopupHeight};
// Points inside the pages' controls, from the pages' layouts (picker 300x138, popup 460x400).
constexpr int kRephraseX = 100, kRephraseY = 60;  // the picker's first action
constexpr int kCloseX = 281, kCloseY = 15;        // the picker header's close button
constexpr int kAcceptX = 380, kAcceptY = 379;     // the popup footer's last button

const std::vector<std::string> kLauncherChord = {"Control_L", "Shift_L", "u"};
const std::vector<std::string> kQuickChord = {"Control_L", "Shift_L", "r"};
const std::string kNoSelectionNotice = "Select some text, then press the keyboard shortcut again.";
// What the sign-in stand-in writes to the timeline when it hands the core its first token.
const std::string kFirstToken = "sign-in stand-in handed e2e-token-0";

// The editor window the text comes from, with the files it reports into.
class Editor {
 public:
  static std::expected<std::unique_ptr<Editor>, std::string> open(XSession& x, const std::string& text,
                                                                   std::optional<std::pair<int, int>> selection) {
    auto editor = std::unique_ptr<Editor>(new Editor);
    std::vector<std::string> argv = {programs.editor.string(), editor->text_file().string(),
                                     editor->copy_file().string(), text};
    if (selection) {
      argv.push_back(std::to_string(selection->first));
      argv.push_back(std::to_string(selection->second));
    }
    auto child = Child::start({argv, {{"NO_AT_BRIDGE", "1"}}, std::nullopt, editor->dir_.path() / "stderr"});
    if (!child) return std::unexpected(child.error());
    editor->child_ = std::move(*child);
    auto ready = editor->text_file();
    ready += ".ready";
    if (!wait_until([&] { return std::filesystem::exists(ready) && x.active_window_pid() == editor->child_->pid(); }))
      return std::unexpected("the fixture editor never became the active window with its text focused: " +
                             read_file(editor->dir_.path() / "stderr"));
    return editor;
  }

  pid_t pid() const { return child_->pid(); }
  std::string text() const { return read_file(text_file()); }
  // The wall-clock µs of each copy the editor handled, oldest first.
  std::vector<std::int64_t> copies() const {
    std::vector<std::int64_t> stamps;
    std::ifstream in(copy_file());
    for (std::int64_t stamp = 0; in >> stamp;) stamps.push_back(stamp);
    return stamps;
  }

 private:
  Editor() = default;
  std::filesystem::path text_file() const { return dir_.path() / "text"; }
  std::filesystem::path copy_file() const { return dir_.path() / "copies"; }

  TempDir dir_;
  std::optional<Child> child_;
};

// A clipboard owner that keeps owning "earlier clipboard" until another application copies.
std::expected<Child, std::string> hold_clipboard(const std::filesystem::path& dir, const std::string& text) {
  const auto source = dir / "clipboard-source";
  std::ofstream(source, std::ios::binary) << text;
  auto holder = Child::start({{"xclip", "-quiet", "-selection", "clipboard", "-i", source.string()}, {}, {}, {}});
  if (!holder) return holder;
  if (!wait_until([&] { return clipboard_text() == text; }))
    return std::unexpected("xclip never offered the clipboard text");
  return holder;
}

// The application, its home, its timeline and the desktop around it, shared by the cases in order.
struct Session {
  // On the mock backend by default; else against the test backend at this base URL, with the sign-in
  // stand-in in the main window.
  std::optional<std::string> backend_url;
  TempDir home;
  std::filesystem::path trace_path = home.path() / "trace.log";
  std::filesystem::path out_path = home.path() / "stdout.log";
  std::filesystem::path err_path = home.path() / "stderr.log";
  std::unique_ptr<tray_host::FakeWatcher> watcher;
  std::optional<XSession> x;
  std::optional<Child> app;
  Trace trace{trace_path};

  std::string logs() {
    return fmt::format("application stdout:\n{}\napplication stderr:\n{}", tail_of_file(out_path),
                       tail_of_file(err_path));
  }

  // The settings a user who finished onboarding, is signed in and chose the quick rephrase would have.
  void write_settings() {
    const auto config = home.path() / ".config" / "com.brellwick.parlune";
    std::filesystem::create_directories(config);
    std::ofstream(config / "onboarding-complete");
    std::ofstream(config / "signed-in");
    std::ofstream(config / "quick-shortcut") << "rephrase";
  }

  std::expected<void, std::string> start() {
    write_settings();
    watcher = std::make_unique<tray_host::FakeWatcher>();
    if (!watcher->owned()) return std::unexpected("the fake StatusNotifierWatcher needs a session bus");
    auto session = XSession::open();
    if (!session) return std::unexpected(session.error());
    x.emplace(std::move(*session));

    ChildOptions options{{programs.app.string()},
                   {{"HOME", home.path().string()},
                    {"XDG_CONFIG_HOME", std::nullopt},
                    {"PARLUNE_TRACE", trace_path.string()},
                    {"NO_AT_BRIDGE", "1"},
                    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                    {"LANG", "C.UTF-8"},
                    {"LANGUAGE", std::nullopt},
                    {"LC_ALL", std::nullopt},
                    {"LC_MESSAGES", std::nullopt}},
                   out_path,
                   err_path};
    if (backend_url) {
      options.env["PARLUNE_TEST_BACKEND_URL"] = *backend_url;
      options.env["PARLUNE_TEST_PAGE_SCRIPT"] = fmt::format("main={}", PARLUNE_E2E_SIGN_IN_STAND_IN);
    } else {
      options.argv.push_back("--mock-backend");
    }
    auto child = Child::start(options);
    if (!child) return std::unexpected(child.error());
    app = std::move(*child);

    for (const auto& [what, match] : std::vector<std::pair<std::string, Trace::Match>>{
             {"end of setup", kind_of("started", "*")},
             {"picker page loaded", kind_of("loaded", "picker")},
             {"popup page loaded", kind_of("loaded", "popup")}}) {
      if (auto seen = trace.wait_for(what, match, 0, kStartLimit); !seen) return std::unexpected(seen.error() + logs());
    }
    if (!wait_until([&] { return watcher->item().has_value(); }, kStartLimit))
      return std::unexpected("the tray item never registered with the watcher\n" + logs());
    // Onboarding finished and signed in: the application starts in the tray alone.
    for (const auto& line : trace.since(0))
      if (kind_of("shown", "main")(line)) return std::unexpected("the main window showed at start\n" + trace.tail());
    if (backend_url) {
      auto signed_in = trace.wait_for("the first token", page_text_contains("main", kFirstToken), 0, kStartLimit);
      if (!signed_in) return std::unexpected(signed_in.error() + logs());
    }
    return wait_for_pages_listening();
  }

  // A page listens for the core's events only a while after it has loaded, and an event sent before
  // that is lost. Nothing in the timeline tells when, so a request is run, until it reaches both
  // pages: the picker answers a click only when it heard picker:show, and the popup shows the answer
  // only when it heard the stream. The popup is left up; the next chord hides it.
  std::expected<void, std::string> wait_for_pages_listening() {
    auto editor = Editor::open(*x, "warm up", {{0, 4}});
    if (!editor) return std::unexpected(editor.error());
    const auto end = Clock::now() + kStartLimit;
    while (Clock::now() < end) {
      x->move_pointer(kPointerX, kPointerY);
      std::size_t from = trace.mark();
      x->chord(kLauncherChord);
      if (!trace.wait_for("shown picker", kind_of("shown", "picker"), from)) continue;
      auto picker = wait_shown(kPickerWidth, kPickerHeight, kPickerBesidePointer);
      if (!picker || *picker != kPickerBesidePointer) continue;
      if (auto clicked = click_page("picker", *picker, kRephraseX, kRephraseY); !clicked) continue;
      const std::string answer = backend_url ? "[local] warm" : "[mock] warm";
      if (trace.wait_for("the answer", page_text_contains("popup", answer), from, milliseconds(1500)))
        return {};
    }
    return std::unexpected("the pages never answered a request\n" + trace.tail() + logs());
  }

  // Waits until the app shows its window of this size; answers where, or none (with the last place seen
  // when it did show but somewhere else than `expected`).
  std::optional<Geometry> wait_shown(int width, int height, std::optional<Geometry> expected = std::nullopt) {
    std::optional<Geometry> seen;
    wait_until([&] {
      seen = x->shown_window(app->pid(), width, height);
      return seen && (!expected || *seen == *expected);
    });
    return seen;
  }

  // Clicks the point (x, y) of the page `label` shown at `window`. The button goes down only once the
  // application has reported the pointer there, so that the page has seen it arrive before the press.
  std::expected<void, std::string> click_page(const std::string& label, const Geometry& window, int px, int py) {
    std::size_t from = trace.mark();
    x->move_pointer(window.x + px, window.y + py);
    const std::string at = fmt::format("{{\"x\":{},\"y\":{}}}", px, py);
    auto arrived = trace.wait_for("the pointer over " + label, [&](const TraceLine& line) {
      return emitted(label, "pointer:move")(line) && line.payload() == at;
    }, from);
    if (!arrived) return std::unexpected(arrived.error());
    x->click();
    return {};
  }
};

std::unique_ptr<Session> session;
std::string session_error;

class RealApplication : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_session(std::nullopt); }
  static void start_session(std::optional<std::string> backend_url) {
    session = std::make_unique<Session>();
    session->backend_url = std::move(backend_url);
    session_error.clear();
    if (auto started = session->start(); !started) session_error = started.error();
  }
  static void TearDownTestSuite() { session.reset(); }

  void SetUp() override {
    ASSERT_TRUE(session_error.empty()) << "the application did not start: " << session_error;
    ASSERT_TRUE(session->app->wait_exit(milliseconds(0)) == std::nullopt) << "the application has exited\n"
                                                                         << session->logs();
  }

  Trace& trace() { return session->trace; }
  XSession& x() { return *session->x; }
  pid_t app_pid() { return session->app->pid(); }

  std::unique_ptr<Editor> open_editor(const std::string& text, std::optional<std::pair<int, int>> selection) {
    auto editor = Editor::open(x(), text, selection);
    EXPECT_TRUE(editor) << editor.error();
    return editor ? std::move(*editor) : nullptr;
  }

  std::optional<Geometry> wait_shown(int width, int height, std::optional<Geometry> expected = std::nullopt) {
    return session->wait_shown(width, height, expected);
  }

  void click_page(const std::string& label, const Geometry& window, int x, int y) {
    auto clicked = session->click_page(label, window, x, y);
    EXPECT_TRUE(clicked) << clicked.error();
  }

  void take_screenshot(const std::string& step) {
    auto taken = screenshot(programs.screenshots, step);
    EXPECT_TRUE(taken) << taken.error();
  }

  static bool any_since(const std::vector<TraceLine>& lines, const Trace::Match& match) {
    return std::any_of(lines.begin(), lines.end(), match);
  }
};

TEST_F(RealApplication, A_LauncherChordCapturesPicksRephrasesAndPastesBack) {
  auto editor = open_editor("Parlune makes every sentence better", {{14, 28}});
  ASSERT_TRUE(editor);
  auto holder = hold_clipboard(session->home.path(), "earlier clipboard");
  ASSERT_TRUE(holder) << holder.error();

  x().move_pointer(kPointerX, kPointerY);
  std::size_t from = trace().mark();
  x().chord(kLauncherChord);

  auto show = trace().wait_for("picker:show", emitted("picker", "picker:show"), from);
  ASSERT_TRUE(show) << show.error() << session->logs();
  EXPECT_NE(show->payload().find("\"requestId\":"), std::string::npos) << show->payload();
  ASSERT_TRUE(trace().wait_for("shown picker", kind_of("shown", "picker"), from)) << trace().tail();
  auto picker = wait_shown(kPickerWidth, kPickerHeight, kPickerBesidePointer);
  ASSERT_TRUE(picker) << "the picker never showed";
  EXPECT_EQ(*picker, kPickerBesidePointer) << to_string(*picker) << "\n" << trace().tail(40);
  EXPECT_EQ(x().active_window_pid(), editor->pid()) << "showing the picker took the focus from the editor";
  EXPECT_EQ(clipboard_text(), "earlier clipboard") << "the capture did not put the clipboard back";
  take_screenshot("a1-picker");

  click_page("picker", *picker, kRephraseX, kRephraseY);
  auto full = trace().wait_for("the whole answer in the popup", page_text_contains("popup", "[mock] every sentence"), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  auto done = trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from);
  ASSERT_TRUE(done) << done.error();
  auto lines = trace().since(from);
  EXPECT_TRUE(any_since(lines, [](const TraceLine& l) {
    return l.kind == "text" && l.label == "popup" && l.text().find("[mock]") != std::string::npos &&
           l.text().find("[mock] every sentence") == std::string::npos;
  })) << "the popup showed the answer at once instead of growing with the stream\n"
      << trace().tail();
  EXPECT_TRUE(any_since(lines, kind_of("hidden", "picker"))) << "the picker stayed up beside the popup";
  auto popup = wait_shown(kPopupWidth, kPopupHeight, kPopupOnPicker);
  ASSERT_TRUE(popup) << "the popup never showed";
  EXPECT_EQ(*popup, kPopupOnPicker) << to_string(*popup);
  EXPECT_EQ(x().active_window_pid(), editor->pid()) << "clicking the picker took the focus from the editor";
  take_screenshot("a2-popup-result");

  std::size_t before_accept = trace().mark();
  click_page("popup", *popup, kAcceptX, kAcceptY);
  const std::string pasted = "Parlune makes [mock] every sentence better";
  EXPECT_TRUE(wait_until([&] { return editor->text() == pasted; })) << "the editor holds: " << editor->text() << "\n"
                                                                    << session->logs();
  EXPECT_TRUE(trace().wait_for("hidden popup", kind_of("hidden", "popup"), before_accept)) << trace().tail();
  EXPECT_EQ(clipboard_text(), "[mock] every sentence") << "an accepted result stays on the clipboard";
}

TEST_F(RealApplication, B_ChordWithNothingSelectedShowsTheNoticeThatHidesItself) {
  auto editor = open_editor("Nothing is selected in this line", std::nullopt);
  ASSERT_TRUE(editor);

  x().move_pointer(kCornerPointerX, kCornerPointerY);
  std::size_t from = trace().mark();
  x().chord(kLauncherChord);

  auto notice = trace().wait_for("rephrase:notice", emitted("popup", "rephrase:notice"), from);
  ASSERT_TRUE(notice) << notice.error() << session->logs();
  EXPECT_NE(notice->payload().find(kNoSelectionNotice), std::string::npos) << notice->payload();
  auto shown = trace().wait_for("shown popup", kind_of("shown", "popup"), from);
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_TRUE(trace().wait_for("the notice in the popup", page_text_contains("popup", kNoSelectionNotice), from))
      << trace().tail();
  auto popup = wait_shown(kPopupWidth, kPopupHeight, kPopupFlippedAtCorner);
  ASSERT_TRUE(popup) << "the popup never showed";
  EXPECT_EQ(*popup, kPopupFlippedAtCorner) << to_string(*popup);
  EXPECT_EQ(x().active_window_pid(), editor->pid());
  take_screenshot("b-no-selection-notice");

  auto hidden = trace().wait_for("the notice hiding itself", kind_of("hidden", "popup"), from, milliseconds(6000));
  ASSERT_TRUE(hidden) << hidden.error();
  EXPECT_GE(hidden->micros - shown->micros, 2500'000) << "the notice hid before it could be read";
  EXPECT_FALSE(any_since(trace().since(from), kind_of("shown", "picker"))) << "the picker opened without a selection";
}

TEST_F(RealApplication, C_QuickChordStreamsTheSavedModeWithoutThePicker) {
  auto editor = open_editor("Quick chord rewrites this line", {{12, 30}});
  ASSERT_TRUE(editor);

  x().move_pointer(kPointerX, kPointerY);
  std::size_t from = trace().mark();
  x().chord(kQuickChord);

  auto full = trace().wait_for("the whole answer in the popup",
                               page_text_contains("popup", "[mock] rewrites this line"), from);
  ASSERT_TRUE(full) << full.error() << session->logs();
  auto done = trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from);
  ASSERT_TRUE(done) << done.error();
  auto lines = trace().since(from);
  EXPECT_FALSE(any_since(lines, kind_of("shown", "picker"))) << "the quick chord went through the picker";
  EXPECT_GE(std::count_if(lines.begin(), lines.end(), emitted("popup", "rephrase:chunk")), 2) << "no streamed answer";
  auto popup = wait_shown(kPopupWidth, kPopupHeight, kPopupBesidePointer);
  ASSERT_TRUE(popup) << "the popup never showed";
  EXPECT_EQ(*popup, kPopupBesidePointer) << to_string(*popup);
  EXPECT_EQ(x().active_window_pid(), editor->pid());
  take_screenshot("c-quick-chord-popup");

  // Accepting puts the answer over the selection, as from the picker's road.
  click_page("popup", *popup, kAcceptX, kAcceptY);
  EXPECT_TRUE(wait_until([&] { return editor->text() == "Quick chord [mock] rewrites this line"; }))
      << "the editor holds: " << editor->text();
}

TEST_F(RealApplication, D_CaptureLatencyAgainstTheEditorsCopy) {
  auto editor = open_editor("Parlune makes every sentence better", {{14, 28}});
  ASSERT_TRUE(editor);

  std::vector<double> latencies;
  for (int press = 0; press < 10; ++press) {
    x().move_pointer(kPointerX, kPointerY);
    std::size_t from = trace().mark();
    const std::size_t copies_before = editor->copies().size();
    x().chord(kLauncherChord);

    auto show = trace().wait_for("picker:show", emitted("picker", "picker:show"), from);
    ASSERT_TRUE(show) << "press " << press << ": " << show.error();
    auto copies = editor->copies();
    ASSERT_GT(copies.size(), copies_before) << "press " << press << ": the editor handled no copy";
    latencies.push_back(static_cast<double>(show->micros - copies.back()) / 1000.0);
    EXPECT_GT(latencies.back(), 0) << "press " << press << ": the picker opened before the copy";

    ASSERT_TRUE(trace().wait_for("shown picker", kind_of("shown", "picker"), from)) << trace().tail();
    auto picker = wait_shown(kPickerWidth, kPickerHeight, kPickerBesidePointer);
    ASSERT_TRUE(picker) << "press " << press << ": the picker never showed";
    click_page("picker", *picker, kCloseX, kCloseY);
    ASSERT_TRUE(trace().wait_for("hidden picker", kind_of("hidden", "picker"), from))
        << "press " << press << ": the picker did not close\n"
        << trace().tail();
  }
  std::sort(latencies.begin(), latencies.end());
  const double median = (latencies[4] + latencies[5]) / 2;
  fmt::print("capture latency median: {:.1f} ms (n={})\n", median, latencies.size());
  fmt::print("capture latencies (ms, sorted): {:.1f}\n", fmt::join(latencies, ", "));
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(fraction * double(values.size() - 1) + 0.5);
  return values[std::min(rank, values.size() - 1)];
}

// From each streamed piece leaving the core to the frame at which the popup shows the text up to it.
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

std::uint64_t app_pss_after_requests_kb = 0;

// Ten quick-chord requests of twenty words each: where each piece of the stream takes to show, one
// screenshot while the answer grows, and the memory the application holds afterwards.
TEST_F(RealApplication, E_TenRequestsThroughTheStream) {
  const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                            "fifteen sixteen seventeen eighteen nineteen twenty";
  auto editor = open_editor(words, {{0, int(words.size())}});
  ASSERT_TRUE(editor);

  std::vector<double> delays;
  for (int request = 0; request < 10; ++request) {
    x().move_pointer(kPointerX, kPointerY);
    std::size_t from = trace().mark();
    x().chord(kQuickChord);
    if (request == 0) {
      ASSERT_TRUE(trace().wait_for("the answer half shown", page_text_contains("popup", "[mock] one two three four"),
                                   from)) << trace().tail();
      take_screenshot("e-popup-streaming");
    }
    auto full = trace().wait_for("the whole answer", page_text_contains("popup", "[mock] " + words), from);
    ASSERT_TRUE(full) << "request " << request << ": " << full.error();
    auto streamed = chunk_delays_ms(trace().since(from));
    EXPECT_EQ(streamed.size(), 21u) << "request " << request << ": pieces never shown";
    delays.insert(delays.end(), streamed.begin(), streamed.end());
  }
  ASSERT_FALSE(delays.empty());
  fmt::print("chunk emitted -> shown in the popup: median {:.1f} ms, p99 {:.1f} ms (n={})\n", percentile(delays, 0.5),
             percentile(delays, 0.99), delays.size());

  auto memory = process_tree_memory(app_pid());
  ASSERT_TRUE(memory) << memory.error().message;
  app_pss_after_requests_kb = total_pss_kb(*memory);
  fmt::print("application after ten requests: {} kB PSS ({})\n", app_pss_after_requests_kb, describe_tree(*memory));
}

TEST_F(RealApplication, F_TrayQuitEndsTheApplicationWithStatusZero) {
  std::vector<tray_host::ShownEntry> menu;
  wait_until([&] {
    menu = tray_host::shown_menu(*session->watcher);
    return !menu.empty();
  });
  auto quit = std::find_if(menu.begin(), menu.end(), [](const tray_host::ShownEntry& e) { return e.text == "Quit"; });
  ASSERT_NE(quit, menu.end()) << ::testing::PrintToString(menu);

  tray_host::click(*session->watcher, quit->id);
  EXPECT_EQ(session->app->wait_exit(milliseconds(5000)), 0) << session->logs();
}

// The floor of this platform, measured once the application has gone so that the two share no pages:
// one GTK window with one web view showing an empty page.
TEST(Floor, G_ABareWebViewNextToTheApplication) {
  if (app_pss_after_requests_kb == 0) GTEST_SKIP() << "the application's memory was not measured";
  TempDir dir;
  auto floor = Child::start({{programs.floor.string()},
                             {{"HOME", dir.path().string()}, {"NO_AT_BRIDGE", "1"}, {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
                             dir.path() / "stdout",
                             std::nullopt});
  ASSERT_TRUE(floor) << floor.error();
  ASSERT_TRUE(wait_until([&] { return read_file(dir.path() / "stdout").starts_with("loaded"); }, kStartLimit));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the web process settle, as for the application
  auto memory = process_tree_memory(floor->pid());
  ASSERT_TRUE(memory) << memory.error().message;
  const std::uint64_t floor_kb = total_pss_kb(*memory);
  fmt::print("floor: {} kB PSS ({}); application after ten requests / floor: {:.2f}x (goal at most 1.50x)\n",
             floor_kb, describe_tree(*memory), double(app_pss_after_requests_kb) / double(floor_kb));
}

// A first start, before onboarding: the main window comes up centred, at its configured size.
TEST(FreshInstall, H_TheMainWindowShowsAtFirstStart) {
  TempDir home;
  const auto trace_path = home.path() / "trace.log";
  auto app = Child::start({{programs.app.string(), "--mock-backend"},
                           {{"HOME", home.path().string()},
                            {"XDG_CONFIG_HOME", std::nullopt},
                            {"PARLUNE_TRACE", trace_path.string()},
                            {"NO_AT_BRIDGE", "1"},
                            {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
                           home.path() / "stdout.log",
                           home.path() / "stderr.log"});
  ASSERT_TRUE(app) << app.error();
  Trace trace(trace_path);
  auto shown = trace.wait_for("shown main", kind_of("shown", "main"), 0, kStartLimit);
  ASSERT_TRUE(shown) << shown.error() << tail_of_file(home.path() / "stderr.log");
  auto x = XSession::open();
  ASSERT_TRUE(x) << x.error();
  std::optional<Geometry> window;
  ASSERT_TRUE(wait_until([&] { return (window = x->shown_window(app->pid(), 740, 540)).has_value(); }))
      << "no 740x540 window";
  // Centred on the 1920x1080 screen; the window manager's frame may move it by its title bar.
  EXPECT_NEAR(window->x + window->width / 2, 1920 / 2, 2) << to_string(*window);
  EXPECT_NEAR(window->y + window->height / 2, 1080 / 2, 40) << to_string(*window);
  ASSERT_TRUE(trace.wait_for("main page loaded", kind_of("loaded", "main"), 0, kStartLimit));
  ASSERT_TRUE(trace.wait_for("main page drawn", [](const TraceLine& line) { return line.kind == "text" && line.label == "main"; },
                             0));
  auto taken = screenshot(programs.screenshots, "h-first-start-main-window");
  EXPECT_TRUE(taken) << taken.error();
}

std::string authorization_of(const testing::ReceivedRequest& request) {
  const auto found = request.headers.find("authorization");
  return found == request.headers.end() ? "" : found->second;
}

// The local test backend: answers each generation request by the text selected for it.
testing::ScriptedAnswer local_backend_answer(const testing::ReceivedRequest& request) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const std::string text = body.is_object() ? body.value("text", "") : "";
  const bool first_token = authorization_of(request) == "Bearer e2e-token-0";
  auto error = [](std::uint16_t status, const char* code) {
    return testing::ScriptedAnswer{.status = status,
                                   .headers = {{"Content-Type", "application/json"}},
                                   .pieces = {fmt::format(R"({{"error":"{}"}})", code)},
                                   .framing = testing::ScriptedAnswer::Framing::content_length};
  };
  if (text.find("fails") != std::string::npos) return error(500, "the test backend failed");
  if (text.find("renew") != std::string::npos && first_token) return error(401, "token expired");
  // The answer streams word by word: "[local] " and then the selected text.
  testing::ScriptedAnswer streamed{.headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .pieces = {"[local] "}};
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size() - 1) + 1;
    streamed.pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return streamed;
}

// The application of a test build against the local test backend, signed in by the stand-in.
class LocalBackend : public RealApplication {
 protected:
  static constexpr bool kTestBuild =
#ifdef PARLUNE_TEST_BUILD
      true;
#else
      false;
#endif

  static void SetUpTestSuite() {
    if (!kTestBuild) return;
    backend = std::make_unique<testing::TestServer>(local_backend_answer);
    start_session(backend->base_url());
  }
  void SetUp() override {
    if (!kTestBuild) GTEST_SKIP() << "only a test build can be pointed at a local test backend";
    RealApplication::SetUp();
  }
  static void TearDownTestSuite() {
    RealApplication::TearDownTestSuite();
    backend.reset();
  }

  struct Rephrasing {
    std::unique_ptr<Editor> editor;
    std::size_t from;  // where the timeline stood before the chord
  };

  // Selects `selection` of `text` in a new editor, types the launcher chord and clicks Rephrase.
  Rephrasing rephrase(const std::string& text, std::pair<int, int> selection) {
    auto editor = open_editor(text, selection);
    if (!editor) return {nullptr, trace().mark()};
    x().move_pointer(kPointerX, kPointerY);
    std::size_t from = trace().mark();
    x().chord(kLauncherChord);
    auto shown = trace().wait_for("shown picker", kind_of("shown", "picker"), from);
    EXPECT_TRUE(shown) << shown.error() << session->logs();
    auto picker = wait_shown(kPickerWidth, kPickerHeight, kPickerBesidePointer);
    EXPECT_TRUE(picker) << "the picker never showed";
    if (picker) click_page("picker", *picker, kRephraseX, kRephraseY);
    EXPECT_EQ(x().active_window_pid(), editor->pid());
    return {std::move(editor), from};
  }

  std::vector<testing::ReceivedRequest> generate_requests_about(const std::string& word) {
    std::vector<testing::ReceivedRequest> found;
    for (auto& request : backend->requests())
      if (request.target == "/generate" && request.body.find(word) != std::string::npos) found.push_back(request);
    return found;
  }

  static std::unique_ptr<testing::TestServer> backend;
};

std::unique_ptr<testing::TestServer> LocalBackend::backend;

TEST_F(LocalBackend, I_StreamsAnAnswerShowsAServerErrorAndRepairsAnExpiredToken) {
  {
    auto [editor, from] = rephrase("The local backend streams this answer", {18, 37});
    ASSERT_TRUE(editor);
    auto full = trace().wait_for("the streamed answer", page_text_contains("popup", "[local] streams this answer"), from);
    ASSERT_TRUE(full) << full.error() << session->logs();
    ASSERT_TRUE(trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from));
    auto lines = trace().since(from);
    EXPECT_GE(std::count_if(lines.begin(), lines.end(), emitted("popup", "rephrase:chunk")), 3) << trace().tail();
    auto sent = generate_requests_about("streams this answer");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(authorization_of(sent[0]), "Bearer e2e-token-0");
    take_screenshot("i1-local-backend-streamed");
  }
  {
    auto [editor, from] = rephrase("This request fails on the server", {13, 32});
    ASSERT_TRUE(editor);
    auto failed = trace().wait_for("rephrase:error", emitted("popup", "rephrase:error"), from);
    ASSERT_TRUE(failed) << failed.error() << session->logs();
    const std::string shown = "rephrase server returned 500: the test backend failed";
    EXPECT_NE(failed->payload().find(shown), std::string::npos) << failed->payload();
    EXPECT_TRUE(trace().wait_for("the error in the popup", page_text_contains("popup", shown), from)) << trace().tail();
    EXPECT_FALSE(any_since(trace().since(from), emitted("main", "auth:force-refresh"))) << "a 500 asked for a token";
    take_screenshot("i2-local-backend-500");
  }
  {
    auto [editor, from] = rephrase("Please renew my token first", {7, 21});
    ASSERT_TRUE(editor);
    auto full = trace().wait_for("the answer after the refresh", page_text_contains("popup", "[local] renew my token"), from);
    ASSERT_TRUE(full) << full.error() << session->logs();
    auto lines = trace().since(from);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), emitted("main", "auth:force-refresh")), 1) << trace().tail();
    EXPECT_FALSE(any_since(lines, emitted("popup", "rephrase:error"))) << "the 401 reached the popup";
    EXPECT_TRUE(any_since(lines, page_text_contains("main", "handed e2e-token-1"))) << trace().tail();
    auto sent = generate_requests_about("renew my token");
    ASSERT_EQ(sent.size(), 2u) << "the expired request was not sent again once";
    EXPECT_EQ(authorization_of(sent[0]), "Bearer e2e-token-0");
    EXPECT_EQ(authorization_of(sent[1]), "Bearer e2e-token-1");
    take_screenshot("i3-local-backend-after-refresh");
  }
}

}  // namespace
}  // namespace parlune::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using parlune::e2e::programs;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = arg.substr(arg.find('=') + 1);
    if (arg.starts_with("--app=")) programs.app = value;
    else if (arg.starts_with("--editor=")) programs.editor = value;
    else if (arg.starts_with("--floor=")) programs.floor = value;
    else if (arg.starts_with("--screenshots=")) programs.screenshots = value;
  }
  if (programs.app.empty() || programs.editor.empty() || programs.floor.empty() || programs.screenshots.empty()) {
    fmt::print(stderr, "usage: {} --app=<parlune> --editor=<fixture editor> --floor=<bare web view> "
                       "--screenshots=<directory>\n", argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
