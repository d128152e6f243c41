/*
 * Runs the application for end-to-end tests and acts on it through X. AppSession::start launches
 * it in a temporary HOME, with a fake tray watcher, an X session and, for sign-in cases, a keyring
 * of its own. It then reads the application's trace timeline until setup ends, both pages have
 * loaded and the tray item is registered, and it can also warm the pages up. Clicks move the
 * pointer to a control whose offset comes from kPageControls, or from the main page's "controls"
 * text, and press only after the page reports the pointer at that exact offset. Editor is a
 * fixture program whose text, copies, changes and selection are read back from files beside its
 * text file.
 */
#include "app_session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace parlune::e2e {

// Puts the window 16 px below and right of the pointer, or, when flipped, with its far corner 16
// px above and left of it. For a 300x200 window at pointer (1000,500) that is (1016,516), or
// (684,284) when flipped.
Geometry beside_pointer(const PageWindow& size, int x, int y, bool flipped) {
  if (flipped) return {x - 16 - size.width, y - 16 - size.height, size.width, size.height};
  return {x + 16, y + 16, size.width, size.height};
}

// Centres the popup on the picker's centre. The integer halving rounds each offset down.
Geometry popup_on_picker(const Geometry& picker) {
  return {picker.x + picker.width / 2 - kPopup.width / 2, picker.y + picker.height / 2 - kPopup.height / 2,
          kPopup.width, kPopup.height};
}

// Searches the whole timeline backwards, so only the page's newest text counts. Returns an empty
// string if the page has reported no text.
std::string last_page_text(Trace& trace, std::string_view label) {
  const auto lines = trace.since(0);
  const auto last = std::find_if(lines.rbegin(), lines.rend(), [&](const TraceLine& line) {
    return line.kind == "text" && line.label == label;
  });
  return last == lines.rend() ? std::string() : last->text();
}

// Only the newest "controls " line of the main page is read, from after its 9-character prefix. If
// that line is not valid JSON or lacks the name, the result is nullopt and older lines are not
// consulted. A missing field defaults to 0 or false.
std::optional<MainControl> main_control(Trace& trace, std::string_view name) {
  const auto lines = trace.since(0);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->kind != "text" || line->label != "main" || !line->text().starts_with("controls ")) continue;
    const auto controls = nlohmann::json::parse(line->text().substr(9), nullptr, false);
    const std::string key(name);
    if (!controls.is_object() || !controls.contains(key) || !controls[key].is_object()) return std::nullopt;
    const auto& c = controls[key];
    return MainControl{c.value("x", 0), c.value("y", 0), c.value("enabled", false), c.value("focused", false)};
  }
  return std::nullopt;
}

// Reads the number after the 9-character "selected " prefix of the newest such line. It is 0 when
// there is no such line, and also when the line has no digits, because strtoul gives 0.
std::size_t main_selection_length(Trace& trace) {
  const auto lines = trace.since(0);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->kind != "text" || line->label != "main" || !line->text().starts_with("selected ")) continue;
    return std::strtoul(line->text().c_str() + 9, nullptr, 10);
  }
  return 0;
}

// ---- the editor ----

std::expected<std::unique_ptr<Editor>, std::string> Editor::open(const Programs& programs, XSession& x,
                                                                  const std::string& text,
                                                                  std::optional<std::pair<int, int>> selection) {
  // The editor's arguments are its text file, its copy file, the text, and the selection's start
  // and end when one is given. Its stderr goes to its own directory, and that output is added to
  // any failure.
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
  // Both conditions are needed: the ".ready" file next to the text file must exist, and the active
  // X window must belong to the editor's pid, so that later keystrokes reach the editor.
  if (!wait_until([&] { return std::filesystem::exists(ready) && x.active_window_pid() == editor->child_->pid(); }))
    return std::unexpected("the fixture editor never became the active window with its text focused: " +
                           read_file(editor->dir_.path() / "stderr"));
  return editor;
}

std::string Editor::text() const { return read_file(text_file()); }

namespace {

// Reads whitespace-separated integers until the first non-number or the end of the file. A missing
// file gives an empty list.
std::vector<std::int64_t> read_stamps(const std::filesystem::path& file) {
  std::vector<std::int64_t> stamps;
  std::ifstream in(file);
  for (std::int64_t stamp = 0; in >> stamp;) stamps.push_back(stamp);
  return stamps;
}

}  // namespace

std::vector<std::int64_t> Editor::copies() const { return read_stamps(copy_file()); }

