// The application-support directory and its settings and marker files.

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <vector>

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

// Three settings of XDG_CONFIG_HOME in turn: unset, the directory lies under the fixture's home;
// absolute, the directory is that root with the fixed application name appended; relative, the
// value is ignored.
TEST(AppSupportDir, FollowsXdgConfigHomeWhenAbsoluteElseHome) {
  TempHome home;
  EXPECT_EQ(app_support_dir(), home.app_dir());
  ::setenv("XDG_CONFIG_HOME", (home.root() / "xdg").c_str(), 1);
  EXPECT_EQ(app_support_dir(), home.root() / "xdg" / "com.brellwick.parlune");
  ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
  // A relative value such as "relative/path" gives the home-based directory again, not a path
  // resolved against the working directory.
  EXPECT_EQ(app_support_dir(), home.app_dir());
}

// With HOME unset there is no directory at all, and each call reports that in its own way. Paths
// come back as nullopt and a marker reads as absent. A read succeeds with no value. Setting writes
// and removals return the error "no app config dir". Marker calls return nothing and may only log.
TEST(AppSupportDir, NoneWithoutAHomeDirectory) {
  TempHome home;
  ::unsetenv("HOME");
  EXPECT_EQ(config_file_path("tone"), std::nullopt);
  EXPECT_FALSE(marker_exists("signed-in"));
  // Not an error: value() succeeds and holds nullopt, the same answer a missing file gives.
  EXPECT_EQ(read_setting("tone", {"polite"}).value(), std::nullopt);
  // Writing and removing a setting fail with one fixed message rather than falling back to some
  // other location.
  EXPECT_EQ(write_setting("tone", "polite").error().message, "no app config dir");
  EXPECT_EQ(remove_setting("tone").error().message, "no app config dir");

  ::testing::internal::CaptureStderr();
  write_marker("onboarding-complete");
  remove_marker("signed-in");  // nothing to remove, nothing logged
  // The captured text must be exactly the write_marker line, so any output at all from
  // remove_marker would fail the comparison.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "onboarding: no app config dir; 'onboarding-complete' marker not persisted\n");
}

// One row: the raw file content and what read_setting must answer for it, nullopt when the content
// is refused.
struct SettingCase {
  const char* content;
  std::optional<std::string> value;
};

class ReadSetting : public ::testing::TestWithParam<SettingCase> {};

// Each row plants the file and reads it against the two allowed values. Whitespace at either end
// is trimmed, including the Unicode space in one row. Case changes, inner spaces, invalid UTF-8,
// an empty file and a second line all yield nullopt rather than an error.
TEST_P(ReadSetting, TrimsAndAcceptsOnlyExactValues) {
  TempHome home;
  put(home.app_dir() / "quick-shortcut", GetParam().content);
  // value() requires the read not to have failed, so a rejected content must show up as an empty
  // optional, never as an error; the content is streamed out to name the row.
  EXPECT_EQ(read_setting("quick-shortcut", {"rephrase", "explain"}).value(), GetParam().value) << GetParam().content;
}

// The two-line row shows that trimming acts only at the ends: a line break between two allowed
// values is not trimmed away, so the whole content matches neither.
INSTANTIATE_TEST_SUITE_P(Table, ReadSetting,
                         ::testing::Values(SettingCase{"explain", "explain"}, SettingCase{"explain\n", "explain"},
                                           SettingCase{"  rephrase \r\n", "rephrase"},
                                           SettingCase{"\t explain\xE2\x80\x83", "explain"},  // em space
                                           SettingCase{"Explain", std::nullopt}, SettingCase{"EXPLAIN", std::nullopt},
                                           SettingCase{"ex plain", std::nullopt}, SettingCase{"", std::nullopt},
                                           SettingCase{"explain\xFF", std::nullopt},  // not UTF-8
                                           SettingCase{"rephrase\nexplain", std::nullopt}));

// What a hostile or unlucky entry at a settings path reads as: never a hang, never more than the
// bound in memory, and a refusal reported as an error rather than taken for a missing file.
struct EntryCase {
  const char* name;
  // Builds the entry at the settings path before the read; it is given the full path of the "tone"
  // file, whose directory already exists.
  void (*make)(const fs::path& tone);
  std::optional<std::string> value;  // when the read succeeds
  // Null means the read must succeed; otherwise the whole message must be "cannot read <path>: "
  // followed by this text.
  const char* error;                 // the end of the error text, when it fails
};

class ReadSettingEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ReadSettingEntry, NeverBlocksAndReportsRefusals) {
  TempHome home;
  fs::create_directories(home.app_dir());
  const fs::path tone = home.app_dir() / "tone";
  GetParam().make(tone);
  auto read = read_setting("tone", {"polite"});
  // A non-null error selects the failure branch. The message is compared in full, so the path in
  // it is the settings path itself, even when a link at it leads elsewhere.
  if (GetParam().error) {
    ASSERT_FALSE(read) << GetParam().name;
    EXPECT_EQ(read.error().message, "cannot read " + tone.string() + ": " + GetParam().error) << GetParam().name;
  } else {
    // The error message is only streamed when the assertion fails, which is exactly when read
    // holds an error.
    ASSERT_TRUE(read) << GetParam().name << ": " << read.error().message;
    EXPECT_EQ(*read, GetParam().value) << GetParam().name;
  }
}

// Missing and dangling entries read as no value, and a link to a regular file is followed. Padding
// of kSettingReadLimit spaces after the 6-byte value takes the content past the bound and gives no
// value, not an error. A FIFO with no writer, a link to /dev/zero and a directory are refused as
// "not a regular file"; the test returning at all shows no blocking or endless read.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadSettingEntry,
    ::testing::Values(
        EntryCase{"missing", [](const fs::path&) {}, std::nullopt, nullptr},
        EntryCase{"dangling link", [](const fs::path& t) { fs::create_symlink(t.parent_path() / "gone", t); },
                  std::nullopt, nullptr},
        EntryCase{"link to a regular file",
                  [](const fs::path& t) {
                    put(t.parent_path() / "elsewhere", "polite\n");
                    fs::create_symlink(t.parent_path() / "elsewhere", t);
                  },
                  "polite", nullptr},
        EntryCase{"value padded past the bound",
                  [](const fs::path& t) { put(t, "polite" + std::string(kSettingReadLimit, ' ')); }, std::nullopt,
                  nullptr},
        EntryCase{"named pipe without a writer", [](const fs::path& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); },
                  std::nullopt, "not a regular file"},
        EntryCase{"link to an endless device", [](const fs::path& t) { fs::create_symlink("/dev/zero", t); },
                  std::nullopt, "not a regular file"},
        EntryCase{"directory", [](const fs::path& t) { fs::create_directory(t); }, std::nullopt,
                  "not a regular file"}));

// Cutting the soft descriptor limit to 3 makes opening the settings file fail with EMFILE. The
// read must then fail with the system's text rather than treat the file as absent.
TEST(ReadSetting, RunningOutOfDescriptorsIsAnErrorNotAMissingFile) {
  TempHome home;
  put(home.app_dir() / "quick-shortcut", "explain");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = 3;  // standard input, output and error only
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto read = read_setting("quick-shortcut", {"rephrase", "explain"});
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_FALSE(read);
  // Only the end of the message is pinned: the strerror text for EMFILE after the path.
  EXPECT_THAT(read.error().message, HasSubstr(": Too many open files"));
}

// Values go out with no trailing newline, and a shorter value replaces a longer one whole.
// Removing the whole .config tree shows that a write recreates every missing directory level.
TEST(WriteSetting, WritesTheValueWithoutALineEndAndRecreatesTheDirectory) {
  TempHome home;
  ASSERT_TRUE(write_setting("locale", "pt-BR"));
  EXPECT_EQ(contents(home.app_dir() / "locale"), "pt-BR");
  ASSERT_TRUE(write_setting("locale", "fr"));  // truncates the longer value
  EXPECT_EQ(contents(home.app_dir() / "locale"), "fr");

  // Removes the parent of the application directory as well, so the next write has to create both
  // levels again.
  fs::remove_all(home.root() / ".config");
  ASSERT_TRUE(write_setting("tone", "polite"));
  EXPECT_EQ(contents(home.app_dir() / "tone"), "polite");
}

// The names in the directory other than the given ones: a write leaves no temporary file behind.
std::vector<std::string> strays(const fs::path& dir, std::initializer_list<std::string_view> expected) {
  // Whole file names are compared, so any temporary beside the expected entries shows up whatever
  // its name; the order follows directory iteration.
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) found.push_back(name);
  }
  return found;
}

// Every write replaces the entry itself: what a link at the path points to is never touched.
struct ReplaceCase {
  const char* name;
  // Performs one write through the public calls. An ASSERT in the lambda ends only the lambda, but
  // its failure is still recorded against the test.
  void (*write)();
  const char* file;
  // Expected content after the write; the marker row expects an empty file.
  const char* written;
};

class WriteReplacesTheEntry : public ::testing::TestWithParam<ReplaceCase> {};

