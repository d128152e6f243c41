// The popup and picker windows and their placement on the monitor's work area.

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "fixtures/test_app.hpp"
#include "parlune/shell/headless.hpp"
#include "parlune/shell/pages.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/popup.hpp"
#include "startup.hpp"

namespace parlune {
namespace {

using Kind = WindowAnchor::Kind;

// A monitor whose work area is given in physical pixels.
shell::Monitor monitor(std::int32_t left, std::int32_t top, std::uint32_t width, std::uint32_t height,
                       double scale = 1.0) {
  // The area and the work area are the same rectangle, and the monitor is primary unless a test
  // changes it.
  shell::Monitor m;
  m.name = "test";
  m.area = {{left, top}, {width, height}};
  m.work_area = {{left, top}, {width, height}};
  m.scale_factor = scale;
  m.primary = true;
  return m;
}

// The notebook screen of the examples: 1440 x 900 logical below a 25-unit bar, at scale 2.
const shell::Monitor kRetina = [] {
  // The work area starts 50 physical pixels down and is 2880 x 1800. At scale 2 that gives a 1440
  // x 900 logical work area with its top at y 25. The full area, 1850 pixels high, also covers the
  // bar.
  auto m = monitor(0, 50, 2880, 1800, 2.0);
  m.area = {{0, 0}, {2880, 1850}};
  return m;
}();

// The anchor and the expected x and y are logical units. An empty monitor means no monitor to
// clamp against.
struct PlacementCase {
  const char* name;
  WindowAnchor anchor;
  double width, height;
  std::optional<shell::Monitor> on;
  double x, y;
};

// Worked numbers from these cases, all for a 300 x 138 picker. A pointer at (100,100) gives
// (116,116). At x 1240, 1240+16+300 = 1556 passes the right edge at 1440, so the window flips to
// 1240-16-300 = 924. At y 875, 875+16+138 = 1029 passes the bottom at 25+900 = 925, so it flips to
// 875-16-138 = 721. At x 1124 the window ends exactly at 1440 and does not flip. A centred 460 x
// 400 popup at (700,400) sits at (470,200). At x 1211 the popup lands at 968, which is 12 below
// 1440-460. A top that would be at 0 lands at 37, which is 25+12.
TEST(WindowPosition, PlacementRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const PlacementCase cases[] = {
      {"picker beside the pointer, scale 2", {Kind::Pointer, 100, 100}, 300, 138, kRetina, 116, 116},
      {"flips left 200 units from the right edge", {Kind::Pointer, 1240, 100}, 300, 138, kRetina, 924, 116},
      {"flips above near the bottom edge", {Kind::Pointer, 100, 875}, 300, 138, kRetina, 116, 721},
      {"exactly touching the far edge does not flip", {Kind::Pointer, 1124, 100}, 300, 138, kRetina, 1140, 116},
      {"flipped past the left edge is clamped to it", {Kind::Pointer, 100, 100}, 300, 138,
       monitor(0, 0, 320, 600), 0, 116},
      {"wider than the work area sits at its left edge", {Kind::Pointer, 150, 10}, 300, 138,
       monitor(100, 0, 200, 600), 100, 26},
      {"centred and fitting: exact, no margin", {Kind::Centered, 700, 400}, 460, 400, kRetina, 470, 200},
      {"centred, one unit past the right edge", {Kind::Centered, 1211, 400}, 460, 400, kRetina, 968, 200},
      {"centred, past the top edge", {Kind::Centered, 700, 200}, 460, 400, kRetina, 470, 37},
      {"centred on a work area too narrow for both margins", {Kind::Centered, 100, 300}, 460, 400,
       monitor(0, 0, 480, 900), 8, 100},
      {"centred on a work area narrower than the window", {Kind::Centered, 100, 300}, 460, 400,
       monitor(40, 0, 400, 900), 40, 100},
      {"no monitor: pointer start position", {Kind::Pointer, 5000, -40}, 300, 138, std::nullopt, 5016, -24},
      {"no monitor: centred start position", {Kind::Centered, 5000, -40}, 460, 400, std::nullopt, 4770, -240},
      {"scale 0 is unusable", {Kind::Pointer, 5000, 5000}, 300, 138, monitor(0, 0, 800, 600, 0), 5016, 5016},
      {"a NaN scale is unusable", {Kind::Pointer, 5000, 5000}, 300, 138, monitor(0, 0, 800, 600, nan), 5016, 5016},
      {"an infinite scale is unusable", {Kind::Pointer, 5000, 5000}, 300, 138,
       monitor(0, 0, 800, 600, std::numeric_limits<double>::infinity()), 5016, 5016},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // window_position is called directly with no application, so these cases test the arithmetic
    // alone.
    auto at = window_position(c.anchor, c.width, c.height, c.on);
    EXPECT_DOUBLE_EQ(at.x, c.x);
    EXPECT_DOUBLE_EQ(at.y, c.y);
  }
}

// An application without the popup and picker until a test makes them.
class PopupTest : public ::testing::Test {
 protected:
  // The backend is handed to the assembled application and then given kRetina as its only monitor,
  // so every placement below uses that screen unless a test replaces the monitors.
  void SetUp() override {
    auto built = testing::assemble_app(backend_);
    ASSERT_TRUE(built) << built.error().message;
    app_.emplace(*built);
    backend_->set_monitors({kRetina});
  }
  // Shows deferred to the main thread hold the application; run them so that nothing outlives the test.
  void TearDown() override { backend_->pump(); }

