#pragma once
// The real application on a virtual desktop, for the end-to-end tests and the measurements: one start
// of `parlune` with a temporary HOME of its own, its timeline (PARLUNE_TRACE), a fake tray host, an X
// connection for XTest input, and the GTK fixture editor that holds the selection. Each AppSession is
// independent of any other; a test starts one in SetUp and ends it in TearDown.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop.hpp"
#include "gtk/fixtures/status_notifier.hpp"

namespace parlune::e2e {

// The programs a run drives; the defaults are the build's own, compiled in.
struct Programs {
  std::filesystem::path app = PARLUNE_APP_PATH;
  std::filesystem::path editor = PARLUNE_EDITOR_PATH;
  std::filesystem::path floor = PARLUNE_FLOOR_PATH;
};

inline constexpr milliseconds kStartLimit{20000};

// Where the pointer rests when a chord is typed: right of the editor, which the window manager centres,
// so that nothing the application shows covers the selection.
inline constexpr int kPointerX = 1300, kPointerY = 300;

inline const std::vector<std::string> kLauncherChord = {"Control_L", "Shift_L", "u"};
inline const std::vector<std::string> kQuickChord = {"Control_L", "Shift_L", "r"};

// ---- the pages' windows and the controls the tests click ----

struct PageWindow {
  std::string_view label;
  int width = 0;
  int height = 0;
};
inline constexpr PageWindow kMain{"main", 740, 540};
inline constexpr PageWindow kPicker{"picker", 300, 138};
inline constexpr PageWindow kPopup{"popup", 460, 400};

// A control of a page, named by its data-action (data-hover for the header's close, which has no
// action): a point inside it in the page's coordinates, and the text it shows, which the page's text
// in the timeline holds while the control is there. The one place that knows the pages' layouts
// (ui/src/picker/PickerView.vue, ui/src/popup/PopupView.vue, ui/src/shared/PageHeader.vue); a test
// build runs a page script in one window only (PARLUNE_TEST_PAGE_SCRIPT), so the pages cannot report
// their controls' rectangles in every window.
struct PageControl {
  std::string_view page;
  std::string_view action;
  int x = 0;
  int y = 0;
  std::string_view text;
};
inline constexpr PageControl kPageControls[] = {
    {"picker", "rephrase", 100, 60, "Rephrase"},  // the first action
    {"picker", "explain", 100, 108, "Explain"},   // the second action
    {"picker", "close", 281, 15, "\u00d7"},       // the header's close button
    {"popup", "accept", 380, 379, "Accept"},      // the footer's last button in the result view
    {"popup", "continue", 339, 379, "Continue"},  // the language question's last button
};

// Where a window of `size` lands beside a pointer at (x, y): 16 units right of and below it, or left of
// and above it where it would run past the screen's edge.
Geometry beside_pointer(const PageWindow& size, int x, int y, bool flipped = false);
// The popup that replaces the picker at `picker` is centred on the picker's centre.
Geometry popup_on_picker(const Geometry& picker);

// ---- the editor window the text comes from, with the files it reports into ----

class Editor {
 public:
  // Waits until it is the active window with its text focused, so that keys typed next reach it.
  static std::expected<std::unique_ptr<Editor>, std::string> open(const Programs& programs, XSession& x,
                                                                   const std::string& text,
                                                                   std::optional<std::pair<int, int>> selection);

  pid_t pid() const { return child_->pid(); }
  std::string text() const;
  // The wall-clock µs of each copy the editor handled, oldest first.
  std::vector<std::int64_t> copies() const;
  // The wall-clock µs of each change of its text, oldest first.
  std::vector<std::int64_t> changes() const;
  // The ends of its selection in characters (equal when nothing is selected), once the view holds
  // the primary selection for it; none before the view reported any.
  std::optional<std::pair<int, int>> selection() const;

 private:
  Editor() = default;
  std::filesystem::path text_file() const { return dir_.path() / "text"; }
  std::filesystem::path copy_file() const { return dir_.path() / "copies"; }

  TempDir dir_;
  std::optional<Child> child_;
};

// ---- the main page, as its probe (main_page_probe.js) reports it ----

// A control of the main page, where the probe last saw it.
struct MainControl {
  int x = 0;
  int y = 0;
  bool enabled = false;
  bool focused = false;
};
std::optional<MainControl> main_control(Trace& trace, std::string_view name);
// The length of the main page's selection in the probe's last report; 0 before any.
std::size_t main_selection_length(Trace& trace);

// A clipboard owner that keeps owning `text` until another application copies.
std::expected<Child, std::string> hold_clipboard(const std::filesystem::path& dir, const std::string& text);

// ---- the application ----

struct AppOptions {
  Programs programs = {};
  // The settings of a user who finished onboarding, is signed in and chose the quick rephrase: the
  // application starts in the tray alone, and start() returns once both pages answer a request. Without
  // them it is a first start, and start() returns once the process runs.
  bool onboarded = true;
  // On the mock backend by default; else against the test backend at this base URL.
  std::optional<std::string> backend_url = std::nullopt;
  // PARLUNE_TEST_PAGE_SCRIPT: a script run in one window's pages ("<window label>=<file>").
  std::optional<std::string> page_script = std::nullopt;
  // A line that page script writes to the main window's timeline once it is ready.
  std::optional<std::string> main_page_ready_text = std::nullopt;
  // The ~/.config an earlier run left, copied into this run's HOME: the application starts as that run
  // left it, and start() returns once it is in the tray, its main window never shown.
  std::optional<std::filesystem::path> config_from = std::nullopt;
  // Further variables for the application's environment.
  std::map<std::string, std::string> env = {};
  // The sign-in service the main page talks to instead of the real one: its publishable key
  // (PARLUNE_SIGNIN_PUBLISHABLE_KEY) and the certificate of its stand-in, which the web views accept
  // from 127.0.0.1 (PARLUNE_TEST_SIGNIN_CERTIFICATE). A Secret Service (gnome-keyring) is started on
  // the session bus for the application's credential store.
  struct SignInService {
    std::string publishable_key;
    std::string certificate_pem;
  };
  std::optional<SignInService> sign_in = std::nullopt;
  // Whether start() waits until both pages answer a request. A signed-out user's chord opens the
  // account page instead, so a test that signs in first calls wait_for_pages_listening() itself.
  bool warm_up = true;
};

class AppSession {
 public:
  static std::expected<std::unique_ptr<AppSession>, std::string> start(AppOptions options);
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;
  ~AppSession() = default;

