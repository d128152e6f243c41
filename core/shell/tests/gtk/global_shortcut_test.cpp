/*
 * Tests the global shortcut facility against a live X server, with a second X client that types
 * chords as the keyboard would and competes for key grabs. Each delivery from the facility is
 * appended to `got_` in arrival order, and a GDK filter counts the key presses that reach the root
 * window through a grab. A test registers a chord, types it, turns the main loop with
 * `iterate_until` or `pump_for`, then checks the Pressed and Released sequence. TearDown releases
 * every key a test may have left down, then destroys the facility before removing the counting
 * filter.
 */
#include <X11/keysym.h>

#include "fixtures/gtk_test_support.hpp"

#include <gdk/gdkx.h>

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

namespace parlune::shell::gtk::testing {
namespace {

// Most tests register this chord, with modifier bits combined by OR.
constexpr Chord kCtrlShiftU{modifiers::kControl | modifiers::kShift, letter_key_code('u')};

struct Delivery {
  Chord chord;
  ShortcutState state;
};

class GlobalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    // Ahead of the facility's own filter, which takes the grabbed presses away.
    gdk_window_add_filter(nullptr, &GlobalShortcutTest::count_grabbed_presses, this);
    auto made = make_global_shortcut([this](Chord chord, ShortcutState state) { got_.push_back({chord, state}); });
    ASSERT_TRUE(made) << made.error().message;
    shortcut_ = *made;
    ASSERT_NE(other_.display(), nullptr);
  }
  void TearDown() override {
    // Releases keys even when an assertion stopped a test mid-chord, so no key stays down for the
    // next test.
    for (KeySym sym : {XK_u, XK_k, XK_Shift_L, XK_Control_L, XK_Alt_L}) other_.key(sym, false);
    shortcut_.reset();
    // Removed only after the facility is gone; it was added before the facility was made.
    gdk_window_remove_filter(nullptr, &GlobalShortcutTest::count_grabbed_presses, this);
  }

  // A press whose window is the root arrived through a grab on the root. Returning CONTINUE lets
  // the facility's own filter still receive the event.
  static GdkFilterReturn count_grabbed_presses(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<GlobalShortcutTest*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type == KeyPress && event->xkey.window == self->other_.root()) ++self->grabbed_presses_;
    return GDK_FILTER_CONTINUE;
  }

  // The states alone, in delivery order, so a whole sequence can be compared at once.
  std::vector<ShortcutState> states() const {
    std::vector<ShortcutState> states;
    for (const Delivery& d : got_) states.push_back(d.state);
    return states;
  }

  // Types the chord from the other client, as the user's keyboard would.
  void type(std::initializer_list<KeySym> modifiers, KeySym key) {
    for (KeySym m : modifiers) other_.key(m, true);
    other_.key(key, true);
    other_.key(key, false);
    for (KeySym m : modifiers) other_.key(m, false);
  }

  // Answers the X error the grab raised: 0 when it was accepted, BadAccess when another client
  // already holds that key with those modifiers.
  int other_grab(unsigned int mask, KeySym key) {
    return other_.errors_of([&] {
      XGrabKey(other_.display(), XKeysymToKeycode(other_.display(), key), mask, other_.root(), False, GrabModeAsync,
               GrabModeAsync);
    });
  }
  void other_ungrab(unsigned int mask, KeySym key) {
    other_.errors_of([&] { XUngrabKey(other_.display(), XKeysymToKeycode(other_.display(), key), mask, other_.root()); });
  }

  std::shared_ptr<GlobalShortcut> shortcut_;
  std::vector<Delivery> got_;
  OtherClient other_;
  int grabbed_presses_ = 0;
};

using enum ShortcutState;

TEST_F(GlobalShortcutTest, DeliversPressThenRelease) {
  ASSERT_TRUE(shortcut_->register_chord(kCtrlShiftU));
  EXPECT_TRUE(shortcut_->is_registered(kCtrlShiftU));
  type({XK_Control_L, XK_Shift_L}, XK_u);
  ASSERT_TRUE(iterate_until([&] { return got_.size() >= 2; }));
  // Turns the loop a little longer so that any delivery beyond the expected two is caught by the
  // exact size check.
  pump_for(std::chrono::milliseconds(100));
  ASSERT_EQ(got_.size(), 2u);
  EXPECT_EQ(got_[0].chord, kCtrlShiftU);
  EXPECT_EQ(got_[0].state, ShortcutState::Pressed);
  EXPECT_EQ(got_[1].chord, kCtrlShiftU);
  EXPECT_EQ(got_[1].state, ShortcutState::Released);
}

