// A new user's first run of the real application from a fresh HOME: the onboarding wizard shows, Get
// started leads to the hands-on tutorial, the sample is selected with the pointer, the real chord opens
// the real picker, Rephrase streams the canned answer into the real popup, and accepting it rewrites the
// sample in the wizard. A page script of the test build (wizard_probe.js) tells where the wizard's
// controls are; everything else is read from the timeline, as in e2e_test.cpp.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "app_session.hpp"

namespace parlune::e2e {
namespace {

constexpr PageWindow kMain{"main", 740, 540};
const std::string kSampleStart = "hey, just wanted to check";
const std::string kRephrased = "Hi! Just checking whether you've had a chance to look at what I sent last week. No rush.";

void take_screenshot(const std::string& step) {
  auto taken = screenshot(PARLUNE_E2E_SCREENSHOTS, step);
  EXPECT_TRUE(taken) << taken.error();
}

// The value of `name` in the probe's latest report ("probe get-started=370,442 selected=0").
std::optional<std::string> probed(Trace& trace, std::string_view name) {
  const auto lines = trace.since(0);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->kind != "text" || line->label != "main") continue;
    const std::string text = line->text();
    if (!text.starts_with("probe ")) continue;
    const std::string key = fmt::format(" {}=", name);
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    const auto start = at + key.size();
    return text.substr(start, text.find(' ', start) - start);
  }
  return std::nullopt;
}

std::optional<std::pair<int, int>> probed_point(Trace& trace, std::string_view name) {
  const auto value = probed(trace, name);
  if (!value) return std::nullopt;
  const auto comma = value->find(',');
  if (comma == std::string::npos) return std::nullopt;
  int x = 0, y = 0;
  const char* text = value->data();
  if (std::from_chars(text, text + comma, x).ec != std::errc{}) return std::nullopt;
  if (std::from_chars(text + comma + 1, text + value->size(), y).ec != std::errc{}) return std::nullopt;
  return std::pair{x, y};
}

// Moves the pointer to the wizard's `name` once the probe reports it; answers the root point.
std::optional<std::pair<int, int>> point_at(AppSession& session, const Geometry& window, std::string_view name) {
  std::optional<std::pair<int, int>> at;
  if (!wait_until([&] { return (at = probed_point(session.trace(), name)).has_value(); })) return std::nullopt;
  const std::pair root{window.x + at->first, window.y + at->second};
  session.x().move_pointer(root.first, root.second);
  return root;
}

// The tutorial's picker shows no quick-chord hint, so its page changes nothing when it opens and
// reports no text to wait for (AppSession::click waits for one): point at Rephrase and press once the
// picker has seen the pointer arrive there.
std::expected<void, std::string> click_tutorial_rephrase(AppSession& session, const Geometry& picker) {
  const auto control = std::find_if(std::begin(kPageControls), std::end(kPageControls), [](const PageControl& c) {
    return c.page == "picker" && c.action == "rephrase";
  });
  const std::size_t from = session.trace().mark();
  session.x().move_pointer(picker.x + control->x, picker.y + control->y);
  const std::string at = fmt::format("{{\"x\":{},\"y\":{}}}", control->x, control->y);
  const auto moved = emitted("picker", "pointer:move");
  auto arrived = session.trace().wait_for("the pointer over Rephrase",
                                          [&](const TraceLine& line) { return moved(line) && line.payload() == at; }, from);
  if (!arrived) return std::unexpected(arrived.error());
  session.x().click();
  return {};
}

TEST(FirstRun, TheWizardLeadsANewUserThroughTheTutorialWithTheRealPickerAndPopup) {
  auto started = AppSession::start({.onboarded = false, .page_script = fmt::format("main={}", PARLUNE_E2E_WIZARD_PROBE)});
  ASSERT_TRUE(started) << started.error();
  AppSession& session = **started;
  Trace& trace = session.trace();

  ASSERT_TRUE(trace.wait_for("the welcome", page_text_contains("main", "Get started"), 0, kStartLimit))
      << trace.tail() << session.logs();
  auto window = session.wait_shown(kMain);
  ASSERT_TRUE(window) << "no 740x540 main window";
  for (const char* label : {"picker", "popup"}) {
    ASSERT_TRUE(trace.wait_for(fmt::format("{} page loaded", label), kind_of("loaded", label), 0, kStartLimit))
        << trace.tail() << session.logs();
  }
  take_screenshot("first-run-welcome");

  std::size_t from = trace.mark();
  ASSERT_TRUE(point_at(session, *window, "get-started")) << trace.tail();
  session.x().click();
  // On X11 the permission is there, so Get started goes straight to the tutorial.
  ASSERT_TRUE(trace.wait_for("the tutorial", page_text_contains("main", kSampleStart), from)) << trace.tail();
  take_screenshot("first-run-tutorial");

  // A double click selects the sample's first word, as a user would select it.
  auto word = point_at(session, *window, "word");
  ASSERT_TRUE(word) << trace.tail();
  session.x().click();
  session.x().click();
  ASSERT_TRUE(wait_until([&] { return probed(trace, "selected").value_or("0") != "0"; }))
      << "the double click selected nothing\n"
      << trace.tail();

  from = trace.mark();
  session.x().chord(kLauncherChord);
  ASSERT_TRUE(trace.wait_for("shown picker", kind_of("shown", "picker"), from)) << trace.tail() << session.logs();
  const Geometry picker_at = beside_pointer(kPicker, word->first, word->second);
  auto picker = session.wait_shown(kPicker, picker_at);
  ASSERT_TRUE(picker) << "the picker never showed";
  EXPECT_EQ(*picker, picker_at) << to_string(*picker);
  take_screenshot("first-run-tutorial-picker");

  auto clicked = click_tutorial_rephrase(session, *picker);
  ASSERT_TRUE(clicked) << clicked.error() << "\n" << trace.tail();
  ASSERT_TRUE(trace.wait_for("the canned answer in the popup", page_text_contains("popup", kRephrased), from))
      << trace.tail() << session.logs();
  ASSERT_TRUE(trace.wait_for("rephrase:done", emitted("popup", "rephrase:done"), from));
  auto popup = session.wait_shown(kPopup, popup_on_picker(*picker));
  ASSERT_TRUE(popup) << "the popup never showed";
  take_screenshot("first-run-tutorial-popup");

  from = trace.mark();
  clicked = session.click("popup", "accept", *popup);
  ASSERT_TRUE(clicked) << clicked.error();
  auto accepted = trace.wait_for("the success note",
                                 page_text_contains("main", "Done — your text was replaced."), from);
  ASSERT_TRUE(accepted) << trace.tail() << session.logs();
  EXPECT_NE(accepted->text().find(kRephrased), std::string::npos) << accepted->text();
  EXPECT_EQ(accepted->text().find(kSampleStart), std::string::npos) << "the sample still shows: " << accepted->text();
  EXPECT_TRUE(trace.wait_for("hidden popup", kind_of("hidden", "popup"), from)) << trace.tail();
  take_screenshot("first-run-tutorial-accepted");

  from = trace.mark();
  ASSERT_TRUE(point_at(session, *window, "continue")) << trace.tail();
  session.x().click();
  ASSERT_TRUE(trace.wait_for("the last step", page_text_contains("main", "Connecting to your account"), from))
      << trace.tail();
  take_screenshot("first-run-last-step");
}

}  // namespace
}  // namespace parlune::e2e