// The entry is a link to a notes file outside the application directory. After the write the notes
// must keep their text, the entry must be a regular file with the written content, and no other
// name may remain in the directory.
TEST_P(WriteReplacesTheEntry, LinksArePutAsideNotFollowed) {
  TempHome home;
  const fs::path notes = home.root() / "notes.txt";
  put(notes, "my notes");
  fs::create_directories(home.app_dir());
  const fs::path file = home.app_dir() / GetParam().file;
  fs::create_symlink(notes, file);

  GetParam().write();

  EXPECT_EQ(contents(notes), "my notes") << GetParam().name;
  // is_symlink inspects the entry itself while is_regular_file follows links, so together they
  // show the link was replaced rather than written through.
  EXPECT_FALSE(fs::is_symlink(file)) << GetParam().name;
  EXPECT_TRUE(fs::is_regular_file(file)) << GetParam().name;
  EXPECT_EQ(contents(file), GetParam().written) << GetParam().name;
  EXPECT_THAT(strays(home.app_dir(), {GetParam().file}), ::testing::IsEmpty()) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteReplacesTheEntry,
    ::testing::Values(ReplaceCase{"signed-in marker", [] { write_marker("signed-in"); }, "signed-in", ""},
                      ReplaceCase{"locale", [] { ASSERT_TRUE(write_setting("locale", "fr")); }, "locale", "fr"},
                      ReplaceCase{"tone", [] { ASSERT_TRUE(write_setting("tone", "polite")); }, "tone", "polite"},
                      ReplaceCase{"quick-shortcut", [] { ASSERT_TRUE(write_setting("quick-shortcut", "explain")); },
                                  "quick-shortcut", "explain"}));

// A FIFO with no reader sits at the path, and opening it for writing would block, so completing at
// all shows that the write replaced the entry instead of opening it.
TEST(WriteSetting, ReplacesAPipeWithoutBlocking) {
  TempHome home;
  fs::create_directories(home.app_dir());
  ASSERT_EQ(::mkfifo((home.app_dir() / "tone").c_str(), 0600), 0);
  ASSERT_TRUE(write_setting("tone", "polite"));
  EXPECT_EQ(contents(home.app_dir() / "tone"), "polite");
}

TEST(WriteSetting, AFailedWriteLeavesTheEarlierFileWhole) {
  TempHome home;
  ASSERT_TRUE(write_setting("tone", "firmer"));
  // A file-size limit of two bytes makes the write fail part-way, as a full disk would.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = 2;
  // SIGXFSZ would otherwise end the process when a write passes the limit; ignored, the write
  // fails with EFBIG, whose text is "File too large".
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto written = write_setting("tone", "friendlier");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "could not write " + (home.app_dir() / "tone").string() + ": File too large");
  // The earlier six-byte "firmer" survives whole, and the next check finds no leftover name beside
  // it.
  EXPECT_EQ(contents(home.app_dir() / "tone"), "firmer");
  EXPECT_THAT(strays(home.app_dir(), {"tone"}), ::testing::IsEmpty());
}

// A regular file where .config should be makes creating the directory fail. The message must be
// the system's text, not the no-home message; its exact wording is left open.
TEST(WriteSetting, FailsWithTheIoErrorText) {
  TempHome home;
  put(home.root() / ".config", "a file where the directory should be");
  auto written = write_setting("tone", "polite");
  ASSERT_FALSE(written);
  EXPECT_FALSE(written.error().message.empty());
  EXPECT_THAT(written.error().message, ::testing::Not(HasSubstr("no app config dir")));
}

// Removing an absent setting succeeds, and an existing file is removed. A non-empty directory at
// the path cannot be removed as a file, so that case is the failure.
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
  // Sets up entries in the application directory; exists is what marker_exists must answer.
  void (*make)(const fs::path& dir);
  bool exists;
};

class MarkerExists : public ::testing::TestWithParam<MarkerCase> {};

// Any entry that resolves counts, whatever it is: an empty file, a file with content, a directory
// or a link to a file. A dangling link counts as absent, since the link is followed.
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

// A marker file with content is truncated to empty and still counts as present. After .config is
// removed, the next marker write recreates the missing directories.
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

// Two failures, two log lines. A file in place of .config stops the directory being made; a
// directory at the marker path stops the file. Each line starts "onboarding: could not ..." with
// the path, and the system text after it is not pinned.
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

// Removing a present marker and then an absent one logs nothing. Only a non-empty directory at the
// path, which cannot be removed, produces a log line.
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

// With umask 022 the file comes out 0644 and the directory 0755. These are 0666 and 0777 with the
// umask's bits cleared, so the mask decides the modes.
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