  // This dereferences the backend's optional state, so the window with this label must already
  // exist.
  shell::HeadlessWindowState state(std::string_view label) const { return *backend_->window_state(label); }

  // The same backend object is shared with the application, so the test sees every window call the
  // application makes.
  std::shared_ptr<shell::HeadlessBackend> backend_ = std::make_shared<shell::HeadlessBackend>();
  std::optional<shell::App> app_;
};

// The popup (460 x 400) and the picker (300 x 138) are created hidden and can never take focus.
// They stay above other windows and show only once painted. Their sizes match the sizes used in
// PlacementRules.
TEST_F(PopupTest, BothWindowsAreSmallHiddenAndNeverFocusable) {
  struct Case {
    const char* label;
    shell::Result<void> (*create)(const shell::App&);
    const char* page;
    double width, height;
  };
  const Case cases[] = {{"popup", create_popup_window, "popup.html", 460, 400},
                        {"picker", create_picker_window, "picker.html", 300, 138}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.create(*app_));
    auto options = state(c.label).options;
    EXPECT_EQ(options.page, c.page);
    EXPECT_EQ(options.size.width, c.width);
    EXPECT_EQ(options.size.height, c.height);
    EXPECT_FALSE(options.resizable);
    EXPECT_FALSE(options.decorations);
    EXPECT_FALSE(options.visible);
    EXPECT_TRUE(options.always_on_top);
    EXPECT_FALSE(options.focused);
    EXPECT_FALSE(options.focusable);
    EXPECT_TRUE(options.shadow);
    EXPECT_TRUE(options.shown_when_painted);
    EXPECT_FALSE(state(c.label).visible);
  }
}

// Its page starts afresh: a popup that stayed would offer what streamed after the load as the whole
// answer, a picker would offer a pick it no longer knows.
TEST_F(PopupTest, EitherWindowHidesWhenItsPageLoadsAgainAndOnlyThen) {
  // Each window is shown and its page is loaded again, and each must hide. The last step checks
  // that a reload of the picker leaves the popup alone.
  ASSERT_TRUE(create_popup_window(*app_));
  ASSERT_TRUE(create_picker_window(*app_));
  for (const char* label : {"popup", "picker"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(app_->window(label)->show());
    backend_->load_page_again(label);
    EXPECT_FALSE(state(label).visible);
  }
  ASSERT_TRUE(app_->window("popup")->show());
  backend_->load_page_again("picker");
  EXPECT_TRUE(state("popup").visible) << "the picker's page loading again hid the popup";
}

// The backend's failure text must reach the caller as is.
TEST_F(PopupTest, CreationErrorsAreAnsweredUnchanged) {
  backend_->fail_window_creation("picker", "no display");
  auto made = create_picker_window(*app_);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "no display");
}

TEST_F(PopupTest, PlacesRaisesAndShowsAfterTheCurrentWork) {
  ASSERT_TRUE(create_picker_window(*app_));
  // The position and the always-on-top flag apply at once: a pointer at (100,100) gives (116,116).
  // The show itself is queued for the main thread.
  ASSERT_TRUE(place_and_show_window(*app_, *app_->window("picker"), {Kind::Pointer, 100, 100}, 300, 138));

  auto placed = state("picker");
  EXPECT_DOUBLE_EQ(placed.position.x, 116);
  EXPECT_DOUBLE_EQ(placed.position.y, 116);
  EXPECT_TRUE(placed.always_on_top);
  EXPECT_FALSE(placed.visible) << "the show waits for the main thread's current work";

  // Running the queued work shows the picker, but it still must not take focus.
  backend_->pump();
  EXPECT_TRUE(state("picker").visible);
  EXPECT_FALSE(state("picker").focused);
}

// The picker is clamped into the window's own 1000 x 800 monitor, so its right and bottom edges
// meet that monitor's edges: 1000-300 = 700 and 800-138 = 662.
TEST_F(PopupTest, MonitorFallsBackToTheWindowsOwnThenNone) {
  // The pointer lies on no monitor and none is primary: only the window's own monitor can clamp it.
  auto screen = monitor(0, 0, 1000, 800);
  screen.primary = false;
  backend_->set_monitors({screen});
  ASSERT_TRUE(create_picker_window(*app_));
  auto picker = *app_->window("picker");
  ASSERT_TRUE(place_and_show_window(*app_, picker, {Kind::Pointer, 5000, 5000}, 300, 138));
  EXPECT_DOUBLE_EQ(state("picker").position.x, 700);
  EXPECT_DOUBLE_EQ(state("picker").position.y, 662);

  // No monitor at all: the unclamped start position.
  backend_->set_monitors({});
  ASSERT_TRUE(place_and_show_window(*app_, picker, {Kind::Pointer, 5000, 5000}, 300, 138));
  EXPECT_DOUBLE_EQ(state("picker").position.x, 5016);
  EXPECT_DOUBLE_EQ(state("picker").position.y, 5016);
}

TEST_F(PopupTest, ShowPopupCreatesAMissingPopupAndHidesThePicker) {
  ASSERT_TRUE(create_picker_window(*app_));
  ASSERT_TRUE(app_->window("picker")->show());
  ASSERT_FALSE(app_->window("popup"));

  // show_popup creates the missing popup, hides the picker and places the popup centred: 700-230 =
  // 470 and 400-200 = 200. The popup becomes visible only after the pump.
  ASSERT_TRUE(show_popup(*app_, {Kind::Centered, 700, 400}));
  EXPECT_FALSE(state("picker").visible);
  EXPECT_DOUBLE_EQ(state("popup").position.x, 470);
  EXPECT_DOUBLE_EQ(state("popup").position.y, 200);
  backend_->pump();
  EXPECT_TRUE(state("popup").visible);

  // The popup made here is tracked like one made at setup.
  backend_->listen("popup", "pointer:move");
  backend_->move_pointer("popup", shell::LogicalPosition{3, 4});
  EXPECT_EQ(state("popup").delivered.size(), 1u);
}

// With no picker to hide, the placement still happens: a pointer at (100,100) gives (116,116).
TEST_F(PopupTest, ShowPopupWithoutAPickerStillPlacesThePopup) {
  ASSERT_TRUE(show_popup(*app_, {Kind::Pointer, 100, 100}));
  EXPECT_DOUBLE_EQ(state("popup").position.x, 116);
  EXPECT_DOUBLE_EQ(state("popup").position.y, 116);
}

// When creating the popup fails, show_popup returns that error and stops before hiding the picker.
TEST_F(PopupTest, ShowPopupEndsWithTheCreationError) {
  ASSERT_TRUE(create_picker_window(*app_));
  ASSERT_TRUE(app_->window("picker")->show());
  backend_->fail_window_creation("popup", "out of windows");

  auto shown = show_popup(*app_, {Kind::Pointer, 100, 100});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message, "out of windows");
  EXPECT_TRUE(state("picker").visible) << "nothing more happens";
}

}  // namespace
}  // namespace parlune
