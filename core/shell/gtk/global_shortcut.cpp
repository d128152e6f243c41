// Global chords: a passive grab of each chord's key on the root window, once for every combination of
// the lock modifiers (so that CapsLock or NumLock do not hide a press). Presses and releases are
// handed to the shell from the GLib main loop.
//
// A passive grab turns into an active keyboard grab at the press, and while it lasts every key goes
// to us, the capture's own synthetic Ctrl+C included. The grab is therefore given up the moment the
// press arrives; the key's release then goes elsewhere, so it is found by watching the key's state.

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "gtk_facilities.hpp"
#include "x11_util.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

namespace parlune::shell::gtk {
namespace {

constexpr guint kReleasePollMs = 15;

// W3C key codes of the keys a chord may use, in the numbering of `letter_key_code`.
constexpr std::uint32_t kDigit0Code = 5;
constexpr std::uint32_t kKeyACode = 19;

std::optional<KeySym> keysym_of(std::uint32_t code) {
  if (code >= kKeyACode && code < kKeyACode + 26) return XK_a + (code - kKeyACode);
  if (code >= kDigit0Code && code < kDigit0Code + 10) return XK_0 + (code - kDigit0Code);
  return std::nullopt;
}

std::string chord_name(Chord chord) {
  std::string name;
  if (chord.modifiers & modifiers::kControl) name += "Ctrl+";
  if (chord.modifiers & modifiers::kShift) name += "Shift+";
  if (chord.modifiers & modifiers::kAlt) name += "Alt+";
  if (chord.modifiers & modifiers::kSuper) name += "Super+";
  if (auto sym = keysym_of(chord.code)) {
    char key = static_cast<char>(*sym);
    name += (key >= 'a' && key <= 'z') ? static_cast<char>(key - 'a' + 'A') : key;
  } else {
    name += fmt::format("key {}", chord.code);
  }
  return name;
}

unsigned int x_modifier_mask(std::uint32_t bits) {
  unsigned int mask = 0;
  if (bits & modifiers::kControl) mask |= ControlMask;
  if (bits & modifiers::kShift) mask |= ShiftMask;
  if (bits & modifiers::kAlt) mask |= Mod1Mask;
  if (bits & modifiers::kSuper) mask |= Mod4Mask;
  return mask;
}

// The modifier bit that NumLock sets in this keyboard's modifier map (usually Mod2), or 0.
unsigned int num_lock_mask(Display* display) {
  unsigned int mask = 0;
  KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  for (int modifier = 0; modifier < 8; ++modifier)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (num_lock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
  XFreeModifiermap(map);
  return mask;
}

struct Grab {
  Chord chord;
  KeyCode keycode;
  unsigned int mask;
};

class X11GlobalShortcut final : public GlobalShortcut {
 public:
  X11GlobalShortcut(Display* display, std::function<void(Chord, ShortcutState)> deliver)
      : display_(display),
        root_(DefaultRootWindow(display)),
        num_lock_(num_lock_mask(display)),
        deliver_(std::move(deliver)) {
    // Without it, holding a chord would repeat release-press pairs instead of presses alone.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    gdk_window_add_filter(nullptr, &X11GlobalShortcut::filter, this);
  }

  ~X11GlobalShortcut() override {
    gdk_window_remove_filter(nullptr, &X11GlobalShortcut::filter, this);
    if (press_source_ != 0) g_source_remove(press_source_);
    if (poll_source_ != 0) g_source_remove(poll_source_);
    for (const Grab& grab : grabs_) ungrab(grab);
  }

  Result<void> register_chord(Chord chord) override {
    if (is_registered(chord)) return {};
    auto sym = keysym_of(chord.code);
    KeyCode keycode = sym ? XKeysymToKeycode(display_, *sym) : 0;
    if (keycode == 0) return fail(fmt::format("the key combination {} cannot be typed on this keyboard", chord_name(chord)));
    Grab grab{chord, keycode, x_modifier_mask(chord.modifiers)};
    int error = x11::trapped([&] {
      for (unsigned int locks : lock_variants())
        XGrabKey(display_, grab.keycode, grab.mask | locks, root_, False, GrabModeAsync, GrabModeAsync);
    });
    if (error != 0) {
      // Some variants may have been granted; give them back so that nothing half-registered remains.
      ungrab(grab);
      if (error == BadAccess)
        return fail(fmt::format("the key combination {} is already grabbed by another application", chord_name(chord)));
      return fail(fmt::format("could not grab the key combination {} (X error {})", chord_name(chord), error));
    }
    grabs_.push_back(grab);
    return {};
  }

  Result<void> unregister_chord(Chord chord) override {
    auto found = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.chord == chord; });
    if (found == grabs_.end()) return {};
    ungrab(*found);
    grabs_.erase(found);
    if (held_ && held_->chord == chord) stop_holding();
    return {};
  }

