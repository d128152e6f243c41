// The quick chord's setting, its registration kept in step, and the record both commands answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/pipeline_fixture.hpp"
#include "rephrase/quick_shortcut.hpp"
#include "support/files.hpp"

namespace parlune {
namespace {

using ::testing::HasSubstr;

// Tests run against a fully built pipeline application, whose settings files live under the
// fixture's temporary home.
class QuickShortcut : public testing::PipelineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(t.app); }
  // Asks the fake system registry whether the quick chord's id is currently registered.
  bool chord_registered() {
    return backend().with_system([](auto& system) { return system.chords_registered.contains(kQuickChord.id()); });
  }
};

TEST_F(QuickShortcut, SettingTheModeRegistersTheChord) {
  struct Case {
    const char* args;
    const char* error;  // empty: success
    std::optional<std::string> file;
    const char* answer;
  };
  // Cases run in order against one settings file. Leading and trailing white space is trimmed, so
  // "  explain\n" saves "explain". Modes are matched exactly, so "Explain" and "" are rejected and
  // the file keeps the earlier "rephrase". A null or missing mode removes the file and unregisters
  // the chord. The keys are reported either way.
  const Case cases[] = {
      {R"({"mode":"  explain\n"})", "", "explain", R"({"mode":"explain","registered":true,"keys":["Ctrl","Shift","R"]})"},
      {R"({"mode":"rephrase"})", "", "rephrase", R"({"mode":"rephrase","registered":true,"keys":["Ctrl","Shift","R"]})"},
      {R"({"mode":"Explain"})", "unknown mode: Explain", "rephrase", ""},
      {R"({"mode":""})", "unknown mode: ", "rephrase", ""},
      {R"({"mode":null})", "", std::nullopt, R"({"mode":null,"registered":false,"keys":["Ctrl","Shift","R"]})"},
      {R"({})", "", std::nullopt, R"({"mode":null,"registered":false,"keys":["Ctrl","Shift","R"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto answer = backend().call("main", "set_quick_shortcut", c.args);
    // An empty error text marks a case that must succeed.
    if (*c.error) {
      EXPECT_EQ(answer.error, c.error);
    } else {
      ASSERT_TRUE(answer.ok) << answer.error;
      // The page's parsed value loses the key order; the record's own text keeps it.
      EXPECT_EQ(answer.value, shell::Json::parse(c.answer));
      EXPECT_EQ(quick_shortcut_info(app()), c.answer);
      // The chord is registered exactly when a mode file exists.
      EXPECT_EQ(chord_registered(), c.file.has_value());
    }
    // This is checked after failures too, so a rejected mode must leave the saved file as it was.
    EXPECT_EQ(read_setting_text("quick-shortcut").value(), c.file);
  }
}

// When another program holds the chord, the failure goes only to standard error. The mode is still
// saved, registered is reported as false, and get_quick_shortcut reports the same record.
TEST_F(QuickShortcut, AChordHeldElsewhereIsReportedButTheModeIsSaved) {
  backend().with_system([](auto& system) { system.chords_held_elsewhere.insert(kQuickChord.id()); });
  ::testing::internal::CaptureStderr();
  auto answer = backend().call("main", "set_quick_shortcut", R"({"mode":"rephrase"})");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("quick shortcut registration failed: "));
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value["mode"], "rephrase");
  EXPECT_EQ(answer.value["registered"], false);
  EXPECT_EQ(backend().call("main", "get_quick_shortcut").value, answer.value);
}

// sync_quick_shortcut reads the file again. An unknown mode such as "EXPLAIN" is read as no mode
// and unregisters the chord.
TEST_F(QuickShortcut, TheSyncFollowsTheFile) {
  ASSERT_TRUE(write_setting("quick-shortcut", "explain"));
  ASSERT_TRUE(sync_quick_shortcut(app()));
  EXPECT_TRUE(chord_registered());
  ASSERT_TRUE(write_setting("quick-shortcut", "EXPLAIN"));  // edited by hand: no mode
  ASSERT_TRUE(sync_quick_shortcut(app()));
  EXPECT_FALSE(chord_registered());
  EXPECT_FALSE(quick_registered_state(app()).registered);
}

TEST_F(QuickShortcut, AnUnreadableSavedModeIsAnErrorAndKeepsTheRegistration) {
  ASSERT_TRUE(backend().call("main", "set_quick_shortcut", R"({"mode":"explain"})").ok);
  std::filesystem::remove(home.app_dir() / "quick-shortcut");
  // A link to /dev/zero makes the file exist but not be a regular file. Both the command and the
  // sync must fail with the same message.
  std::filesystem::create_symlink("/dev/zero", home.app_dir() / "quick-shortcut");
  const std::string error = "cannot read " + (home.app_dir() / "quick-shortcut").string() + ": not a regular file";
  EXPECT_EQ(backend().call("main", "get_quick_shortcut").error, error);
  auto synced = sync_quick_shortcut(app());
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().message, error);
  // A failed read must not undo the registration made before it.
  EXPECT_TRUE(chord_registered());
}

// With HOME unset there is no config directory. Setting a mode then fails, and getting one reports
// a null mode rather than an error.
TEST(QuickShortcutNoHome, FailsWithoutAConfigDirectory) {
  testing::TempHome home;
  ::unsetenv("HOME");
  testing::TestApp t;
  auto answer = t.backend->call("main", "set_quick_shortcut", R"({"mode":"rephrase"})");
  EXPECT_EQ(answer.error, "no app config dir");
  EXPECT_TRUE(t.backend->call("main", "get_quick_shortcut").value["mode"].is_null());
}

}  // namespace
}  // namespace parlune
