// Window tests of the desktop back end, run under Xvfb with openbox (core/tests/run-under-xvfb).
// Each test builds a fresh application on the gtk back end, runs its event loop until the fixture
// pages have reported what they saw, and checks the reports.

#include <parlune/shell/app.hpp>
#include <parlune/shell/gtk.hpp>
#include <parlune/shell/pages.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

// X11's headers define macros (None, Bool, Status) that clash with other headers: they come last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace parlune::shell::testing {
const PageTable& fixture_pages();
}  // namespace parlune::shell::testing

namespace parlune {
const shell::PageTable& compiled_pages();
}  // namespace parlune

namespace parlune::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kTimedOut = 99;

fs::path build_dir() { return fs::canonical("/proc/self/exe").parent_path(); }

Context test_context(const PageTable& pages, std::string main_page) {
  Context context;
  context.identity = {"Parlune", "parlune", "0.4.0", "com.brellwick.parlune", "Brellwick", "test", "parlune"};
  context.main_window = WindowOptions{.label = "main",
                                   .page = std::move(main_page),
                                   .title = "Parlune",
                                   .size = {740, 540},
                                   .resizable = false,
                                   .visible = false,
                                   .centered = true};
  context.pages = &pages;
  const std::vector<std::string> all = {"main", "popup", "picker"};
  context.permissions.grant("plugin:event|listen", all);
  context.permissions.grant("plugin:event|unlisten", all);
  context.permissions.grant("plugin:event|emit", {"main"});
  context.permissions.grant("plugin:app|version", {"main"});
  context.permissions.grant("plugin:window|hide", {"popup"});
  context.permissions.grant("plugin:window|start_dragging", {"popup", "picker"});
  return context;
}

WindowOptions popup_options(std::string label, std::string page) {
  return WindowOptions{.label = std::move(label),
                    .page = std::move(page),
                    .size = {320, 200},
                    .resizable = false,
                    .decorations = false,
                    .visible = false,
                    .always_on_top = true,
                    .focused = false,
                    .focusable = false,
                    .skip_taskbar = true};
}