// The second press comes while the first is being handled, long before any polling of the key
// could have seen it come up.
TEST_F(GlobalShortcutTest, ASecondPressSoonAfterTheFirstIsAPressToo) {
  ASSERT_TRUE(shortcut_->register_chord(kCtrlShiftU));
  type({XK_Control_L, XK_Shift_L}, XK_u);
  // Only 10 ms apart, so the second chord arrives while the first is still being handled.
  pump_for(std::chrono::milliseconds(10));
  type({XK_Control_L, XK_Shift_L}, XK_u);
  ASSERT_TRUE(iterate_until([&] { return got_.size() >= 4; })) << got_.size() << " deliveries";
  pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(states(), (std::vector{Pressed, Released, Pressed, Released}));
}

// A held chord repeats its press (each repeat caught by the grab again) and is still one press.
TEST_F(GlobalShortcutTest, HoldingTheChordIsOnePress) {
  Display* display = other_.display();
  unsigned int delay = 0, interval = 0;
  // Saves the user's repeat rate so it can be restored at the end.
  ASSERT_TRUE(XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval));
  // A delay of 100 ms and an interval of 20 ms give about (400 - 100) / 20 = 15 repeats in the 400
  // ms hold, well above the three the test requires.
  XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 100, 20);
  XSync(display, False);
  ASSERT_TRUE(shortcut_->register_chord(kCtrlShiftU));

  other_.key(XK_Control_L, true);
  other_.key(XK_Shift_L, true);
  other_.key(XK_u, true);
  pump_for(std::chrono::milliseconds(400));
  // Taken before the key comes up, so `held` shows only what was delivered while the key repeated.
  const int presses_while_held = grabbed_presses_;
  const std::vector<ShortcutState> held = states();
  other_.key(XK_u, false);
  ASSERT_TRUE(iterate_until([&] { return got_.size() >= 2; }));
  pump_for(std::chrono::milliseconds(100));
  XkbSetAutoRepeatRate(display, XkbUseCoreKbd, delay, interval);
  XSync(display, False);

  EXPECT_GE(presses_while_held, 3) << "the key did not repeat";
  EXPECT_EQ(held, std::vector{Pressed});
  EXPECT_EQ(states(), (std::vector{Pressed, Released}));
}

TEST_F(GlobalShortcutTest, LockKeysDoNotHideTheChord) {
  ASSERT_TRUE(shortcut_->register_chord(kCtrlShiftU));
  // Each lock adds its own modifier bit. It is tapped again afterwards so the next case starts
  // with the lock off.
  for (KeySym lock : {XK_Caps_Lock, XK_Num_Lock}) {
    got_.clear();
    other_.tap(lock);
    type({XK_Control_L, XK_Shift_L}, XK_u);
    bool delivered = iterate_until([&] { return got_.size() >= 2; });
    other_.tap(lock);
    EXPECT_TRUE(delivered) << XKeysymToString(lock);
  }
}

TEST_F(GlobalShortcutTest, IgnoresOtherModifierSets) {
  ASSERT_TRUE(shortcut_->register_chord(kCtrlShiftU));
  type({XK_Control_L}, XK_u);
  type({XK_Control_L, XK_Shift_L, XK_Alt_L}, XK_u);
  pump_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(got_.empty());
}