  bool is_registered(Chord chord) override {
    return std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.chord == chord; });
  }

 private:
  std::vector<unsigned int> lock_variants() const {
    std::vector<unsigned int> variants{0, LockMask};
    if (num_lock_ != 0) {
      variants.push_back(num_lock_);
      variants.push_back(num_lock_ | LockMask);
    }
    return variants;
  }

  void ungrab(const Grab& grab) {
    x11::trapped([&] {
      for (unsigned int locks : lock_variants()) XUngrabKey(display_, grab.keycode, grab.mask | locks, root_);
    });
  }

  const Grab* grab_for(const XKeyEvent& key) const {
    constexpr unsigned int kChordMods = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;
    for (const Grab& grab : grabs_)
      if (grab.keycode == key.keycode && (key.state & kChordMods) == grab.mask) return &grab;
    return nullptr;
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalShortcut*>(data);
    auto* event = static_cast<XEvent*>(native);
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.window != self->root_)
      return GDK_FILTER_CONTINUE;
    const Grab* grab = self->grab_for(event->xkey);
    if (grab == nullptr) return GDK_FILTER_CONTINUE;
    // Releases are found from the key state (see the top of this file); auto-repeat gives presses.
    if (event->type == KeyPress) self->pressed(*grab, event->xkey.time);
    return GDK_FILTER_REMOVE;
  }

  void pressed(const Grab& grab, Time time) {
    XUngrabKeyboard(display_, time);
    XFlush(display_);
    if (held_ && held_->chord == grab.chord) return;  // auto-repeat of the chord being held
    if (held_) finish_release();
    held_ = grab;
    // Delivered from the loop rather than from inside GDK's event filter, because the handler may run
    // a long capture with nested main loops of its own.
    press_source_ = g_idle_add_full(G_PRIORITY_HIGH, &X11GlobalShortcut::deliver_press, this, nullptr);
  }

  static gboolean deliver_press(gpointer data) {
    auto* self = static_cast<X11GlobalShortcut*>(data);
    self->press_source_ = 0;
    Chord chord = self->held_->chord;
    self->deliver_(chord, ShortcutState::Pressed);
    // The handler may have unregistered the chord meanwhile.
    if (self->held_ && self->held_->chord == chord && self->poll_source_ == 0)
      self->poll_source_ = g_timeout_add(kReleasePollMs, &X11GlobalShortcut::poll_release, self);
    return G_SOURCE_REMOVE;
  }

  static gboolean poll_release(gpointer data) {
    auto* self = static_cast<X11GlobalShortcut*>(data);
    if (self->key_is_down(self->held_->keycode)) return G_SOURCE_CONTINUE;
    self->poll_source_ = 0;
    self->finish_release();
    return G_SOURCE_REMOVE;
  }

  bool key_is_down(KeyCode keycode) const {
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    return (keys[keycode / 8] >> (keycode % 8)) & 1;
  }

  // Ends the hold of the current chord and tells the shell, when it was told of the press.
  void finish_release() {
    Chord chord = held_->chord;
    bool press_delivered = press_source_ == 0;
    stop_holding();
    if (press_delivered) deliver_(chord, ShortcutState::Released);
  }

  void stop_holding() {
    if (press_source_ != 0) g_source_remove(press_source_);
    if (poll_source_ != 0) g_source_remove(poll_source_);
    press_source_ = poll_source_ = 0;
    held_.reset();
  }

  Display* display_;
  ::Window root_;
  unsigned int num_lock_;
  std::function<void(Chord, ShortcutState)> deliver_;
  std::vector<Grab> grabs_;
  std::optional<Grab> held_;
  guint press_source_ = 0;
  guint poll_source_ = 0;
};

}  // namespace

Result<std::shared_ptr<GlobalShortcut>> make_global_shortcut(std::function<void(Chord, ShortcutState)> deliver) {
  Display* display = x11::gdk_xdisplay();
  if (display == nullptr) return fail("global shortcuts need an X11 display");
  return std::make_shared<X11GlobalShortcut>(display, std::move(deliver));
}

}  // namespace parlune::shell::gtk