// Ends the loop with kTimedOut unless it ended before the deadline.
class Watchdog {
 public:
  Watchdog(App app, std::chrono::milliseconds limit)
      : thread_([this, app, limit] {
          std::unique_lock lock(mutex_);
          if (!stop_.wait_for(lock, limit, [this] { return stopped_; })) app.exit(kTimedOut);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    stop_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopped_ = false;
  std::thread thread_;
};

enum class Answering { OnMainThread, FromWorker };

// One application on the gtk back end with the test commands, and what its pages reported.
class Harness {
 public:
  explicit Harness(Context context, Answering answering = Answering::OnMainThread) : answering_(answering) {
    auto backend = make_gtk_backend();
    if (!backend) throw std::runtime_error(backend.error().message);
    Builder builder(std::move(*backend));
    builder.invoke_handler([this](const App& app, Invocation& call) { return handle(app, call); });
    builder.setup([this](const App& app) -> Result<void> {
      if (on_start) on_start(app);
      return {};
    });
    auto built = builder.build(std::move(context));
    if (!built) throw std::runtime_error(built.error().message);
    app_.emplace(*built);
  }

  ~Harness() {
    for (auto& worker : workers_) worker.join();
  }

  const App& app() const { return *app_; }

  // Runs the loop until a check ends it (or the limit); answers the exit code.
  int run(std::chrono::milliseconds limit = 30s) {
    Watchdog watchdog(*app_, limit);
    return app_->run();
  }

  // Runs `task` on the main thread after `delay`.
  void after(std::chrono::milliseconds delay, std::move_only_function<void()> task) {
    workers_.emplace_back([app = *app_, delay, task = std::move(task)]() mutable {
      std::this_thread::sleep_for(delay);
      (void)app.run_on_main(std::move(task));
    });
  }

  // The reports of one name, in arrival order ("<label> <name>" is how they are kept).
  std::vector<Json> reports(const std::string& label, const std::string& name) const {
    std::vector<Json> found;
    for (const auto& [key, value] : reports_)
      if (key == label + " " + name) found.push_back(value);
    return found;
  }
  Json report(const std::string& label, const std::string& name) const {
    auto found = reports(label, name);
    return found.empty() ? Json() : found.front();
  }
  const std::vector<Bytes>& bytes_received() const { return bytes_; }
  // Every report so far, for the message of a failed run.
  std::string describe() const {
    std::string text = "; reports:";
    for (const auto& [key, value] : reports_) text += fmt::format(" [{} = {}]", key, value.dump());
    return text;
  }
  // Answers every call of "hold" so far.
  void answer_held() {
    for (auto& responder : held_) responder.resolve_null();
    held_.clear();
  }

  std::function<void(const App&)> on_start;
  // Called on the main thread after every report.
  std::function<void(const App&, const std::string& label, const std::string& name)> on_report;

 private:
  bool handle(const App& app, Invocation& call) {
    if (call.command == "report") {
      auto name = arg_string(call, "name");
      auto value = arg_json(call, "value");
      if (!name || !value) return false;
      reports_.emplace_back(call.window_label + " " + *name, value->value_or(Json()));
      call.responder.resolve_null();
      if (on_report) on_report(app, call.window_label, *name);
      return true;
    }
    if (call.command == "echo") {
      answer(std::move(call), [](const Invocation& c) {
        auto text = arg_string(c, "text");
        return Json{{"text", text.value_or("?")}, {"window", c.window_label}};
      });
      return true;
    }
    if (call.command == "bytes") {
      if (auto* bytes = std::get_if<Bytes>(&call.payload)) bytes_.push_back(*bytes);
      answer(std::move(call), [](const Invocation& c) {
        return Json(std::holds_alternative<Bytes>(c.payload) ? "bytes" : "not bytes");
      });
      return true;
    }
    if (call.command == "hold") {
      held_.push_back(std::move(call.responder));
      return true;
    }
    if (call.command == "emit_ping") {
      answer(std::move(call), [app](const Invocation& c) {
        (void)app.emit_to(c.window_label, "test:ping", R"({"n":1,"text":"ça \"va\""})");
        return Json();
      });
      return true;
    }
    return false;
  }

  // Answers on the main thread or from a worker thread, as the harness was asked to.
  void answer(Invocation call, std::function<Json(const Invocation&)> body) {
    if (answering_ == Answering::OnMainThread) {
      call.responder.resolve(body(call));
      return;
    }
    workers_.emplace_back([call = std::move(call), body = std::move(body)]() mutable {
      call.responder.resolve(body(call));
    });
  }

  Answering answering_;
  std::optional<App> app_;
  std::vector<std::pair<std::string, Json>> reports_;
  std::vector<Bytes> bytes_;
  std::vector<Responder> held_;
  std::vector<std::thread> workers_;
};

// Runs a command line to the end; answers its exit status.
int run_command(const std::string& command) { return std::system(command.c_str()); }

int take_screenshot(const fs::path& file) {
  return run_command(fmt::format("import -window root '{}'", file.string()));
}

// ---- the loop ----

TEST(GtkLoop, RunsTheStartOnMainHandsOverFromAnyThreadAndAnswersTheExitCode) {
  Harness harness(test_context(testing::fixture_pages(), "bridge.html?idle"));
  bool started_on_main = false;
  bool worker_task_on_main = false;
  harness.on_start = [&](const App& app) {
    started_on_main = app.on_main_thread();
    std::thread([app, &worker_task_on_main] {
      (void)app.run_on_main([app, &worker_task_on_main] {
        worker_task_on_main = app.on_main_thread();
        app.exit(7);
      });
    }).join();
  };
  EXPECT_EQ(harness.run(), 7);
  EXPECT_TRUE(started_on_main);
  EXPECT_TRUE(worker_task_on_main);
  // On the main thread a task runs at once; from elsewhere it can no longer be queued.
  Result<void> late;
  std::thread([&] { late = harness.app().run_on_main([] {}); }).join();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message, "the event loop is not running");
}

TEST(GtkLoop, FailsClearlyWithoutADisplay) {
  if (std::getenv("DISPLAY")) {
    // GTK initialises once per process, so the case runs in a child without DISPLAY.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("DISPLAY=")) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = fs::canonical("/proc/self/exe").string();
    std::string filter = "--gtest_filter=GtkLoop.FailsClearlyWithoutADisplay";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child without DISPLAY failed";
    return;
  }
  auto backend = make_gtk_backend();
  ASSERT_FALSE(backend.has_value());
  EXPECT_NE(backend.error().message.find("display"), std::string::npos) << backend.error().message;
}

