// The application-support directory and its settings and marker files.

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/temp_home.hpp"
#include "support/files.hpp"

namespace parlune {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempHome;

void put(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AppSupportDir, FollowsXdgConfigHomeWhenAbsoluteElseHome) {
  TempHome home;
  EXPECT_EQ(app_support_dir(), home.app_dir());
  ::setenv("XDG_CONFIG_HOME", (home.root() / "xdg").c_str(), 1);
  EXPECT_EQ(app_support_dir(), home.root() / "xdg" / "com.brellwick.parlune");
  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
  EXPECT_EQ(app_support_dir(), home.app_dir());
}

TEST(AppSupportDir, NoneWithoutAHomeDirectory) {
  TempHome home;
  ::unsetenv("HOME");
  EXPECT_EQ(config_file_path("tone"), std::nullopt);
  EXPECT_FALSE(marker_exists("signed-in"));
  EXPECT_EQ(read_setting("tone", {"polite"}), std::nullopt);
  EXPECT_EQ(write_setting("tone", "polite").error().message, "no app config dir");
  EXPECT_EQ(remove_setting("tone").error().message, "no app config dir");

  ::testing::internal::CaptureStderr();
  write_marker("onboarding-complete");
  remove_marker("signed-in");  // nothing to remove, nothing logged
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "onboarding: no app config dir; 'onboarding-complete' marker not persisted\n");
}

struct SettingCase {
  const char* content;
  std::optional<std::string> value;
};

class ReadSetting : public ::testing::TestWithParam<SettingCase> {};

TEST_P(ReadSetting, TrimsAndAcceptsOnlyExactValues) {
  TempHome home;
  put(home.app_dir() / "quick-shortcut", GetParam().content);
  EXPECT_EQ(read_setting("quick-shortcut", {"rephrase", "explain"}), GetParam().value) << GetParam().content;
}

INSTANTIATE_TEST_SUITE_P(Table, ReadSetting,
                         ::testing::Values(SettingCase{"explain", "explain"}, SettingCase{"explain\n", "explain"},
                                           SettingCase{"  rephrase \r\n", "rephrase"},
                                           SettingCase{"\t explain\xE2\x80\x83", "explain"},  // em space
                                           SettingCase{"Explain", std::nullopt}, SettingCase{"EXPLAIN", std::nullopt},
                                           SettingCase{"ex plain", std::nullopt}, SettingCase{"", std::nullopt},
                                           SettingCase{"explain\xFF", std::nullopt},  // not UTF-8
                                           SettingCase{"rephrase\nexplain", std::nullopt}));

TEST(ReadSetting, MissingOrUnreadableFileHasNoValue) {
  TempHome home;
  EXPECT_EQ(read_setting("tone", {"polite"}), std::nullopt);
  fs::create_directories(home.app_dir() / "tone");  // a directory cannot be read as text
  EXPECT_EQ(read_setting("tone", {"polite"}), std::nullopt);
}

TEST(WriteSetting, WritesTheValueWithoutALineEndAndRecreatesTheDirectory) {
  TempHome home;
  ASSERT_TRUE(write_setting("locale", "pt-BR"));
  EXPECT_EQ(contents(home.app_dir() / "locale"), "pt-BR");
  ASSERT_TRUE(write_setting("locale", "fr"));  // truncates the longer value
  EXPECT_EQ(contents(home.app_dir() / "locale"), "fr");

  fs::remove_all(home.root() / ".config");
  ASSERT_TRUE(write_setting("tone", "polite"));
  EXPECT_EQ(contents(home.app_dir() / "tone"), "polite");
}

TEST(WriteSetting, FailsWithTheIoErrorText) {
  TempHome home;
  put(home.root() / ".config", "a file where the directory should be");
  auto written = write_setting("tone", "polite");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().message.empty());
  EXPECT_THAT(written.error().message, ::testing::Not(HasSubstr("no app config dir")));
}

TEST(RemoveSetting, MissingFileIsSuccessAndOtherErrorsFail) {
  TempHome home;
  EXPECT_TRUE(remove_setting("tone"));
  put(home.app_dir() / "tone", "polite");
  EXPECT_TRUE(remove_setting("tone"));
  EXPECT_FALSE(fs::exists(home.app_dir() / "tone"));
  fs::create_directories(home.app_dir() / "tone" / "inside");
  EXPECT_FALSE(remove_setting("tone"));
}

struct MarkerCase {
  const char* name;
  void (*make)(const fs::path& dir);
  bool exists;
};

class MarkerExists : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerExists, FollowsLinksWhateverTheFileIs) {
  TempHome home;
  fs::create_directories(home.app_dir());
  GetParam().make(home.app_dir());
  EXPECT_EQ(marker_exists("signed-in"), GetParam().exists) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MarkerExists,
    ::testing::Values(
        MarkerCase{"absent", [](const fs::path&) {}, false},
        MarkerCase{"empty file", [](const fs::path& d) { put(d / "signed-in", ""); }, true},
        MarkerCase{"file with content", [](const fs::path& d) { put(d / "signed-in", "x"); }, true},
        MarkerCase{"directory", [](const fs::path& d) { fs::create_directory(d / "signed-in"); }, true},
        MarkerCase{"link to a file",
                   [](const fs::path& d) {
                     put(d / "target", "");
                     fs::create_symlink(d / "target", d / "signed-in");
                   },
                   true},
        MarkerCase{"dangling link", [](const fs::path& d) { fs::create_symlink(d / "gone", d / "signed-in"); },
                   false}));

TEST(WriteMarker, EmptiesAnExistingFileAndCreatesAncestors) {
  TempHome home;
  put(home.app_dir() / "signed-in", "leftover");
  write_marker("signed-in");
  EXPECT_EQ(contents(home.app_dir() / "signed-in"), "");
  EXPECT_TRUE(marker_exists("signed-in"));

  fs::remove_all(home.root() / ".config");
  write_marker("onboarding-complete");
  EXPECT_TRUE(fs::is_regular_file(home.app_dir() / "onboarding-complete"));
}

TEST(WriteMarker, LogsWhenTheDirectoryOrFileCannotBeMade) {
  TempHome home;
  put(home.root() / ".config", "not a directory");
  ::testing::internal::CaptureStderr();
  write_marker("signed-in");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::StartsWith("onboarding: could not create " + home.app_dir().string() + ": "));
  EXPECT_FALSE(fs::exists(home.app_dir() / "signed-in"));

  fs::remove(home.root() / ".config");
  fs::create_directories(home.app_dir() / "signed-in");
  ::testing::internal::CaptureStderr();
  write_marker("signed-in");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::StartsWith("onboarding: could not write " + (home.app_dir() / "signed-in").string() + ": "));
}

TEST(RemoveMarker, RemovesAndLogsOnlyRealFailures) {
  TempHome home;
  write_marker("signed-in");
  ::testing::internal::CaptureStderr();
  remove_marker("signed-in");
  remove_marker("signed-in");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(marker_exists("signed-in"));

  fs::create_directories(home.app_dir() / "signed-in" / "inside");
  ::testing::internal::CaptureStderr();
  remove_marker("signed-in");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::StartsWith("onboarding: could not remove " + (home.app_dir() / "signed-in").string() + ": "));
}

TEST(WrittenFiles, RespectTheUmask) {
  TempHome home;
  mode_t previous = ::umask(022);
  ASSERT_TRUE(write_setting("tone", "polite"));
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat((home.app_dir() / "tone").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(home.app_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace parlune