// While a passive grab is active every key goes to the grabbing client; once the press has been
// seen the keyboard must be free again, so that a simulated copy reaches the focused window.
TEST_F(GlobalShortcutTest, GivesUpTheKeyboardAsSoonAsThePressArrives) {
  ASSERT_TRUE(shortcut_->register_chord(kCtrlShiftU));
  other_.key(XK_Control_L, true);
  other_.key(XK_Shift_L, true);
  other_.key(XK_u, true);
  ASSERT_TRUE(iterate_until([&] { return !got_.empty(); }));
  // An active passive grab would make this grab fail. GrabSuccess shows the facility freed the
  // keyboard once the press arrived.
  int status = XGrabKeyboard(other_.display(), other_.root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  EXPECT_EQ(status, GrabSuccess);
  XUngrabKeyboard(other_.display(), CurrentTime);
  XSync(other_.display(), False);
  other_.key(XK_u, false);
  ASSERT_TRUE(iterate_until([&] { return got_.size() == 2; })) << "the release is still found";
  EXPECT_EQ(got_[1].state, ShortcutState::Released);
}

TEST_F(GlobalShortcutTest, AnotherClientCannotTakeOurChord) {
  ASSERT_TRUE(shortcut_->register_chord(kCtrlShiftU));
  // While the facility holds the chord, X refuses the same grab to any other client.
  EXPECT_EQ(other_grab(ControlMask | ShiftMask, XK_u), BadAccess);

  ASSERT_TRUE(shortcut_->unregister_chord(kCtrlShiftU));
  EXPECT_FALSE(shortcut_->is_registered(kCtrlShiftU));
  EXPECT_EQ(other_grab(ControlMask | ShiftMask, XK_u), 0) << "unregistering gives the chord back";
  other_ungrab(ControlMask | ShiftMask, XK_u);
}

TEST_F(GlobalShortcutTest, ChordHeldByAnotherClientFailsClearly) {
  const Chord ctrl_alt_k{modifiers::kControl | modifiers::kAlt, letter_key_code('k')};
  ASSERT_EQ(other_grab(ControlMask | Mod1Mask, XK_k), 0);
  auto registered = shortcut_->register_chord(ctrl_alt_k);
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().message, "the key combination Ctrl+Alt+K is already grabbed by another application");
  EXPECT_FALSE(shortcut_->is_registered(ctrl_alt_k));

  // Once the other client lets go, the same chord registers and works.
  other_ungrab(ControlMask | Mod1Mask, XK_k);
  ASSERT_TRUE(shortcut_->register_chord(ctrl_alt_k));
  type({XK_Control_L, XK_Alt_L}, XK_k);
  ASSERT_TRUE(iterate_until([&] { return !got_.empty(); }));
  EXPECT_EQ(got_[0].chord, ctrl_alt_k);
}

// The root window's selection for every device is GDK's as well (it learns of keyboards plugged in
// through it): the facility adds its raw releases to it and takes only those away again.
TEST_F(GlobalShortcutTest, LeavesGdksOwnSelectionOnTheRootWindow) {
  // Drops the fixture's facility so the first reading holds GDK's selection alone.
  shortcut_.reset();
  auto selected = [] {
    Display* display = gdk_x11_get_default_xdisplay();
    std::vector<unsigned char> bits;
    int count = 0;
    // The server returns one mask per device; only the mask for all devices is kept.
    XIEventMask* masks = XIGetSelectedEvents(display, DefaultRootWindow(display), &count);
    for (int i = 0; i < count; ++i)
      if (masks[i].deviceid == XIAllDevices) bits.assign(masks[i].mask, masks[i].mask + masks[i].mask_len);
    if (masks != nullptr) XFree(masks);
    // Pads with zeros to full length, so masks of different lengths compare equal and any event
    // bit can be read.
    bits.resize(XIMaskLen(XI_LASTEVENT));
    return bits;
  };
  const std::vector<unsigned char> gdks = selected();
  ASSERT_TRUE(XIMaskIsSet(gdks.data(), XI_HierarchyChanged)) << "GDK selects device changes on the root window";

  auto made = make_global_shortcut([](Chord, ShortcutState) {});
  ASSERT_TRUE(made);
  std::vector<unsigned char> with_ours = selected();
  EXPECT_TRUE(XIMaskIsSet(with_ours.data(), XI_RawKeyRelease));
  // Once the raw release bit is cleared, the mask must match GDK's exactly: nothing else was added
  // or removed.
  XIClearMask(with_ours.data(), XI_RawKeyRelease);
  EXPECT_EQ(with_ours, gdks);

  // Destroys this second facility; its bit must go and GDK's bits must stay.
  made->reset();
  EXPECT_EQ(selected(), gdks);
}

TEST_F(GlobalShortcutTest, DestroyingTheFacilityReleasesItsGrabs) {
  ASSERT_TRUE(shortcut_->register_chord(kCtrlShiftU));
  shortcut_.reset();
  // A zero error shows that destroying the facility released its grab for the chord.
  EXPECT_EQ(other_grab(ControlMask | ShiftMask, XK_u), 0);
  other_ungrab(ControlMask | ShiftMask, XK_u);
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