// A test build names its certificate by a variable; a pipe or a device there is refused before a
// byte is read, where the certificate reader would wait on it or read it without end.
TEST(GtkLoop, ATestCertificateThatIsNotARegularFileIsRefusedAtOnce) {
  const std::string fifo = (fs::temp_directory_path() / fmt::format("parlune-certificate-{}.pem", getpid())).string();
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    GtkOptions options;
    options.local_certificate_path = path;
    const auto start = std::chrono::steady_clock::now();
    auto backend = make_gtk_backend(std::move(options));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("the test certificate at %s: refused in %lld ms\n", path.c_str(), static_cast<long long>(took.count()));
    ASSERT_FALSE(backend) << path;
    EXPECT_EQ(backend.error().message, "cannot read " + path + ": not a regular file");
  }
  fs::remove(fifo);
}

// ---- pages, calls and events ----

class PageBridge : public ::testing::TestWithParam<Answering> {};

TEST_P(PageBridge, PagesCallCommandsHearEventsAndAreHeldToTheirWindowsPermissions) {
  Harness harness(test_context(testing::fixture_pages(), "bridge.html?calls"), GetParam());
  std::set<std::string> done;
  bool main_hidden_at_start = false;
  harness.on_start = [&](const App& app) {
    main_hidden_at_start = app.window("main") && !app.window("main")->is_visible().value_or(true);
    auto picker = app.create_window(popup_options("picker", "bridge.html?calls"));
    ASSERT_TRUE(picker.has_value()) << picker.error().message;
  };
  harness.on_report = [&](const App& app, const std::string& label, const std::string& name) {
    if (name == "done" || name == "failed") done.insert(label);
    if (done.size() == 2) app.exit(0);
  };
  ASSERT_EQ(harness.run(), 0) << "the pages did not finish" << harness.describe();
  EXPECT_TRUE(main_hidden_at_start);
  EXPECT_FALSE(harness.app().window("main")->is_visible().value_or(true));

  for (const std::string label : {"main", "picker"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(harness.report(label, "failed"), Json());
    EXPECT_EQ(harness.report(label, "page"), (Json{{"label", label}, {"os", "linux"}}));
    EXPECT_EQ(harness.report(label, "echo"),
              (Json{{"ok", true}, {"value", {{"text", "héllo \"ça\" ✓"}, {"window", label}}}}));
    EXPECT_EQ(harness.report(label, "unknown"), (Json{{"ok", false}, {"error", "command no_such_command not found"}}));
    // Neither window's row grants hiding (only the popup's does).
    EXPECT_EQ(harness.report(label, "hide"),
              (Json{{"ok", false}, {"error", "plugin:window|hide not allowed on window " + label}}));
    EXPECT_EQ(harness.reports(label, "event test:ping"), std::vector<Json>{(Json{{"n", 1}, {"text", "ça \"va\""}})});
    EXPECT_EQ(harness.report(label, "bytes"), (Json{{"ok", true}, {"value", "bytes"}}));
  }
  const Bytes sent = {0, 1, 127, 128, 255};
  EXPECT_EQ(harness.bytes_received(), (std::vector<Bytes>{sent, sent}));
}

INSTANTIATE_TEST_SUITE_P(Answers, PageBridge, ::testing::Values(Answering::OnMainThread, Answering::FromWorker),
                         [](const auto& info) {
                           return info.param == Answering::OnMainThread ? "OnMainThread" : "FromWorker";
                         });

TEST(PageNavigation, LeavingTheApplicationsPagesIsRefusedAndMovingBetweenThemIsNot) {
  Harness harness(test_context(testing::fixture_pages(), "bridge.html?navigate"));
  harness.on_report = [](const App& app, const std::string&, const std::string& name) {
    if (name == "arrived" || name == "failed") app.exit(0);
  };
  ASSERT_EQ(harness.run(), 0) << "the page never arrived at its second page" << harness.describe();
  EXPECT_EQ(harness.report("main", "window.open"), Json(true));
  EXPECT_EQ(harness.report("main", "stayed"), Json("parlune://localhost/bridge.html?navigate"));
  EXPECT_EQ(harness.report("main", "arrived"), Json("parlune://localhost/bridge.html?arrived"));
}

TEST(PagePolicy, EachWindowRunsOnlyWhatItsPolicyLetsThrough) {
  Context context = test_context(testing::fixture_pages(), "bridge.html?policy");
  // The fixture page styles itself inline, which is not what this test is about.
  context.page_policies.fallback = "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'";
  context.page_policies.by_window.emplace(
      "main", "default-src 'none'; script-src 'self' https://127.0.0.1:9; style-src 'unsafe-inline'");
  Harness harness(std::move(context));
  harness.on_start = [](const App& app) {
    auto picker = app.create_window(popup_options("picker", "bridge.html?policy"));
    ASSERT_TRUE(picker.has_value()) << picker.error().message;
  };
  std::set<std::string> done;
  harness.on_report = [&](const App& app, const std::string& label, const std::string& name) {
    if (name == "policy" || name == "failed") done.insert(label);
    if (done.size() == 2) app.exit(0);
  };
  ASSERT_EQ(harness.run(), 0) << "the pages did not finish" << harness.describe();
  // The inline script and eval are refused in both windows; the other origin only where the policy
  // does not name it.
  for (const auto& [label, refused_remote] : {std::pair{"main", false}, std::pair{"picker", true}}) {
    SCOPED_TRACE(label);
    const Json policy = harness.report(label, "policy");
    ASSERT_TRUE(policy.is_object()) << harness.describe();
    EXPECT_EQ(policy["inline"], false);
    EXPECT_EQ(policy["evaluated"], false);
    const auto violations = policy["violations"].get<std::vector<std::string>>();
    EXPECT_EQ(std::count(violations.begin(), violations.end(), "https://127.0.0.1:9/remote.js"), refused_remote ? 1 : 0)
        << policy.dump();
    EXPECT_EQ(std::count(violations.begin(), violations.end(), "inline"), 1) << policy.dump();
    EXPECT_EQ(std::count(violations.begin(), violations.end(), "eval"), 1) << policy.dump();
  }
}

// ---- shown windows ----

TEST(ShownWindow, TheCentredMainWindowGainsFocusTellsItsPageAndIsPhotographed) {
  Harness harness(test_context(testing::fixture_pages(), "bridge.html?focus"));
  std::vector<WindowEventKind> window_events;
  std::optional<PhysicalPosition> position;
  std::optional<PhysicalSize> size;
  int screenshot = -1;
  harness.on_start = [&](const App& app) {
    app.window("main")->on_window_event([&](const App&, WindowEvent& event) { window_events.push_back(event.kind()); });
  };
  harness.on_report = [&](const App& app, const std::string&, const std::string& name) {
    if (name == "listening") (void)app.window("main")->show();
    if (name != "event shell://focus") return;
    // Give the window manager and the page a moment to settle before measuring and photographing.
    harness.after(800ms, [&, app] {
      position = app.window("main")->outer_position().value_or(PhysicalPosition{-1, -1});
      size = app.window("main")->outer_size().value_or(PhysicalSize{});
      screenshot = take_screenshot(build_dir() / "gtk-window.png");
      app.exit(0);
    });
  };
  ASSERT_EQ(harness.run(), 0) << "the page never heard of its focus" << harness.describe();
  EXPECT_EQ(harness.reports("main", "event shell://focus").front(), Json(true));
  ASSERT_FALSE(window_events.empty());
  EXPECT_EQ(window_events.front(), WindowEventKind::Focused);
  EXPECT_TRUE(harness.app().window("main")->is_visible().value_or(false));

  // The frame holds the 740 x 540 page and the title bar, and sits in the middle of the screen.
  ASSERT_TRUE(size && position);
  EXPECT_GE(size->width, 740u);
  EXPECT_GT(size->height, 540u);
  EXPECT_LT(size->width, 780u);
  EXPECT_NEAR(position->x + size->width / 2.0, 960, 40);
  EXPECT_NEAR(position->y + size->height / 2.0, 540, 40);
  EXPECT_EQ(screenshot, 0);
  EXPECT_TRUE(fs::exists(build_dir() / "gtk-window.png"));

  auto monitors = harness.app().available_monitors();
  ASSERT_TRUE(monitors.has_value());
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front().area.size.width, 1920u);
  EXPECT_EQ(monitors->front().area.size.height, 1080u);
  EXPECT_TRUE(monitors->front().primary);
  EXPECT_EQ(monitors->front().scale_factor, 1.0);
}

