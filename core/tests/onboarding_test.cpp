// Onboarding's commands, the accessibility watch and open at login, on the headless back end.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/onboarding.hpp"
#include "fixtures/pipeline_fixture.hpp"
#include "rephrase/chords.hpp"
#include "support/files.hpp"

namespace parlune {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class Onboarding : public testing::PipelineTest {
 protected:
  // Sends the command as the page in the "main" window would, with a JSON arguments string that
  // defaults to an empty object.
  shell::PageAnswer call(std::string_view command, std::string_view args = "{}") {
    return backend().call("main", command, args);
  }
  void set_trusted(bool trusted) {
    // with_system reads or changes the headless backend's simulated system state.
    backend().with_system([trusted](auto& s) { s.accessibility_trusted = trusted; });
  }
  bool login_item_enabled() {
    return backend().with_system([](auto& s) { return s.login_item_enabled; });
  }
  void set_login_item_enabled(bool enabled) {
    backend().with_system([enabled](auto& s) { s.login_item_enabled = enabled; });
  }
  // Counts show calls on the main window, which is how the watch tests see each show.
  int main_shows() { return backend().window_state("main")->show_calls; }
  fs::path marker_path() { return home.app_dir() / "onboarding-complete"; }
};

TEST_F(Onboarding, PlatformInfoLooksAtTheMarkerOnlyWhenTrusted) {
  struct Case {
    const char* name;
    bool trusted;
    bool marker;
    bool finished;
  };
  const Case cases[] = {
      {"trusted, onboarded", true, true, true},
      {"trusted, no marker", true, false, false},
      {"not trusted, marker", false, true, false},
  };
  // The cases share one home directory, so each case writes or removes the marker itself;
  // otherwise one case's marker would leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_trusted(c.trusted);
    if (c.marker)
      write_marker(kOnboardingCompleteMarker);
    else
      fs::remove(marker_path());
    auto answer = call("platform_info");
    ASSERT_TRUE(answer.ok) << answer.error;
    // Compared as parsed JSON, so key order does not matter here; the exact-string check after the
    // loop pins the order.
    EXPECT_EQ(answer.value, shell::Json::parse(platform_info_payload(c.finished)));
  }
  // The page reads the keys by name; the order is still the fixed one.
  EXPECT_EQ(platform_info_payload(true), R"({"os":"linux","onboardingComplete":false,"onboardingFinished":true})");
}

TEST_F(Onboarding, TheFirstFinishHidesWritesTheMarkerAndTurnsOpenAtLoginOn) {
  // The window is shown first so the finish has something to hide.
  ASSERT_TRUE(app().window("main")->show());
  auto answer = call("finish_onboarding");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_FALSE(backend().window_state("main")->visible);
  EXPECT_EQ(events("main:hidden").size(), 1u);
  EXPECT_TRUE(fs::exists(marker_path()));
  EXPECT_TRUE(login_item_enabled());
}

// A user who turned open at login off afterwards keeps it off through any later finish.
TEST_F(Onboarding, ALaterFinishRewritesTheMarkerAndLeavesOpenAtLoginAlone) {
  ASSERT_TRUE(call("finish_onboarding").ok);
  set_login_item_enabled(false);
  // The stale content shows that a later finish rewrites the marker as an empty file, while the
  // login item, turned off by hand, stays off.
  std::ofstream(marker_path()) << "left over";
  ASSERT_TRUE(call("finish_onboarding").ok);
  EXPECT_FALSE(login_item_enabled());
  EXPECT_EQ(fs::file_size(marker_path()), 0u);
  EXPECT_EQ(events("main:hidden").size(), 2u);
}

// Without a marker on disk every finish counts as the first.
TEST_F(Onboarding, AnUnwritableMarkerTurnsOpenAtLoginOnAgainEachTime) {
  // A regular file stands where the application directory belongs, so the marker can never be
  // created and every finish counts as the first.
  fs::create_directories(home.config_root());
  std::ofstream(home.app_dir()) << "a file where the directory belongs";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    set_login_item_enabled(false);
    ::testing::internal::CaptureStderr();
    auto answer = call("finish_onboarding");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(login_item_enabled());
    EXPECT_THAT(err, ::testing::HasSubstr("onboarding: could not create"));
  }
}

TEST_F(Onboarding, AFailingLoginItemIsOnlyLogged) {
  backend().with_system([](auto& s) { s.login_item_error = "the autostart folder is read-only"; });
  ::testing::internal::CaptureStderr();
  auto answer = call("finish_onboarding");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok) << answer.error;
  // The login item's error is logged with its own message and the answer stays ok; the marker is
  // still written.
  EXPECT_EQ(err, "autostart: could not enable open-at-login: the autostart folder is read-only\n");
  EXPECT_TRUE(fs::exists(marker_path()));
}

