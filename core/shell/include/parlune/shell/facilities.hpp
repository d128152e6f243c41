#pragma once
// Platform facilities. Each is an interface with a gtk and a headless implementation; the core
// reaches them through the application handle and never sees the platform behind them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parlune/shell/error.hpp"
#include "parlune/shell/geometry.hpp"

namespace parlune::shell {

class App;

// Modifier bits and key codes of chords, in the numbering of W3C key codes. A chord's identifier is
// its modifier bits shifted left by 16, combined with the key code.
namespace modifiers {
inline constexpr std::uint32_t kAlt = 0x0001;
inline constexpr std::uint32_t kControl = 0x0008;
inline constexpr std::uint32_t kShift = 0x0200;
inline constexpr std::uint32_t kSuper = 0x2000;
}  // namespace modifiers

// The code of the physical key that types letter 'a'..'z' (W3C `KeyA` .. `KeyZ`), or digit '0'..'9'
// (W3C `Digit0` .. `Digit9`).
constexpr std::uint32_t letter_key_code(char letter) { return 19u + static_cast<std::uint32_t>(letter - 'a'); }
constexpr std::uint32_t digit_key_code(char digit) { return 5u + static_cast<std::uint32_t>(digit - '0'); }

struct Chord {
  std::uint32_t modifiers = 0;
  std::uint32_t code = 0;

  constexpr std::uint32_t id() const { return (modifiers << 16) | code; }
  friend constexpr bool operator==(const Chord&, const Chord&) = default;
};

enum class ShortcutState { Pressed, Released };

// One format of the clipboard's contents as its owner gave it.
struct ClipboardFormat {
  std::string target;  // the name it was offered under: "UTF8_STRING", "text/html", "image/png"...
  std::string type;    // the type of the data given for it
  std::string data;
  friend bool operator==(const ClipboardFormat&, const ClipboardFormat&) = default;
};

// Everything the clipboard offered at one moment; no formats when it was empty.
struct ClipboardContents {
  std::vector<ClipboardFormat> formats;
  std::vector<std::string> lost;  // formats offered but not kept, each as "<target>: <reason>"
};

// Reads wait for the owner a bounded time (an owner may never answer) and take a bounded size.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Result<std::string> read_text() = 0;
  // The text is taken, not copied: an accepted answer may run to megabytes.
  virtual Result<void> write_text(std::string text) = 0;
  // Clears the clipboard, then offers `html` as HTML and `alt_text` as its plain-text alternative.
  virtual Result<void> write_html(std::string_view html, std::string_view alt_text) = 0;
  virtual Result<void> clear() = 0;
  // Every format the clipboard offers, within a size limit; fails when its owner does not say what
  // it offers. Restoring offers them all again, or clears the clipboard when there are none.
  virtual Result<ClipboardContents> save() = 0;
  virtual Result<void> restore(const ClipboardContents& contents) = 0;
  // A counter that advances whenever the clipboard's owner changes; readable from any thread.
  virtual std::uint64_t change_count() = 0;
  // Waits until change_count() differs from `baseline`, for at most `limit`; answers whether it did.
  // The default looks again every millisecond; a clipboard told of each change wakes at once.
  virtual bool wait_for_change(std::uint64_t baseline, std::chrono::milliseconds limit);

  // The primary selection: the text selected right now in the application that owns it, which is
  // how terminal emulators hand out their selection without a copy keystroke.
  virtual Result<std::string> read_primary() = 0;
  virtual Result<void> write_primary(std::string text) = 0;
  virtual Result<void> clear_primary() = 0;
  // A counter that advances each time another application fetches text this process offers on
  // either selection; readable from any thread.
  virtual std::uint64_t served_count() = 0;
  // Waits until served_count() differs from `baseline`, for at most `limit`; answers whether it did.
  // The default looks again every millisecond; a clipboard told of each hand-out wakes at once.
  virtual bool wait_for_served(std::uint64_t baseline, std::chrono::milliseconds limit);
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens the URL with the system's handler; a URL outside the configured scope is refused.
  virtual Result<void> open_url(std::string_view url) = 0;
  // Opens the system's settings page where the user grants the accessibility permission. Linux has
  // no such page (X11 gates no application's input), so this fails with kNoAccessibilitySettings.
  virtual Result<void> open_accessibility_settings();
};

inline constexpr std::string_view kNoAccessibilitySettings =
    "this platform has no accessibility settings page: X11 lets every application post input";

// Whether a URL matches one of the scope's patterns ("https://*", "mailto:*", ...).
bool url_in_scope(std::string_view url, const std::vector<std::string>& scope);

class Permissions {
 public:
  virtual ~Permissions() = default;
  virtual bool accessibility_trusted() = 0;
  // Asks for the permission where the platform can; answers whether it is granted now.
  virtual bool request_accessibility() = 0;
  // False where the answer is fixed for the life of the process, so that nothing need watch it.
  virtual bool can_change() const { return true; }
};

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual Result<void> enable() = 0;
  virtual Result<void> disable() = 0;
  virtual Result<bool> is_enabled() = 0;
};

struct LoginItemSettings {
  std::string app_name;
  std::vector<std::string> args;
};