// The monitors are read once and kept; a work area that the window manager changes is read again.
TEST(Monitors, AWorkAreaChangedOnTheRootWindowIsReadAgain) {
  Harness harness(test_context(testing::fixture_pages(), "bridge.html?idle"));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const Atom work_area = XInternAtom(other, "_NET_WORKAREA", False);
  auto set_work_areas = [&](const std::vector<long>& values) {
    XChangeProperty(other, DefaultRootWindow(other), work_area, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
    XSync(other, False);
  };
  // The same smaller area on every desktop, whichever is current; the window manager's own comes back
  // at the end.
  std::vector<long> original, smaller;
  {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(other, DefaultRootWindow(other), work_area, 0, 1024, False, XA_CARDINAL, &type, &format,
                       &count, &left, &data);
    for (unsigned long i = 0; i < count; ++i) original.push_back(reinterpret_cast<long*>(data)[i]);
    if (data != nullptr) XFree(data);
  }
  for (std::size_t desktop = 0; desktop < std::max<std::size_t>(1, original.size() / 4); ++desktop)
    smaller.insert(smaller.end(), {0, 40, 1920, 1000});
  std::optional<std::uint32_t> height_before, height_after;
  auto height = [&] {
    auto monitors = harness.app().available_monitors();
    return monitors && !monitors->empty() ? std::optional(monitors->front().work_area.size.height) : std::nullopt;
  };
  // Looked at from the loop (the root's change arrives as one of its events), every 20 ms for 5 s.
  std::function<void(int)> look = [&](int left) {
    height_after = height();
    if (height_after == 1000u || left == 0) return harness.app().exit(0);
    harness.after(20ms, [&look, left] { look(left - 1); });
  };
  harness.on_start = [&](const App&) {
    height_before = height();
    set_work_areas(smaller);
    harness.after(20ms, [&look] { look(250); });
  };
  EXPECT_EQ(harness.run(), 0);
  if (original.empty())
    XDeleteProperty(other, DefaultRootWindow(other), work_area);
  else
    set_work_areas(original);
  XCloseDisplay(other);
  EXPECT_EQ(height_before, 1080u);
  EXPECT_EQ(height_after, 1000u) << "the work area read before the change was kept";
}

TEST(ShownWindow, ANonFocusableWindowKeepsFocusWhereItIsAndReportsThePointerOverItsView) {
  Harness harness(test_context(testing::fixture_pages(), "bridge.html?focus"));
  std::vector<std::optional<LogicalPosition>> pointer;
  std::vector<WindowEventKind> main_events;
  std::optional<PhysicalPosition> popup_position;
  harness.on_start = [&](const App& app) {
    app.window("main")->on_window_event([&](const App&, WindowEvent& event) { main_events.push_back(event.kind()); });
  };
  auto move_pointer = [](int x, int y) { return run_command(fmt::format("xdotool mousemove {} {}", x, y)); };
  harness.on_report = [&](const App& app, const std::string& label, const std::string& name) {
    if (label != "main") return;
    if (name == "listening") {
      (void)move_pointer(1800, 1000);
      (void)app.window("main")->show();
    }
    if (name != "event shell://focus" || app.window("popup")) return;
    auto popup = app.create_window(popup_options("popup", "bridge.html?idle"));
    ASSERT_TRUE(popup.has_value()) << popup.error().message;
    (void)popup->set_position({300, 200});
    (void)popup->show();
    // Handlers kept by a window reach the application through the harness: a copy of the handle
    // inside them would keep the application, and its windows, alive after the test.
    (void)popup->track_pointer([&, move_pointer](const App&, std::optional<LogicalPosition> at) {
      pointer.push_back(at);
      if (!at) harness.app().exit(0);
      if (pointer.size() == 1) harness.after(100ms, [move_pointer] { (void)move_pointer(1500, 900); });
    });
    harness.after(700ms, [&, app, move_pointer] {
      popup_position = app.window("popup")->outer_position().value_or(PhysicalPosition{-1, -1});
      ASSERT_EQ(move_pointer(400, 260), 0);
    });
  };
  ASSERT_EQ(harness.run(), 0) << "the pointer never left the popup" << harness.describe();
  ASSERT_TRUE(popup_position.has_value());
  EXPECT_EQ(popup_position->x, 300);
  EXPECT_EQ(popup_position->y, 200);
  // Positions are measured from the view's top-left; the last report is the leave.
  ASSERT_GE(pointer.size(), 2u);
  ASSERT_TRUE(pointer.front().has_value());
  EXPECT_DOUBLE_EQ(pointer.front()->x, 100);
  EXPECT_DOUBLE_EQ(pointer.front()->y, 60);
  EXPECT_FALSE(pointer.back().has_value());
  // The popup never took the focus from the main window.
  EXPECT_EQ(main_events, std::vector<WindowEventKind>{WindowEventKind::Focused});
}

// A hidden window cannot be dragged, and its handler hears of the hide once: hiding it again tells
// nothing.
TEST(ShownWindow, AHiddenWindowCannotBeDraggedAndGtkIsNotAskedTo) {
  Harness harness(test_context(testing::fixture_pages(), "bridge.html?idle"));
  int hides = 0;
  harness.on_start = [&](const App& app) {
    auto popup = app.create_window(popup_options("popup", "bridge.html?drag"));
    ASSERT_TRUE(popup.has_value()) << popup.error().message;
    popup->on_window_event([&](const App&, WindowEvent& event) { hides += event.kind() == WindowEventKind::Hidden; });
    (void)popup->show();
  };
  harness.on_report = [&](const App& app, const std::string& label, const std::string& name) {
    if (label != "popup") return;
    // Shown once, then hidden: the window keeps its GdkWindow, which GTK must not be asked to drag.
    if (name == "listening") harness.after(300ms, [app] {
      (void)app.window("popup")->hide();
      (void)app.window("popup")->hide();
      (void)app.emit_to("popup", "test:drag", "null");
    });
    if (name == "drag") app.exit(0);
  };
  ::testing::internal::CaptureStderr();
  const int status = harness.run();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(status, 0) << "the page never asked to be dragged" << harness.describe();
  EXPECT_EQ(harness.report("popup", "drag"), (Json{{"ok", false}, {"error", "the window popup is not shown"}}));
  EXPECT_EQ(log.find("Gtk-CRITICAL"), std::string::npos) << log;
  EXPECT_EQ(hides, 1);
}

// Whether GTK shows a tooltip window of this process.
bool tooltip_shown() {
  GList* windows = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* w = windows; w != nullptr; w = w->next)
    if (gtk_window_get_type_hint(GTK_WINDOW(w->data)) == GDK_WINDOW_TYPE_HINT_TOOLTIP &&
        gtk_widget_get_visible(GTK_WIDGET(w->data)))
      shown = true;
  g_list_free(windows);
  return shown;
}