TEST_F(Onboarding, RetryRegisterShortcut) {
  struct Case {
    const char* name;
    bool held_elsewhere;
    bool already_ours;
    std::optional<std::string> error;
    bool flag_after;
  };
  const Case cases[] = {
      {"free", false, false, std::nullopt, true},
      {"already ours", false, true, std::nullopt, true},
      {"held by another client", true, false, "the key combination is already grabbed by another client", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the application's flag and the simulated registrations are reset on every pass, so each
    // case starts unregistered whatever the case before it did.
    shortcut_registered_state(app()).set(false);
    backend().with_system([&](auto& s) {
      s.chords_registered.clear();
      s.chords_held_elsewhere.clear();
      if (c.held_elsewhere) s.chords_held_elsewhere.insert(kLauncherChord.id());
      if (c.already_ours) s.chords_registered.insert(kLauncherChord.id());
    });
    ::testing::internal::CaptureStderr();
    auto answer = call("retry_register_shortcut");
    // Neither success nor refusal writes to stderr: a refusal reaches the page only as the
    // answer's error.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "nothing is logged";
    EXPECT_EQ(answer.ok, !c.error);
    if (c.error) {
      EXPECT_EQ(answer.error, *c.error);
    }
    // The application's flag and the simulated registration must agree: both are set only when the
    // chord ends up registered to this application.
    EXPECT_EQ(shortcut_registered_state(app()).get(), c.flag_after);
    EXPECT_EQ(backend().with_system([](auto& s) { return s.chords_registered.contains(kLauncherChord.id()); }),
              c.flag_after);
  }
}

TEST_F(Onboarding, ThereIsNoAccessibilitySettingsPageToOpen) {
  auto answer = call("open_accessibility_settings");
  EXPECT_FALSE(answer.ok);
  // The headless backend has no settings page, so the command fails with the shell's constant and
  // opens no URL.
  EXPECT_EQ(answer.error, shell::kNoAccessibilitySettings);
  EXPECT_TRUE(backend().with_system([](auto& s) { return s.opened_urls.empty(); }));
}

// The watch runs here with a short interval; what matters is what one pass does after another.
class AccessibilityWatch : public Onboarding {
 protected:
  // Spawns the watch loop with a 10 ms interval; TearDown aborts it so the task does not outlive
  // the fixture.
  void start() { watch = rt::spawn(accessibility_watch_loop(app(), std::chrono::milliseconds(10))); }
  void TearDown() override { watch.abort(); }
  rt::TaskHandle watch;
};

TEST_F(AccessibilityWatch, ShowsTheMainWindowOncePerLoss) {
  start();
  // stays_true checks that the count holds over a stretch of passes, not just once.
  EXPECT_TRUE(stays_true([&] { return main_shows() == 0; })) << "granted from the start: nothing to show";

  set_trusted(false);
  EXPECT_TRUE(eventually([&] { return main_shows() == 1; }));
  EXPECT_TRUE(stays_true([&] { return main_shows() == 1; })) << "still missing: no second show";

  set_trusted(true);
  // Regaining the permission shows nothing, but it resets the watch so the next loss shows again.
  EXPECT_TRUE(stays_true([&] { return main_shows() == 1; }));
  set_trusted(false);
  EXPECT_TRUE(eventually([&] { return main_shows() == 2; })) << "lost again after a granted pass";
  EXPECT_TRUE(backend().window_state("main")->visible);
}

// The permission counts as present before the first pass, so a start without it shows once more.
TEST_F(AccessibilityWatch, AStartWithoutThePermissionShowsOnceOnTheFirstPass) {
  set_trusted(false);
  start();
  EXPECT_TRUE(eventually([&] { return main_shows() == 1; }));
  EXPECT_TRUE(stays_true([&] { return main_shows() == 1; }));
}

TEST_F(AccessibilityWatch, EndsAtOnceWhereThePermissionCannotChange) {
  backend().with_system([](auto& s) {
    s.accessibility_can_change = false;
    s.accessibility_trusted = false;
  });
  start();
  // Where the permission cannot change, the loop returns by itself, before any show.
  EXPECT_TRUE(eventually([&] { return watch.is_finished(); }));
  EXPECT_EQ(main_shows(), 0);
}

class Autostart : public Onboarding {};

TEST_F(Autostart, SetAndQueryGoToTheLoginItemEachTime) {
  // Repeated values check that each set and each query reaches the login item, with no value
  // cached in between.
  for (bool enabled : {true, true, false, false, true}) {
    SCOPED_TRACE(enabled);
    auto set = call("set_autostart", enabled ? R"({"enabled":true})" : R"({"enabled":false})");
    ASSERT_TRUE(set.ok) << set.error;
    EXPECT_TRUE(set.value.is_null());
    EXPECT_EQ(login_item_enabled(), enabled);
    auto query = call("autostart_enabled");
    ASSERT_TRUE(query.ok) << query.error;
    EXPECT_EQ(query.value, enabled);
  }
  // A change made directly to the simulated system is seen by the next query.
  set_login_item_enabled(false);  // changed outside the application
  EXPECT_EQ(call("autostart_enabled").value, false);
}

TEST_F(Autostart, ErrorsReachThePageUnchanged) {
  // A string where a boolean belongs is refused as invalid arguments and never reaches the login
  // item.
  auto not_a_boolean = call("set_autostart", R"({"enabled":"true"})");
  EXPECT_FALSE(not_a_boolean.ok);
  EXPECT_THAT(not_a_boolean.error, ::testing::HasSubstr("invalid args `enabled` for command `set_autostart`"));
  EXPECT_FALSE(login_item_enabled());

  backend().with_system([](auto& s) { s.login_item_error = "could not write the entry"; });
  // Once the login item fails, both setting and querying return its error message verbatim.
  for (auto [command, args] : {std::pair{"set_autostart", R"({"enabled":true})"}, std::pair{"autostart_enabled", "{}"}}) {
    SCOPED_TRACE(command);
    auto answer = call(command, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "could not write the entry");
  }
}

}  // namespace
}  // namespace parlune
