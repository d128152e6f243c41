// Global chords: a passive grab of each chord's key on the root window, once for every combination of
// the lock modifiers (so that CapsLock or NumLock do not hide a press). Presses and releases are
// handed to the shell from the GLib main loop, in the order they happened.
//
// A passive grab turns into an active keyboard grab at the press, and while it lasts every key goes
// to us, the capture's own synthetic Ctrl+C included. The grab is therefore given up the moment the
// press arrives; the key's release then goes to the focused window, so it is taken from the X Input
// extension's raw key events instead, which reach a client that selects them on the root window
// whoever has the focus (XI 2.1 and later). Raw events come on the same connection as the grabbed
// press, so they arrive in the order the keys moved: a press while the chord's key is still down is
// that key repeating, and every press after its release is a new one.

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <optional>

#include "gtk_facilities.hpp"
#include "x11_util.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace parlune::shell::gtk {
namespace {

std::optional<KeySym> keysym_of(std::uint32_t code) {
  if (code >= letter_key_code('a') && code <= letter_key_code('z')) return XK_a + (code - letter_key_code('a'));
  if (code >= digit_key_code('0') && code <= digit_key_code('9')) return XK_0 + (code - digit_key_code('0'));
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

struct Delivery {
  Chord chord;
  ShortcutState state;
};

// Adds (or with `on` false, removes) raw key releases to the root window's selection for every
// device. The keyboard devices (not their master, the core keyboard) are the ones to listen to: the
// server holds back the core keyboard's raw events from the client whose grab is active, which we
// are from the press until our ungrab reaches the server, and a quick release comes in that time.
// GDK keeps its own selection for every device on the root window, so ours is merged into it.
void select_raw_releases(Display* display, bool on) {
  ::Window root = DefaultRootWindow(display);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  x11::trapped([&] {
    int count = 0;
    XIEventMask* selected = XIGetSelectedEvents(display, root, &count);
    for (int i = 0; i < count; ++i)
      if (selected[i].deviceid == XIAllDevices)
        std::copy_n(selected[i].mask, std::min<int>(selected[i].mask_len, sizeof bits), bits);
    if (selected != nullptr) XFree(selected);
    if (on)
      XISetMask(bits, XI_RawKeyRelease);
    else
      XIClearMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display, root, &mask, 1);
  });
}

class X11GlobalShortcut final : public GlobalShortcut {
 public:
  X11GlobalShortcut(Display* display, int xi_opcode, std::function<void(Chord, ShortcutState)> deliver)
      : display_(display),
        root_(DefaultRootWindow(display)),
        xi_opcode_(xi_opcode),
        num_lock_(num_lock_mask(display)),
        deliver_(std::move(deliver)) {
    // A held key repeats its press; without detectable auto-repeat each repeat would come with a
    // false release before it.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    select_raw_releases(display_, true);
    gdk_window_add_filter(nullptr, &X11GlobalShortcut::filter, this);
  }

  ~X11GlobalShortcut() override {
    gdk_window_remove_filter(nullptr, &X11GlobalShortcut::filter, this);
    select_raw_releases(display_, false);
    if (deliver_source_ != 0) g_source_remove(deliver_source_);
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
    std::erase_if(pending_, [&](const Delivery& d) { return d.chord == chord; });
    if (held_ && held_->chord == chord) held_.reset();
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
    if (event->type == GenericEvent && event->xcookie.extension == self->xi_opcode_)
      return self->raw_event(event->xcookie);
    if ((event->type != KeyPress && event->type != KeyRelease) || event->xkey.window != self->root_)
      return GDK_FILTER_CONTINUE;
    const Grab* grab = self->grab_for(event->xkey);
    if (grab == nullptr) return GDK_FILTER_CONTINUE;
    // The release that matters is the raw one (see the top of this file).
    if (event->type == KeyPress) self->pressed(*grab, event->xkey.time);
    return GDK_FILTER_REMOVE;
  }

  // GDK has fetched the cookie's data before the filters run.
  GdkFilterReturn raw_event(const XGenericEventCookie& cookie) {
    if (cookie.evtype != XI_RawKeyRelease) return GDK_FILTER_CONTINUE;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    // A keyboard's release comes once from the keyboard itself and once more from its master.
    bool from_keyboard = raw != nullptr && raw->deviceid == raw->sourceid;
    if (from_keyboard && held_ && static_cast<unsigned int>(raw->detail) == held_->keycode) {
      Chord chord = held_->chord;
      held_.reset();
      queue({chord, ShortcutState::Released});
    }
    return GDK_FILTER_REMOVE;
  }

  void pressed(const Grab& grab, Time time) {
    XUngrabKeyboard(display_, time);
    XFlush(display_);
    if (held_ && held_->chord == grab.chord) return;  // the held key repeating
    if (held_) queue({held_->chord, ShortcutState::Released});
    held_ = grab;
    queue({grab.chord, ShortcutState::Pressed});
  }

  // Delivered from the loop rather than from inside GDK's event filter, because the handler may run
  // a long capture with nested main loops of its own; what arrives meanwhile waits its turn.
  void queue(Delivery delivery) {
    pending_.push_back(delivery);
    if (deliver_source_ == 0)
      deliver_source_ = g_idle_add_full(G_PRIORITY_HIGH, &X11GlobalShortcut::deliver_pending, this, nullptr);
  }

  static gboolean deliver_pending(gpointer data) {
    auto* self = static_cast<X11GlobalShortcut*>(data);
    while (!self->pending_.empty()) {
      Delivery next = self->pending_.front();
      self->pending_.pop_front();
      self->deliver_(next.chord, next.state);
    }
    self->deliver_source_ = 0;
    return G_SOURCE_REMOVE;
  }

  Display* display_;
  ::Window root_;
  int xi_opcode_;
  unsigned int num_lock_;
  std::function<void(Chord, ShortcutState)> deliver_;
  std::vector<Grab> grabs_;
  std::optional<Grab> held_;
  std::deque<Delivery> pending_;
  guint deliver_source_ = 0;
};

// The X Input extension's major opcode, when the server has raw events for every client (XI 2.1+).
Result<int> raw_events_opcode(Display* display) {
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error))
    return fail("global shortcuts need the X Input extension, which this X server lacks");
  // GDK has announced 2.2 or later on this connection, and the server refuses a lower version then.
  int major = 2, minor = 2;
  Status status = Success;
  int error = x11::trapped([&] { status = XIQueryVersion(display, &major, &minor); });
  if (error != 0 || status != Success || major < 2 || (major == 2 && minor < 1))
    return fail(fmt::format("global shortcuts need version 2.1 of the X Input extension; this X server has {}.{}",
                            major, minor));
  return opcode;
}

}  // namespace

Result<std::shared_ptr<GlobalShortcut>> make_global_shortcut(std::function<void(Chord, ShortcutState)> deliver) {
  Display* display = x11::gdk_xdisplay();
  if (display == nullptr) return fail("global shortcuts need an X11 display");
  auto opcode = raw_events_opcode(display);
  if (!opcode) return std::unexpected(opcode.error());
  return std::make_shared<X11GlobalShortcut>(display, *opcode, std::move(deliver));
}

}  // namespace parlune::shell::gtk