// WebKit looks at what the pointer is over only when the pointer moves: an event that takes the
// hovered control away must not leave the control's tooltip up under a pointer that stays still.
TEST(ShownWindow, ATooltipGoesWithTheControlThatAnEventTookAway) {
  Harness harness(test_context(testing::fixture_pages(), "bridge.html?idle"));
  struct Watch {
    const App* app;
    bool tooltip = false;
    std::optional<std::chrono::steady_clock::time_point> swapped;
    std::optional<std::chrono::milliseconds> gone_after;
    guint source = 0;
  } watch{&harness.app()};
  harness.on_start = [&](const App& app) {
    auto popup = app.create_window(popup_options("popup", "bridge.html?tooltip"));
    ASSERT_TRUE(popup.has_value()) << popup.error().message;
    (void)popup->set_position({300, 200});
    (void)popup->show();
  };
  harness.on_report = [&](const App&, const std::string& label, const std::string& name) {
    if (label != "popup" || name != "listening") return;
    ASSERT_EQ(run_command("xdotool mousemove 460 300"), 0);
    // Once the tooltip shows, the page is told to take its control away; then the tooltip must go.
    watch.source = g_timeout_add(20, [](gpointer data) -> gboolean {
      auto& w = *static_cast<Watch*>(data);
      const bool shown = tooltip_shown();
      if (shown && !w.swapped) {
        w.tooltip = true;
        w.swapped = std::chrono::steady_clock::now();
        (void)w.app->emit_to("popup", "test:swap", "null");
      } else if (!shown && w.swapped) {
        w.gone_after =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *w.swapped);
        w.source = 0;
        w.app->exit(0);
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }, &watch);
  };
  const int status = harness.run(15s);
  if (watch.source != 0) g_source_remove(watch.source);
  ASSERT_TRUE(watch.tooltip) << "the control's tooltip never showed" << harness.describe();
  ASSERT_EQ(status, 0) << "the tooltip stayed up after its control had gone" << harness.describe();
  EXPECT_LT(*watch.gone_after, 1000ms);
}

