#pragma once
// The end-to-end driver's pieces: child processes with their own environment and output files, the
// application's timeline read as it grows, XTest keys and clicks, window geometry and the active window
// on the X display, the clipboard and screenshots.
//
// Every wait has a limit, and while it waits it iterates GLib's default main context, so that D-Bus
// objects of this process (the fake tray host) keep answering the application.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Display = struct _XDisplay;

namespace parlune::e2e {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline constexpr milliseconds kDefaultLimit{5000};

// Iterates GLib's default main context until `done` holds or `limit` passes; answers whether it held.
bool wait_until(const std::function<bool()>& done, milliseconds limit = kDefaultLimit);

// A temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ChildOptions {
  std::vector<std::string> argv;
  // Variables set in the child; a variable mapped to std::nullopt is removed from its environment.
  std::map<std::string, std::optional<std::string>> env;
  std::optional<std::filesystem::path> stdout_path;  // else /dev/null
  std::optional<std::filesystem::path> stderr_path;  // else /dev/null
};

// A child process in a process group of its own. The destructor ends the whole group (the
// application's web processes with it): SIGTERM, then SIGKILL when it is still there a moment later.
class Child {
 public:
  static std::expected<Child, std::string> start(const ChildOptions& options);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  // The exit status (128 + signal for a signal), or none when the child is still running at `limit`.
  std::optional<int> wait_exit(milliseconds limit = kDefaultLimit);
  void stop();
  // stop(), then waits until no process of the group is left, reaping those that come to this
  // process (a subreaper's lot); answers whether the group was gone by `limit`.
  bool stop_until_gone(milliseconds limit = kDefaultLimit);

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a short command to its end; answers its standard output, or an error text on failure or timeout.
std::expected<std::string, std::string> run_command(const std::vector<std::string>& argv,
                                                    milliseconds limit = kDefaultLimit);

std::string read_file(const std::filesystem::path& path);
std::string tail_of_file(const std::filesystem::path& path, std::size_t lines = 20);

// One line of the application's timeline: "<µs> <kind> <label|*> <detail>".
struct TraceLine {
  std::int64_t micros = 0;
  std::string kind;
  std::string label;
  std::string detail;

  // For an "emit" line, the event name and its payload.
  std::string event() const;
  std::string payload() const;
  // For a "text" line, the page's text.
  std::string text() const;
  std::string raw() const;
};

std::optional<TraceLine> parse_trace_line(const std::string& line);

// The timeline file, read as the application appends to it.
class Trace {
 public:
  explicit Trace(std::filesystem::path path) : path_(std::move(path)) {}

  using Match = std::function<bool(const TraceLine&)>;

  // A position in the timeline: the number of lines written so far.
  std::size_t mark();
  // The first line at or after `from` that matches, waiting up to `limit` for it; the error names
  // what was awaited and ends with the tail of the timeline.
  std::expected<TraceLine, std::string> wait_for(const std::string& what, const Match& match, std::size_t from,
                                                 milliseconds limit = kDefaultLimit);
  std::vector<TraceLine> since(std::size_t from);
  // The last lines, leaving out the main loop's stall lines.
  std::string tail(std::size_t lines = 25);

 private:
  void read_new_lines();

  std::filesystem::path path_;
  std::uintmax_t offset_ = 0;
  std::string partial_;
  std::vector<TraceLine> lines_;
};

// Matchers for the kinds of line.
Trace::Match emitted(std::string label, std::string event);
Trace::Match kind_of(std::string kind, std::string label);
Trace::Match page_text_contains(std::string label, std::string text);

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};
std::string to_string(const Geometry& g);

// A connection of our own to the X display, sending input as XTest and reading window state.
class XSession {
 public:
  static std::expected<XSession, std::string> open();
  XSession(XSession&& other) noexcept;
  XSession& operator=(XSession&&) = delete;
  ~XSession();

  // Presses the keys in order and releases them in the reverse order ("Control_L", "Shift_L", "u").
  void chord(const std::vector<std::string>& keysyms);
  void move_pointer(int x, int y);
  // Presses and releases a button (the first unless told) where the pointer is.
  void click(unsigned button = 1);
  // The override-redirect windows that are shown: the menus and tooltips that toolkits pop up.
  std::size_t shown_popups();
  // Whether a compositing manager has taken the screen.
  bool composited();
  // Types `text` (printable ASCII) key by key into the focused window, with Shift where the layout
  // needs it for a character.
  void type_text(std::string_view text);
  // Takes the clipboard as an application that never answers a request for it would: this connection
  // reads no events, so every request waits unanswered until another application takes it.
  void hold_clipboard_without_answering();

  // Whether the screen's area shows more than one colour: something is drawn there, not only a
  // background.
  bool area_drawn(Geometry area);

  // The process that owns the window in _NET_ACTIVE_WINDOW, or none.
  std::optional<pid_t> active_window_pid();
  // The process whose X client owns the primary selection, as the server knows it, or none.
  std::optional<pid_t> primary_owner_pid();
  // The viewable managed window of `pid` with exactly this size, in root coordinates, or none.
  std::optional<Geometry> shown_window(pid_t pid, int width, int height);
  // What the server says of the pointer, for a failure's report: the windows under it from the root
  // down, with their input shapes, and whether another client holds a pointer grab.
  std::string pointer_report();

 private:
  explicit XSession(Display* display) : display_(display) {}
  Display* display_ = nullptr;
};

// The clipboard's text as another application reads it.
std::expected<std::string, std::string> clipboard_text();

// The whole screen to <directory>/<step>.png.
std::expected<std::filesystem::path, std::string> screenshot(const std::filesystem::path& directory,
                                                             const std::string& step);

}  // namespace parlune::e2e
