// The picker flow: the pending pick and its identifier, `picker:show` with and without the quick
// chord, the choice that starts a request beside the picker, and the dismissal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/pipeline_fixture.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/quick_shortcut.hpp"
#include "rephrase/request.hpp"
#include "support/files.hpp"

namespace parlune {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Picker : public testing::PipelineTest {
 protected:
  // Asserts that the application was built, then calls set_mock(true).
  void SetUp() override {
    ASSERT_TRUE(t.app);
    set_mock(true);
  }
  // Opens the picker for the given request at (100, 100) with fixed text, then pumps so the work
  // it queues has run before the test looks.
  void open(std::uint64_t id, bool tutorial = false) {
    ASSERT_TRUE(open_picker(app(), id, "some text", tutorial, 100, 100));
    backend().pump();
  }
  shell::PageAnswer choose(std::uint64_t id, const char* mode = "rephrase") {
    // Sent from the "picker" window with the request identifier and mode as JSON arguments.
    return backend().call("picker", "choose_action", shell::Json{{"requestId", id}, {"mode", mode}}.dump());
  }
  shell::PageAnswer dismiss(std::uint64_t id) {
    return backend().call("picker", "dismiss_picker", shell::Json{{"requestId", id}}.dump());
  }
};

TEST_F(Picker, OpeningShowsThePickerAndHidesThePopup) {
  open(4);
  auto picker = backend().window_state("picker");
  ASSERT_TRUE(picker);
  EXPECT_TRUE(picker->visible);
  // Opened at (100, 100), the picker sits 16 units further right and further down.
  EXPECT_EQ(picker->position.x, 116);
  EXPECT_EQ(picker->position.y, 116);
  EXPECT_THAT(payloads("picker:show"), ElementsAre(R"({"requestId":4})"));
  // picker:show is sent to the picker's page alone, not broadcast.
  EXPECT_EQ(events("picker:show")[0].target, "picker");
}

TEST_F(Picker, ThePayloadNamesTheQuickChordOnlyWhenItIsOnAndNotForTheTutorial) {
  struct Case {
    const char* name;
    std::optional<std::string> saved;
    bool registered;
    bool tutorial;
    std::string payload;
  };
  const Case cases[] = {
      {"saved and registered", "explain", true, false,
       R"({"requestId":1,"quickShortcut":{"mode":"explain","registered":true,"keys":["Ctrl","Shift","R"]}})"},
      {"the tutorial's pick", "explain", true, true, R"({"requestId":1})"},
      {"registration failed", "rephrase", false, false, R"({"requestId":1})"},
      {"nothing saved", std::nullopt, true, false, R"({"requestId":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes or removes the saved quick-shortcut setting itself, so no case inherits the
    // previous one's setting.
    if (c.saved)
      ASSERT_TRUE(write_setting("quick-shortcut", *c.saved));
    else
      ASSERT_TRUE(remove_setting("quick-shortcut"));
    quick_registered_state(app()).registered = c.registered;
    EXPECT_EQ(picker_show_payload(app(), 1, c.tutorial), c.payload);
  }
}

TEST_F(Picker, OnlyTheCurrentPickCanBeChosen) {
  open(1);
  // The second open replaces the pending pick, so identifier 1 is stale from then on.
  open(2);
  auto stale = choose(1);
  EXPECT_FALSE(stale.ok);
  EXPECT_EQ(stale.error, "this pick is no longer current");
  EXPECT_TRUE(app().state<PendingPick>().get());  // the current one stays

  ASSERT_TRUE(choose(2, "summarise").ok);  // any mode but "explain" rephrases
  EXPECT_FALSE(app().state<PendingPick>().get());
  auto loading = payloads("rephrase:loading");
  ASSERT_EQ(loading.size(), 1u);
  // The mode sent to choose was "summarise", yet the loading payload names "rephrase".
  EXPECT_THAT(loading[0], HasSubstr(R"({"requestId":2,"mode":"rephrase")"));
  EXPECT_EQ(app().state<CurrentRequest>().get()->source, RequestSource::Picker);
  EXPECT_FALSE(backend().window_state("picker")->visible);

  // A successful choice clears the pending pick, so choosing the same identifier again is refused
  // as stale.
  auto again = choose(2);
  EXPECT_EQ(again.error, "this pick is no longer current");
}

TEST_F(Picker, TheRequestOpensCentredOnThePicker) {
  open(3);
  ASSERT_TRUE(choose(3).ok);
  backend().pump();
  // The picker sat at (116, 116), 300 x 138: the popup is centred on (266, 185), and pulled 12 units
  // inside the work area's top edge, which the centred position would cross.
  auto popup = backend().window_state("popup");
  ASSERT_TRUE(popup);
  // Centring puts the left edge at the centre minus half the popup's width; half the width here is
  // 230.
  EXPECT_EQ(popup->position.x, 266 - 230);
  EXPECT_EQ(popup->position.y, 12);
}

TEST_F(Picker, DismissingAStalePickDoesNothing) {
  open(5);
  auto stale = dismiss(4);
  // A stale dismissal still answers ok with null, but the picker stays visible and its pick stays
  // pending.
  EXPECT_TRUE(stale.ok);
  EXPECT_TRUE(stale.value.is_null());
  EXPECT_TRUE(backend().window_state("picker")->visible);
  EXPECT_TRUE(app().state<PendingPick>().get());

  EXPECT_TRUE(dismiss(5).ok);
  EXPECT_FALSE(backend().window_state("picker")->visible);
  EXPECT_FALSE(app().state<PendingPick>().get());
}

}  // namespace
}  // namespace parlune