  Trace& trace() { return trace_; }
  XSession& x() { return *x_; }
  Child& app() { return *app_; }
  pid_t app_pid() const { return app_->pid(); }
  tray_host::FakeWatcher& watcher() { return *watcher_; }
  const std::filesystem::path& home() const { return home_.path(); }
  // The tails of the application's standard output and error.
  std::string logs() const;
  // The stacks of every thread of the application and of the processes it started.
  std::string stacks() const;

  std::expected<std::unique_ptr<Editor>, std::string> open_editor(const std::string& text,
                                                                  std::optional<std::pair<int, int>> selection);

  // Waits until the application shows its window of this size; answers where, or none (with the last
  // place seen when it did show but somewhere else than `expected`).
  std::optional<Geometry> wait_shown(const PageWindow& page, std::optional<Geometry> expected = std::nullopt);

  // Starts the application again once it has ended (Quit from the tray), on the same HOME and the same
  // credential store; returns once it is in the tray, its main window never shown.
  std::expected<void, std::string> start_again();

  // Starts the application once more while this one runs, on the same HOME and session bus, with
  // files of its own under HOME/second-start (its timeline, standard output and error); answers its
  // exit status once it has ended.
  std::expected<int, std::string> start_second();
  std::string second_start_logs() const;

  // See AppOptions::warm_up. Returns with no window of the application on screen.
  std::expected<void, std::string> wait_for_pages_listening();

  // A real XTest click on the control `action` of `page`, shown at `window`: once the page shows the
  // control's text, the pointer moves over it, and the button goes down only once the application has
  // reported the pointer there, so that the page has seen it arrive before the press.
  std::expected<void, std::string> click(std::string_view page, std::string_view action, const Geometry& window,
                                         milliseconds limit = kDefaultLimit);

  // Moves the pointer over the main page's control `name` once the probe reports it shown and enabled
  // in the shown main window; answers the point in root coordinates.
  std::expected<std::pair<int, int>, std::string> point_at_main(std::string_view name);
  // point_at_main, then a click.
  std::expected<void, std::string> click_main(std::string_view name);
  // Clicks the main page's field `name` ("input:email"), and once it has the focus types `text` into it.
  std::expected<void, std::string> type_into_main(std::string_view name, std::string_view text);
  // Types `text` into the main page's field `name` once the page has given it the focus by itself, as a
  // user types on without a click (a click would move the caret among the characters already typed).
  std::expected<void, std::string> type_into_focused_main(std::string_view name, std::string_view text);

 private:
  explicit AppSession(AppOptions options) : options_(std::move(options)) {}
  void write_settings() const;
  std::expected<void, std::string> launch();
  std::expected<void, std::string> start_app();
  // The application's command line and environment, with its timeline and output in these files.
  ChildOptions app_child(const std::filesystem::path& trace, const std::filesystem::path& out,
                         const std::filesystem::path& err) const;
  // Once the start whose timeline begins at `from` is in the tray.
  std::expected<void, std::string> wait_in_tray(std::size_t from);
  std::expected<void, std::string> start_secret_service();
  std::expected<void, std::string> close_warm_up_popup(const Geometry& picker_at);
  // Types `text` into the main page's field `name` once it has the focus; the error names `focuser`,
  // which was to give it.
  std::expected<void, std::string> type_once_focused(std::string_view name, std::string_view text,
                                                     std::string_view focuser);
  std::filesystem::path sign_in_certificate() const { return outside_home_.path() / "sign-in-stand-in.pem"; }

  AppOptions options_;
  TempDir home_;
  TempDir outside_home_;  // the stand-in's certificate and the keyring, apart from what the application writes
  std::optional<Child> keyring_;
  std::unique_ptr<tray_host::FakeWatcher> watcher_;
  std::optional<XSession> x_;
  std::optional<Child> app_;
  Trace trace_{home_.path() / "trace.log"};
};

// The last text the page `label` showed, as its timeline reported it.
std::string last_page_text(Trace& trace, std::string_view label);

}  // namespace parlune::e2e
