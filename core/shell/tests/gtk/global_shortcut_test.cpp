#include <X11/keysym.h>

#include "fixtures/gtk_test_support.hpp"

namespace parlune::shell::gtk::testing {
namespace {

constexpr Chord kCtrlShiftU{modifiers::kControl | modifiers::kShift, letter_key_code('u')};

struct Delivery {
  Chord chord;
  ShortcutState state;
};

class GlobalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    auto made = make_global_shortcut([this](Chord chord, ShortcutState state) { got_.push_back({chord, state}); });
    ASSERT_TRUE(made) << made.error().message;
    shortcut_ = *made;
    ASSERT_NE(other_.display(), nullptr);
  }
  void TearDown() override {
    for (KeySym sym : {XK_u, XK_k, XK_Shift_L, XK_Control_L, XK_Alt_L}) other_.key(sym, false);
  }

  // Types the chord from the other client, as the user's keyboard would.
  void type(std::initializer_list<KeySym> modifiers, KeySym key) {
    for (KeySym m : modifiers) other_.key(m, true);
    other_.key(key, true);
    other_.key(key, false);
    for (KeySym m : modifiers) other_.key(m, false);
  }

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
};

TEST_F(GlobalShortcutTest, DeliversPressThenRelease) {
  ASSERT_TRUE(shortcut_->register_chord(kCtrlShiftU));
  EXPECT_TRUE(shortcut_->is_registered(kCtrlShiftU));
  type({XK_Control_L, XK_Shift_L}, XK_u);
  ASSERT_TRUE(iterate_until([&] { return got_.size() >= 2; }));
  pump_for(std::chrono::milliseconds(100));
  ASSERT_EQ(got_.size(), 2u);
  EXPECT_EQ(got_[0].chord, kCtrlShiftU);
  EXPECT_EQ(got_[0].state, ShortcutState::Pressed);
  EXPECT_EQ(got_[1].chord, kCtrlShiftU);
  EXPECT_EQ(got_[1].state, ShortcutState::Released);
}

TEST_F(GlobalShortcutTest, LockKeysDoNotHideTheChord) {
  ASSERT_TRUE(shortcut_->register_chord(kCtrlShiftU));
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

TEST_F(GlobalShortcutTest, DestroyingTheFacilityReleasesItsGrabs) {
  ASSERT_TRUE(shortcut_->register_chord(kCtrlShiftU));
  shortcut_.reset();
  EXPECT_EQ(other_grab(ControlMask | ShiftMask, XK_u), 0);
  other_ungrab(ControlMask | ShiftMask, XK_u);
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