std::vector<std::int64_t> Editor::changes() const {
  auto file = text_file();
  file += ".changes";
  return read_stamps(file);
}

// Reads two integers from the ".selection" file. Returns nullopt if the file is missing or holds
// fewer than two.
std::optional<std::pair<int, int>> Editor::selection() const {
  auto file = text_file();
  file += ".selection";
  std::ifstream in(file);
  std::pair<int, int> ends;
  if (!(in >> ends.first >> ends.second)) return std::nullopt;
  return ends;
}

std::expected<Child, std::string> hold_clipboard(const std::filesystem::path& dir, const std::string& text) {
  const auto source = dir / "clipboard-source";
  std::ofstream(source, std::ios::binary) << text;
  // xclip with -quiet stays in the foreground serving the clipboard. The caller holds the returned
  // Child.
  auto holder = Child::start({{"xclip", "-quiet", "-selection", "clipboard", "-i", source.string()}, {}, {}, {}});
  if (!holder) return holder;
  // Waits until the clipboard actually returns the text, so the caller can rely on it being
  // offered.
  if (!wait_until([&] { return clipboard_text() == text; }))
    return std::unexpected("xclip never offered the clipboard text");
  return holder;
}

// ---- the application ----

std::expected<std::unique_ptr<AppSession>, std::string> AppSession::start(AppOptions options) {
  // launch comes first. A session that is neither onboarded nor given a config is returned right
  // after launch, without waiting for the tray. The tray wait reads the timeline from mark 0, and
  // the warm-up runs only when the session is both onboarded and warm_up is set.
  auto session = std::unique_ptr<AppSession>(new AppSession(std::move(options)));
  if (auto launched = session->launch(); !launched) return std::unexpected(launched.error());
  if (!session->options_.onboarded && !session->options_.config_from) return session;
  if (auto ready = session->wait_in_tray(0); !ready) return std::unexpected(ready.error());
  if (!session->options_.onboarded || !session->options_.warm_up) return session;
  if (auto listening = session->wait_for_pages_listening(); !listening) return std::unexpected(listening.error());
  return session;
}

// Tails of the stdout and stderr logs in the temporary HOME.
std::string AppSession::logs() const {
  return fmt::format("application stdout:\n{}\napplication stderr:\n{}", tail_of_file(home() / "stdout.log"),
                     tail_of_file(home() / "stderr.log"));
}

// Creates empty marker files in the config directory and sets the quick shortcut to rephrase.
void AppSession::write_settings() const {
  const auto config = home() / ".config" / "com.brellwick.parlune";
  std::filesystem::create_directories(config);
  std::ofstream(config / "onboarding-complete");
  std::ofstream(config / "signed-in");
  std::ofstream(config / "quick-shortcut") << "rephrase";
}

// The order matters. The settings are written before the optional config is copied in, and the X
// session is opened before the keyring and the application. The certificate is written before
// start_app, because the child's environment names its path.
std::expected<void, std::string> AppSession::launch() {
  if (home().empty()) return std::unexpected("no temporary HOME could be made");
  if (options_.onboarded) write_settings();
  if (options_.config_from) {
    std::error_code error;
    std::filesystem::copy(*options_.config_from, home() / ".config", std::filesystem::copy_options::recursive, error);
    if (error) return std::unexpected(fmt::format("could not copy {}: {}", options_.config_from->string(), error.message()));
  }
  auto x = XSession::open();
  if (!x) return std::unexpected(x.error());
  x_.emplace(std::move(*x));
  if (options_.sign_in) {
    if (auto keyring = start_secret_service(); !keyring) return keyring;
    std::ofstream(sign_in_certificate()) << options_.sign_in->certificate_pem;
  }
  return start_app();
}

std::expected<void, std::string> AppSession::start_again() {
  // wait_exit with a zero limit returns nullopt while the process runs, so a restart requires that
  // the previous run has ended.
  if (app_->wait_exit(milliseconds(0)) == std::nullopt) return std::unexpected("the application still runs");
  // A new tray host, as a new session of the desktop would have: the last start's item is gone.
  watcher_.reset();
  // The mark is taken before the new start, so the tray wait ignores the previous run's lines in
  // the timeline.
  const std::size_t from = trace_.mark();
  if (auto started = start_app(); !started) return started;
  return wait_in_tray(from);
}