// The window manager's view of the main window's taskbar entry.
bool main_window_skips_taskbar() {
  return run_command("xprop -name Parlune _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR") == 0;
}

TEST(ShownWindow, AnUnlistedMainWindowStaysOutOfTheTaskbar) {
  Harness harness(test_context(testing::fixture_pages(), "bridge.html?focus"));
  std::vector<bool> skipped;  // before, unlisted, listed again
  harness.on_report = [&](const App& app, const std::string&, const std::string& name) {
    if (name == "listening") (void)app.window("main")->show();
    if (name != "event shell://focus" || !skipped.empty()) return;
    skipped.push_back(main_window_skips_taskbar());
    (void)app.set_main_window_listing(MainWindowListing::Unlisted);
    harness.after(300ms, [&, app] {
      skipped.push_back(main_window_skips_taskbar());
      (void)app.set_main_window_listing(MainWindowListing::Listed);
      harness.after(300ms, [&, app] {
        skipped.push_back(main_window_skips_taskbar());
        app.exit(0);
      });
    });
  };
  ASSERT_EQ(harness.run(), 0) << "the run did not finish" << harness.describe();
  EXPECT_EQ(skipped, (std::vector<bool>{false, true, false}));
}

// The colour of one pixel of the screen, as 0xRRGGBB.
std::uint32_t screen_pixel(int x, int y) {
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
  if (pixbuf == nullptr) return 0;
  const guchar* rgb = gdk_pixbuf_get_pixels(pixbuf);
  const std::uint32_t colour = std::uint32_t(rgb[0]) << 16 | std::uint32_t(rgb[1]) << 8 | rgb[2];
  g_object_unref(pixbuf);
  return colour;
}

