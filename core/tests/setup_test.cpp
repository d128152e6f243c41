// Setup: the mock-backend flag, the launcher chord, the status-bar item, the popup and picker, the
// start visibility, and the failures that end setup.

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/launch_options.hpp"
#include "app/onboarding.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/temp_home.hpp"
#include "fixtures/test_app.hpp"
#include "parlune/shell/headless.hpp"
#include "parlune/shell/pages.hpp"
#include "rephrase/chords.hpp"
#include "rephrase/generation.hpp"
#include "setup.hpp"
#include "startup.hpp"
#include "support/state.hpp"

namespace parlune {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBanner =
    "mock backend enabled: rephrase requests will be echoed locally instead of calling the backend\n";
constexpr std::string_view kChordLine =
    "global shortcut registration failed — the launcher chord (Cmd/Ctrl+Shift+U) may be held by another app; "
    "onboarding will surface it\n";

shell::App assembled(std::shared_ptr<shell::HeadlessBackend> backend) {
  auto built = testing::assemble_app(std::move(backend));
  if (!built) ADD_FAILURE() << built.error().message;
  return *built;
}

// The application as start-up assembles it, with its settings in a fresh temporary directory.
class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : testing::kLanguageVariables) home_.env().set(name, std::nullopt);
    app_.emplace(assembled(backend_));
  }

  void write_marker_file(const char* name) {
    fs::create_directories(home_.app_dir());
    std::ofstream(home_.app_dir() / name);
  }
  void set_trusted(bool trusted) {
    backend_->with_system([trusted](auto& system) { system.accessibility_trusted = trusted; });
  }
  void hold_launcher_chord_elsewhere() {
    backend_->with_system([](auto& system) { system.chords_held_elsewhere.insert(kLauncherChord.id()); });
  }
  bool emitted(std::string_view event) const {
    for (const auto& record : backend_->emitted())
      if (record.event == event) return true;
    return false;
  }

  testing::TempHome home_{testing::TempHome::Config::OwnDirectory};
  std::shared_ptr<shell::HeadlessBackend> backend_ = std::make_shared<shell::HeadlessBackend>();
  std::optional<shell::App> app_;
};

struct ArgumentsCase {
  std::vector<std::string> arguments;
  bool enabled;
};