std::expected<void, std::string> AppSession::start_app() {
  // A fresh watcher is made for each start. If it does not own the watcher name, the error message
  // points to a missing session bus.
  watcher_ = std::make_unique<tray_host::FakeWatcher>();
  if (!watcher_->owned()) return std::unexpected("the fake StatusNotifierWatcher needs a session bus");
  auto started = Child::start(app_child(home() / "trace.log", home() / "stdout.log", home() / "stderr.log"));
  if (!started) return std::unexpected(started.error());
  app_ = std::move(*started);
  return {};
}

ChildOptions AppSession::app_child(const std::filesystem::path& trace, const std::filesystem::path& out,
                                   const std::filesystem::path& err) const {
  // HOME is the temporary home. XDG_CONFIG_HOME and every locale variable except LANG are given no
  // value, and LANG is set to C.UTF-8.
  ChildOptions child{{options_.programs.app.string()},
                     {{"HOME", home().string()},
                      {"XDG_CONFIG_HOME", std::nullopt},
                      {"PARLUNE_TRACE", trace.string()},
                      {"NO_AT_BRIDGE", "1"},
                      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                      {"LANG", "C.UTF-8"},
                      {"LANGUAGE", std::nullopt},
                      {"LC_ALL", std::nullopt},
                      {"LC_MESSAGES", std::nullopt}},
                     out,
                     err};
  // With no backend URL, the application gets --mock-backend instead.
  if (options_.backend_url)
    child.env["PARLUNE_TEST_BACKEND_URL"] = *options_.backend_url;
  else
    child.argv.push_back("--mock-backend");
  if (options_.page_script) child.env["PARLUNE_TEST_PAGE_SCRIPT"] = *options_.page_script;
  // The case's own variables are applied after the built-in ones and can override any of them. The
  // sign-in variables, set last, override those in turn.
  for (const auto& [name, value] : options_.env) child.env[name] = value;
  if (options_.sign_in) {
    child.env["PARLUNE_SIGNIN_PUBLISHABLE_KEY"] = options_.sign_in->publishable_key;
    child.env["PARLUNE_TEST_SIGNIN_CERTIFICATE"] = sign_in_certificate().string();
  }
  return child;
}

// The second start writes its logs to a separate directory, so the first run's logs stay intact.
// It waits up to kStartLimit for that start to exit and returns its exit status, or an error with
// its logs if it still runs.
std::expected<int, std::string> AppSession::start_second() {
  const auto dir = home() / "second-start";
  std::filesystem::create_directories(dir);
  auto second = Child::start(app_child(dir / "trace.log", dir / "stdout.log", dir / "stderr.log"));
  if (!second) return std::unexpected(second.error());
  auto status = second->wait_exit(kStartLimit);
  if (!status) return std::unexpected("the second start still runs\n" + second_start_logs());
  return *status;
}

std::string AppSession::second_start_logs() const {
  const auto dir = home() / "second-start";
  return fmt::format("second start's stdout:\n{}\nsecond start's stderr:\n{}\nsecond start's timeline:\n{}",
                     tail_of_file(dir / "stdout.log"), tail_of_file(dir / "stderr.log"), tail_of_file(dir / "trace.log"));
}

// gnome-keyring with a fresh login keyring of its own, unlocked by the password on its standard input.
std::expected<void, std::string> AppSession::start_secret_service() {
  // The keyring lives outside HOME in its own data and runtime directories. sh pipes the password
  // to the daemon, and exec makes the Child's pid the daemon's own.
  const std::string dir = (outside_home_.path() / "keyring").string();
  std::filesystem::create_directories(dir);
  auto daemon = Child::start(
      {{"sh", "-c", "printf test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
       {{"HOME", dir}, {"XDG_DATA_HOME", dir}, {"XDG_RUNTIME_DIR", dir}},
       std::nullopt,
       outside_home_.path() / "keyring.log"});
  if (!daemon) return std::unexpected(daemon.error());
  keyring_ = std::move(*daemon);
  const std::vector<std::string> has_owner = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                              "string:org.freedesktop.secrets"};
  // Polls NameHasOwner on the session bus until the Secret Service's name has an owner. On timeout
  // the daemon's log is included in the error.
  if (!wait_until([&] { return run_command(has_owner).value_or("").find("boolean true") != std::string::npos; }))
    return std::unexpected("gnome-keyring never took the Secret Service's name on the session bus: " +
                           read_file(outside_home_.path() / "keyring.log"));
  return {};
}