using ShortcutHandler = std::function<void(const App&, Chord, ShortcutState)>;

class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;
  virtual Result<void> register_chord(Chord chord) = 0;
  virtual Result<void> unregister_chord(Chord chord) = 0;
  virtual bool is_registered(Chord chord) = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::optional<std::string>> get(std::string_view key) = 0;
  virtual Result<void> set(std::string_view key, std::string_view secret) = 0;
  virtual Result<void> remove(std::string_view key) = 0;
};

// Starting the program again: which file the running program is, and starting that file again in
// place of this process (an update replaces the file first).
class SelfRelaunch {
 public:
  virtual ~SelfRelaunch() = default;
  // The running program's file, as it was when the program started (an update replaces it).
  virtual const std::string& executable() const = 0;
  // On the main thread: removes the status-bar items, closes the windows, releases the key grabs and
  // then runs `executable()` in place of this process with this process's arguments. On a desktop
  // it does not return: it fails, leaving everything as it was, when the file cannot be run, and a
  // start that fails after the clean-up ends the process.
  virtual Result<void> relaunch() = 0;
};

// Keys by role: the primary modifier of copy and paste, the other modifiers, the keys that type
// "c" and "v" in the current layout, and Insert (Shift+Insert pastes in terminal emulators).
enum class Key { Primary, Shift, Super, Alt, LetterC, LetterV, Insert };
enum class Direction { Press, Release, Click };

struct KeyStep {
  Key key;
  Direction direction;
};

// Posts synthetic input. Keys it still holds down are released when it is destroyed.
class InputSimulator {
 public:
  virtual ~InputSimulator() = default;
  virtual Result<void> key(Key key, Direction direction) = 0;
  // The steps in order, as `key` sends each; the first that fails ends them. A simulator may read the
  // keyboard's state once for all of them; a letter is still checked on a reading of its own.
  virtual Result<void> keys(std::span<const KeyStep> steps) {
    for (const KeyStep& step : steps)
      if (auto sent = key(step.key, step.direction); !sent) return sent;
    return {};
  }
  // The modifier keys held right now, as `modifiers::` bits.
  virtual std::uint32_t modifier_state() = 0;
  // The pointer's position in logical units.
  virtual Result<LogicalPosition> pointer_position() = 0;
};

// How an application takes copy and paste, told by its window's class.
enum class CopyStyle {
  ControlKeys,    // Ctrl+C copies and Ctrl+V pastes
  TerminalKeys,   // a terminal where Ctrl+C interrupts, but Ctrl+Shift+C copies the current selection
                  // (and nothing without one); Shift+Insert pastes
  SelectionOnly,  // no key that only copies (xterm, urxvt: Ctrl+C interrupts; Emacs: C-c is a prefix;
                  // Vim: Ctrl+C interrupts): its selection is the primary selection; Shift+Insert pastes
};

// The window the user works in.
struct FrontWindow {
  std::uint64_t id = 0;             // the platform's identifier of the window, opaque to callers
  std::optional<std::int32_t> pid;  // its process, where the window tells
  CopyStyle copy = CopyStyle::ControlKeys;
  friend bool operator==(const FrontWindow&, const FrontWindow&) = default;
};

// The window in front, and bringing a window back to the front. From any thread: these ask the
// window system, which may keep a caller waiting, so the capture and the paste ask from the run-time.
class FrontApp {
 public:
  virtual ~FrontApp() = default;
  virtual std::optional<FrontWindow> front_window() = 0;
  // Fails when the window no longer exists. The window comes to the front later, when the window
  // manager has done it.
  virtual Result<void> activate(const FrontWindow& window) = 0;
  // Calls `changed` (on the main thread, or on the thread of an `activate` that moved the focus
  // itself) whenever another window may have come to the front, so that a wait for a window to come
  // there need not look again and again. One listener: each call replaces the one before, and an
  // empty one stops the calls.
  virtual void on_front_change(std::function<void()> changed) = 0;
  // Whether the program of `window` owns the primary selection right now, as programs do while text
  // is selected in them (and some after the highlight is gone).
  virtual bool owns_primary(const FrontWindow& window) = 0;
};

// What an editor that takes requests over the display says it is doing.
enum class EditingMode {
  Selecting,  // text is selected (Vim's Visual and Select modes)
  Inserting,  // typed text goes in at the cursor (Vim's Insert and Replace modes)
  Other,      // neither: no selection to take or to replace
};

// Asks the program of a front window, where it takes such requests (gvim's client-server), how it
// edits right now, and has it paste the clipboard's text. Each call waits for the program at most
// `limit`, so none is made on the main thread. None means that program takes no requests.
class EditorControl {
 public:
  virtual ~EditorControl() = default;
  virtual Result<std::optional<EditingMode>> mode(const FrontWindow& window, std::chrono::milliseconds limit) = 0;
  // Has it put the clipboard's text over its selection where it is Selecting, or at its cursor where
  // it is Inserting, in the same step as the look at its mode; answers the mode it was in (in any
  // other, nothing was pasted).
  virtual Result<std::optional<EditingMode>> paste(const FrontWindow& window, std::chrono::milliseconds limit) = 0;
};

}  // namespace parlune::shell