// Without a compositing manager (as here) an undecorated window that asks for a shadow would show no
// edge over a page of its own colour; it gets a line over its page's outermost pixels instead.
TEST(ShownWindow, WithoutACompositorAnUndecoratedWindowAskingForAShadowShowsAnEdge) {
  ASSERT_FALSE(gdk_screen_is_composited(gdk_screen_get_default())) << "the case needs a screen without a compositor";
  constexpr std::uint32_t kPage = 0x1d4e89;  // bridge.html's background
  struct Probe {
    const char* label;
    bool shadow;
    int x;
  };
  const std::vector<Probe> probes = {{"picker", true, 200}, {"popup", false, 700}};
  constexpr int kTop = 300;
  Harness harness(test_context(testing::fixture_pages(), "bridge.html?idle"));
  auto painted = [&] {
    return std::all_of(probes.begin(), probes.end(), [](const Probe& p) { return screen_pixel(p.x + 20, kTop + 20) == kPage; });
  };
  std::function<void()> poll = [&] {
    if (painted()) return harness.app().exit(0);
    harness.after(50ms, [&] { poll(); });
  };
  harness.on_start = [&](const App& app) {
    for (const Probe& probe : probes) {
      WindowOptions options = popup_options(probe.label, "bridge.html?idle");
      options.shadow = probe.shadow;
      auto window = app.create_window(options);
      ASSERT_TRUE(window.has_value()) << window.error().message;
      (void)window->set_position({double(probe.x), double(kTop)});
      (void)window->show();
    }
    poll();
  };
  ASSERT_EQ(harness.run(), 0) << "the pages were never painted";
  for (const Probe& probe : probes) {
    SCOPED_TRACE(probe.label);
    const int right = probe.x + 319, bottom = kTop + 199;
    for (auto [x, y] : {std::pair{probe.x, kTop + 100}, {right, kTop + 100}, {probe.x + 160, kTop}, {probe.x + 160, bottom}}) {
      if (probe.shadow)
        EXPECT_NE(screen_pixel(x, y), kPage) << "no edge at " << x << "," << y;
      else
        EXPECT_EQ(screen_pixel(x, y), kPage) << "an edge at " << x << "," << y;
    }
    EXPECT_EQ(screen_pixel(probe.x + 1, kTop + 100), kPage) << "the edge is one pixel wide";
  }
}