// Where the application and the processes it started wait, thread by thread: what a start that never
// ends needs to be told from a slow one. Each process's gdb is bounded to 15 s.
std::string AppSession::stacks() const {
  // The stack script's run is limited to 30 s. If it fails, its error text is returned in place of
  // the stacks.
  auto stacks = run_command({PARLUNE_PRINT_STACKS_PATH, std::to_string(app_->pid())}, milliseconds(30000));
  return stacks.value_or(stacks.error());
}

std::expected<void, std::string> AppSession::wait_in_tray(std::size_t from) {
  // Waits for the three events in this order, each within kStartLimit and counted from the mark
  // `from`. The "*" label accepts a "started" line from any source.
  for (const auto& [what, match] : std::vector<std::pair<std::string, Trace::Match>>{
           {"end of setup", kind_of("started", "*")},
           {"picker page loaded", kind_of("loaded", "picker")},
           {"popup page loaded", kind_of("loaded", "popup")}}) {
    if (auto seen = trace_.wait_for(what, match, from, kStartLimit); !seen)
      return std::unexpected(seen.error() + logs() + stacks());
  }
  if (!wait_until([&] { return watcher_->item().has_value(); }, kStartLimit))
    return std::unexpected("the tray item never registered with the watcher\n" + logs());
  // Only lines since `from` are checked, so a main window shown during an earlier run does not
  // fail a restart.
  for (const auto& line : trace_.since(from))
    if (kind_of("shown", "main")(line)) return std::unexpected("the main window showed at start\n" + trace_.tail());
  if (options_.main_page_ready_text) {
    auto ready = trace_.wait_for(fmt::format("\"{}\" in the main page", *options_.main_page_ready_text),
                                 page_text_contains("main", *options_.main_page_ready_text), from, kStartLimit);
    if (!ready) return std::unexpected(ready.error() + logs());
  }
  return {};
}

// A page listens for the core's events only a while after it has loaded, and an event sent before that
// is lost. Nothing in the timeline tells when, so a request is run, until it reaches both pages: the
// picker answers a click only when it heard picker:show, and the popup shows the answer only when it
// heard the stream. The editor closes at the end, and the popup is left up; the next chord hides it.
std::expected<void, std::string> AppSession::wait_for_pages_listening() {
  // The editor opens with "warm up" and the selection 0 to 4. The expected answer starts with
  // "[local]" or "[mock]" depending on whether a backend URL was given.
  auto editor = open_editor("warm up", {{0, 4}});
  if (!editor) return std::unexpected(editor.error());
  const std::string answer = options_.backend_url ? "[local] warm" : "[mock] warm";
  const Geometry picker_at = beside_pointer(kPicker, kPointerX, kPointerY);
  const auto end = Clock::now() + kStartLimit;
  // On each attempt the pointer is moved and the trace is marked before the chord. A missed
  // picker, a picker in the wrong place, a failed click or no answer within 1.5 s leads to a new
  // chord until kStartLimit runs out.
  while (Clock::now() < end) {
    x_->move_pointer(kPointerX, kPointerY);
    std::size_t from = trace_.mark();
    x_->chord(kLauncherChord);
    if (!trace_.wait_for("shown picker", kind_of("shown", "picker"), from)) continue;
    if (wait_shown(kPicker, picker_at) != picker_at) continue;
    if (!click("picker", "rephrase", picker_at, milliseconds(1500))) continue;
    if (trace_.wait_for("the answer", page_text_contains("popup", answer), from, milliseconds(1500)))
      return close_warm_up_popup(picker_at);
  }
  return std::unexpected("the pages never answered a request\n" + trace_.tail() + logs());
}

// The warm-up's answer would stay on screen, over whatever window the case opens next (a click meant
// for the main window once landed on it): a new chord puts the picker in its place, and the picker's
// close button leaves the application in the tray alone.
std::expected<void, std::string> AppSession::close_warm_up_popup(const Geometry& picker_at) {
  // The chord's popup-hidden event is looked for only after this chord's mark.
  x_->move_pointer(kPointerX, kPointerY);
  const std::size_t from = trace_.mark();
  x_->chord(kLauncherChord);
  if (auto hidden = trace_.wait_for("the warm-up's popup hidden", kind_of("hidden", "popup"), from); !hidden)
    return std::unexpected(hidden.error());
  if (wait_shown(kPicker, picker_at) != picker_at) return std::unexpected("the picker never showed over the popup");
  // A new mark is taken after the picker has shown, so the hidden-picker wait cannot match a line
  // from before the close click.
  const std::size_t shown = trace_.mark();
  if (auto clicked = click("picker", "close", picker_at); !clicked) return clicked;
  if (auto closed = trace_.wait_for("the picker closed", kind_of("hidden", "picker"), shown); !closed)
    return std::unexpected(closed.error());
  return {};
}