TEST(MockBackendFlag, MatchesOnlyTheExactArgument) {
  const ArgumentsCase cases[] = {
      {{"/usr/bin/parlune"}, false},
      {{"/usr/bin/parlune", "--mock-backend"}, true},
      {{"/usr/bin/parlune", "--verbose", "--mock-backend"}, true},
      {{"--mock-backend"}, true},  // the program path counts too
      {{"/usr/bin/parlune", "--mock-backend=1"}, false},
      {{"/usr/bin/parlune", "--mock-backen"}, false},
      {{"/usr/bin/parlune", "--Mock-Backend"}, false},
      {{"/usr/bin/parlune", " --mock-backend"}, false},
      {{"/usr/bin/parlune", "\xff\xfe--mock-backend"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& argument : c.arguments) shown += "[" + argument + "]";
    EXPECT_EQ(parse_launch_options(c.arguments).mock_backend, c.enabled) << shown;
  }
}

TEST_F(SetupTest, MockBannerIsTheFirstLineOnStandardOutput) {
  for (bool mock : {true, false}) {
    SCOPED_TRACE(mock);
    auto app = assembled(std::make_shared<shell::HeadlessBackend>());
    app.state<LaunchState>().set(LaunchOptions{.mock_backend = mock});
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(setup(app));
    std::string out = ::testing::internal::GetCapturedStdout();
    // The mock runs through the generation seam; otherwise the seam is left to the backend.
    EXPECT_EQ(static_cast<bool>(app.state<ChosenGeneration>().get().generate), mock);
    if (mock)
      EXPECT_TRUE(out.starts_with(kBanner)) << out;
    else
      EXPECT_EQ(out, "");
  }
}

struct ChordCase {
  const char* name;
  bool held_elsewhere;
  bool already_registered;
  bool registered;
};

TEST_F(SetupTest, LauncherChordOutcomeIsStored) {
  const ChordCase cases[] = {
      {"free", false, false, true},
      {"already ours", false, true, true},
      {"held by another app", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<shell::HeadlessBackend>();
    backend->with_system([&](auto& system) {
      if (c.held_elsewhere) system.chords_held_elsewhere.insert(kLauncherChord.id());
      if (c.already_registered) system.chords_registered.insert(kLauncherChord.id());
    });
    auto app = assembled(backend);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(setup(app));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(app.state<ShortcutRegistered>().get(), c.registered);
    EXPECT_EQ(err.find(kChordLine) != std::string::npos, !c.registered) << err;
    bool in_facility = backend->with_system(
        [](auto& system) { return system.chords_registered.contains(kLauncherChord.id()); });
    EXPECT_EQ(in_facility, c.registered);
  }
}

TEST(LauncherChord, IsControlShiftU) {
  EXPECT_EQ(kLauncherChord.modifiers, shell::modifiers::kControl | shell::modifiers::kShift);
  EXPECT_EQ(kLauncherChord.code, shell::letter_key_code('u'));
}

struct VisibilityCase {
  const char* name;
  bool chord_held_elsewhere;
  bool trusted;
  bool onboarding_complete;
  bool signed_in;
  bool hidden;
};

class StartVisibility : public SetupTest, public ::testing::WithParamInterface<VisibilityCase> {};

TEST_P(StartVisibility, FollowsChordPermissionAndMarkers) {
  const auto& c = GetParam();
  if (c.chord_held_elsewhere) hold_launcher_chord_elsewhere();
  set_trusted(c.trusted);
  if (c.onboarding_complete) write_marker_file("onboarding-complete");
  if (c.signed_in) write_marker_file("signed-in");

  ASSERT_TRUE(setup(*app_));

  auto main = backend_->window_state("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->visible, !c.hidden);
  EXPECT_EQ(emitted("main:hidden"), c.hidden);
  auto listings = backend_->listings_set();
  if (c.hidden)
    EXPECT_EQ(listings, std::vector{shell::MainWindowListing::Unlisted});
  else
    EXPECT_TRUE(listings.empty());  // the application starts regular, so showing changes nothing
  EXPECT_EQ(main_starts_hidden(*app_), c.hidden);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartVisibility,
    ::testing::Values(VisibilityCase{"all hold", false, true, true, true, true},
                      VisibilityCase{"chord held elsewhere", true, true, true, true, false},
                      VisibilityCase{"not trusted", false, false, true, true, false},
                      VisibilityCase{"onboarding not finished", false, true, false, true, false},
                      VisibilityCase{"not signed in", false, true, true, false, false},
                      VisibilityCase{"fresh install", false, true, false, false, false}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The watch that setup starts: a start without the permission shows the main window, and the watch's
// first pass, one interval later, shows it once more (the permission counts as present before it).
TEST_F(SetupTest, StartsTheAccessibilityWatch) {
  set_trusted(false);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(setup(*app_));
  EXPECT_EQ(backend_->window_state("main")->show_calls, 1);
  EXPECT_TRUE(testing::eventually([&] { return backend_->window_state("main")->show_calls == 2; },
                                  [&] { backend_->pump(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - started, kAccessibilityWatchInterval);
}

TEST_F(SetupTest, MakesTheStatusBarItemThePopupAndThePicker) {
  ASSERT_TRUE(setup(*app_));

  auto tray = backend_->tray_state("main-tray");
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->options.icon_is_symbolic);
  EXPECT_TRUE(tray->options.menu_on_left_click);
  EXPECT_EQ(tray->options.tooltip, std::nullopt);
  EXPECT_EQ(tray->options.icon.width, 550u);
  EXPECT_EQ(tray->options.icon.height, 550u);
  ASSERT_EQ(tray->options.menu.entries.size(), 4u);  // no update known: account, shortcuts, feedback, quit
  EXPECT_EQ(std::get<shell::MenuItem>(tray->options.menu.entries.front()).text, "Account");

  for (const char* label : {"popup", "picker"}) {
    auto window = backend_->window_state(label);
    ASSERT_TRUE(window) << label;
    EXPECT_FALSE(window->visible) << label;
  }
}

TEST_F(SetupTest, MenuUsesTheStoredLocale) {
  fs::create_directories(home_.app_dir());
  std::ofstream(home_.app_dir() / "locale") << "fr";
  ASSERT_TRUE(setup(*app_));
  auto tray = backend_->tray_state("main-tray");
  ASSERT_TRUE(tray);
  EXPECT_EQ(std::get<shell::MenuItem>(tray->options.menu.entries.front()).text, "Compte");
}

TEST_F(SetupTest, PipesAsSettingsAreReportedAndSetupGoesOn) {
  fs::create_directories(home_.app_dir());
  for (const char* name : {"locale", "quick-shortcut"})
    ASSERT_EQ(::mkfifo((home_.app_dir() / name).c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(setup(*app_));
  std::string log = ::testing::internal::GetCapturedStderr();
  const std::string refused = ": not a regular file\n";
  EXPECT_NE(log.find("quick shortcut registration failed: cannot read " +
                     (home_.app_dir() / "quick-shortcut").string() + refused),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("interface locale: cannot read " + (home_.app_dir() / "locale").string() + refused),
            std::string::npos)
      << log;
  auto tray = backend_->tray_state("main-tray");
  ASSERT_TRUE(tray);
  EXPECT_EQ(std::get<shell::MenuItem>(tray->options.menu.entries.front()).text, "Account");
}

TEST_F(SetupTest, WiresTheMenuAndTheMainWindowsCloseButton) {
  ASSERT_TRUE(setup(*app_));
  backend_->click_menu_item("shortcuts");
  EXPECT_TRUE(emitted("app:navigate"));

  backend_->request_close("main");
  EXPECT_TRUE(emitted("main:hidden"));
  EXPECT_FALSE(backend_->window_state("main")->visible);
}

TEST_F(SetupTest, EndsWithTheErrorOfTheItemThatCannotBeMade) {
  struct FailureCase {
    const char* name;
    std::function<void(shell::HeadlessBackend&)> arrange;
    bool tray_made;
    bool popup_made;
    bool picker_made;
  };
  const FailureCase cases[] = {
      {"status-bar item", [](auto& b) { b.fail_tray_creation("the platform refused it"); }, false, false, false},
      {"popup", [](auto& b) { b.fail_window_creation("popup", "the platform refused it"); }, true, false, false},
      {"picker", [](auto& b) { b.fail_window_creation("picker", "the platform refused it"); }, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<shell::HeadlessBackend>();
    c.arrange(*backend);
    auto done = setup(assembled(backend));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "the platform refused it");
    EXPECT_EQ(backend->tray_state("main-tray").has_value(), c.tray_made);
    EXPECT_EQ(backend->window_state("popup").has_value(), c.popup_made);
    EXPECT_EQ(backend->window_state("picker").has_value(), c.picker_made);
    // Setup stopped before the start-visibility rule.
    EXPECT_FALSE(backend->window_state("main")->visible);
  }
}

}  // namespace
}  // namespace parlune