// A call still pending when its window closes is answered into nothing, safely.
TEST(ShownWindow, ACloseRequestKeepsThePreventedWindowAndDestroysTheOther) {
  for (bool prevent : {true, false}) {
    SCOPED_TRACE(prevent ? "prevented" : "allowed");
    Harness harness(test_context(testing::fixture_pages(), "bridge.html?focus"));
    int close_requests = 0;
    bool close_sent = false;
    harness.on_start = [&](const App& app) {
      app.window("main")->on_window_event([&](const App&, WindowEvent& event) {
        if (event.kind() != WindowEventKind::CloseRequested) return;
        ++close_requests;
        if (prevent) event.prevent_close();
      });
    };
    harness.on_report = [&](const App& app, const std::string&, const std::string& name) {
      if (name == "listening") (void)app.window("main")->show();
      if (name != "event shell://focus" || close_sent) return;
      close_sent = true;
      // The window manager turns Alt+F4 on the active window into a close request.
      harness.after(300ms, [&, app] {
        (void)run_command("xdotool key alt+F4");
        harness.after(700ms, [&, app] {
          harness.answer_held();
          harness.after(500ms, [app] { app.exit(0); });
        });
      });
    };
    ASSERT_EQ(harness.run(), 0) << "the run did not finish" << harness.describe();
    EXPECT_EQ(close_requests, 1);
    auto visible = harness.app().window("main")->is_visible();
    if (prevent) {
      EXPECT_TRUE(visible.value_or(false));
      EXPECT_EQ(harness.report("main", "held answered"), Json(true));
    } else {
      ASSERT_FALSE(visible.has_value());
      EXPECT_EQ(visible.error().message, "the window main has been closed");
      EXPECT_TRUE(harness.reports("main", "held answered").empty());
    }
  }
}

// A server on 127.0.0.1 that takes the first two requests for its pages and never answers them, as a
// page whose load stops coming along; every later request gets the fixture page it names.
class StallingPageServer {
 public:
  StallingPageServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the page server could not listen");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StallingPageServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    for (int held : held_) ::close(held);
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
  int requests() const { return requests_.load(); }

 private:
  void serve() {
    for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      std::string request(4096, '\0');
      const ssize_t got = ::recv(client, request.data(), request.size(), 0);
      request.resize(got > 0 ? std::size_t(got) : 0);
      if (requests_.fetch_add(1) < 2) {
        held_.push_back(client);
        continue;
      }
      answer(client, request);
      ::close(client);
    }
  }
  static void answer(int client, const std::string& request) {
    // "GET /bridge.html?calls HTTP/1.1": the path, without its query.
    const auto start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find_first_of(" ?", start) - start);
    const PageFile* file = testing::fixture_pages().find(path);
    auto body = file ? decompress(*file) : Result<std::string>(std::unexpected(Error{"not found"}));
    const std::string head =
        body ? fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
                           mime_for_path(path), body->size())
             : std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const std::string reply = head + (body ? *body : "");
    (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// A page whose load stops coming along is asked for again, and loads. The second stall shows that the
// first load, which finishes as cancelled once the second has begun, does not end the watch.
TEST(PageLoad, ALoadThatComesNoFurtherIsAskedForAgain) {
  StallingPageServer server;
  Context context = test_context(testing::fixture_pages(), "/bridge.html?calls");
  context.dev_url = server.url();
  Harness harness(std::move(context));
  harness.on_report = [](const App& app, const std::string&, const std::string& name) {
    if (name == "page") app.exit(0);
  };
  ASSERT_EQ(harness.run(60s), 0) << "the page never loaded after its loads stalled" << harness.describe();
  EXPECT_GE(server.requests(), 3);
}

// The application's real main page, compiled in from dist/, photographed for a look.
TEST(RealPages, TheMainPageRendersInTheMainWindow) {
  const PageTable& pages = compiled_pages();
  if (!pages.find("/index.html")) GTEST_SKIP() << "no pages were built into dist/";
  Harness harness(test_context(pages, "index.html"));
  int screenshot = -1;
  harness.on_start = [&](const App& app) {
    ASSERT_TRUE(app.window("main")->show().has_value());
    harness.after(3s, [&, app] {
      screenshot = take_screenshot(build_dir() / "gtk-main-page.png");
      app.exit(0);
    });
  };
  ASSERT_EQ(harness.run(), 0) << "the run did not finish" << harness.describe();
  EXPECT_EQ(screenshot, 0);
}

}  // namespace
}  // namespace parlune::shell

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