std::expected<std::unique_ptr<Editor>, std::string> AppSession::open_editor(
    const std::string& text, std::optional<std::pair<int, int>> selection) {
  return Editor::open(options_.programs, *x_, text, selection);
}

// Polls for a window of the application's pid that has the page's size and, when `expected` is
// given, also its position. The last window seen is returned even if it is misplaced, so callers
// compare the result with what they expected.
std::optional<Geometry> AppSession::wait_shown(const PageWindow& page, std::optional<Geometry> expected) {
  std::optional<Geometry> seen;
  wait_until([&] {
    seen = x_->shown_window(app_->pid(), page.width, page.height);
    return seen && (!expected || *seen == *expected);
  });
  return seen;
}

std::expected<void, std::string> AppSession::click(std::string_view page, std::string_view action,
                                                   const Geometry& window, milliseconds limit) {
  // A control with no entry in kPageControls for this page and action fails immediately. Otherwise
  // the wait goes on until the page's newest text contains the control's label.
  const auto control = std::find_if(std::begin(kPageControls), std::end(kPageControls), [&](const PageControl& c) {
    return c.page == page && c.action == action;
  });
  if (control == std::end(kPageControls))
    return std::unexpected(fmt::format("no control {} of the {} page in kPageControls", action, page));
  if (!wait_until([&] { return last_page_text(trace_, page).find(control->text) != std::string::npos; }, limit))
    return std::unexpected(fmt::format("the {} page never showed its {} control (\"{}\"); it shows: {}", page, action,
                                       control->text, last_page_text(trace_, page)));
  std::size_t from = trace_.mark();
  // For a window at (700,300) and a control at offset (40,20), the pointer goes to (740,320) and
  // the awaited payload is exactly {"x":40,"y":20}.
  x_->move_pointer(window.x + control->x, window.y + control->y);
  const std::string at = fmt::format("{{\"x\":{},\"y\":{}}}", control->x, control->y);
  const auto pointer_moved = emitted(std::string(page), "pointer:move");
  auto arrived = trace_.wait_for(fmt::format("the pointer over the {} page's {}", page, action),
                                 [&](const TraceLine& line) { return pointer_moved(line) && line.payload() == at; },
                                 from, limit);
  if (!arrived) return std::unexpected(arrived.error() + "\n" + x_->pointer_report());
  x_->click();
  return {};
}

std::expected<std::pair<int, int>, std::string> AppSession::point_at_main(std::string_view name) {
  std::optional<MainControl> control;
  // The control's x and y are offsets within the main window, read from the newest "controls"
  // line. The wait lasts until that line shows the control enabled.
  if (!wait_until([&] { return (control = main_control(trace_, name)) && control->enabled; }))
    return std::unexpected(fmt::format("the main page never showed {} enabled; it shows: {}", name,
                                       last_page_text(trace_, "main")));
  auto window = wait_shown(kMain);
  if (!window) return std::unexpected("the main window is not shown");
  // Adds the control's offset to the shown main window's position to get the point on the root
  // window.
  const std::pair root{window->x + control->x, window->y + control->y};
  x_->move_pointer(root.first, root.second);
  return root;
}

std::expected<void, std::string> AppSession::click_main(std::string_view name) {
  auto at = point_at_main(name);
  if (!at) return std::unexpected(at.error());
  x_->click();
  return {};
}

// After the click, typing waits until the page reports the control focused.
std::expected<void, std::string> AppSession::type_into_main(std::string_view name, std::string_view text) {
  if (auto clicked = click_main(name); !clicked) return clicked;
  return type_once_focused(name, text, "the click");
}

// No click is made here: the page itself must focus the control, and the error blames "the page"
// if it does not.
std::expected<void, std::string> AppSession::type_into_focused_main(std::string_view name, std::string_view text) {
  return type_once_focused(name, text, "the page");
}

std::expected<void, std::string> AppSession::type_once_focused(std::string_view name, std::string_view text,
                                                               std::string_view focuser) {
  // Waits until the newest controls line shows the control focused before typing, so the keys
  // reach that control. `focuser` names, in the error, what was expected to give the focus.
  if (!wait_until([&] {
        auto control = main_control(trace_, name);
        return control && control->focused;
      }))
    return std::unexpected(fmt::format("{} did not give {} the focus", focuser, name));
  x_->type_text(text);
  return {};
}

}  // namespace parlune::e2e
