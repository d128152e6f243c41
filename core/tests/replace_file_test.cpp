// Replacing a file: the new bytes with the old mode, and on failure the old file and its directory
// exactly as they were.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/minisign_tool.hpp"
#include "fixtures/temp_home.hpp"
#include "fixtures/unwritable_directory.hpp"
#include "support/replace_file.hpp"

namespace parlune {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The returned view points into the string, so the string must outlive the replace_file call.
std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  // Each test starts with a file named "parlune" that holds "old" and has mode 0750, alone in its
  // own bin directory.
  void SetUp() override {
    dir_ = home_.root() / "bin";
    fs::create_directories(dir_);
    testing::write_whole_file(target(), "old");
    fs::permissions(target(), fs::perms(0750));
  }
  fs::path target() const { return dir_ / "parlune"; }
  // Lists the file names in the directory, so a temporary file left behind by replace_file would
  // show up as an extra name.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  testing::TempHome home_;
  fs::path dir_;
};

// 100000 bytes replace the 3-byte file. The mode stays 0750 and no other file is left in the
// directory.
TEST_F(ReplaceFileTest, WritesTheNewBytesWithTheOldMode) {
  const std::string program(100000, 'p');
  auto replaced = replace_file(target().string(), bytes(program));
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(testing::read_whole_file(target()), program);
  EXPECT_EQ(fs::status(target()).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(listing(), std::set<std::string>{"parlune"});
}

TEST_F(ReplaceFileTest, AFailedWriteRemovesTheTemporaryFileAndKeepsTheOld) {
  // A file-size limit makes the write fail part way, after the temporary file exists.
  struct rlimit old {};
  // Lowering RLIMIT_FSIZE to 4096 bytes makes writing 10000 bytes fail part way. SIGXFSZ is
  // ignored so the write returns an error instead of ending the process.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto replaced = replace_file(target().string(), bytes(std::string(10000, 'n')));
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(replaced);
  EXPECT_THAT(replaced.error().message, HasSubstr("cannot write"));
  EXPECT_EQ(testing::read_whole_file(target()), "old");
  EXPECT_EQ(listing(), std::set<std::string>{"parlune"});
}

// A missing path fails to read, and a directory is refused as not a regular file. In both cases
// nothing new is left in the directory.
TEST_F(ReplaceFileTest, RefusesWhatIsNotAnInstalledFile) {
  fs::create_directories(dir_ / "a-directory");
  struct Case {
    fs::path target;
    const char* error;
  };
  const Case cases[] = {
      {dir_ / "missing", "cannot read"},
      {dir_ / "a-directory", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    auto replaced = replace_file(c.target.string(), bytes("new"));
    ASSERT_FALSE(replaced);
    EXPECT_THAT(replaced.error().message, HasSubstr(c.error));
    EXPECT_EQ(listing(), (std::set<std::string>{"a-directory", "parlune"}));
  }
}

TEST_F(ReplaceFileTest, AnUnwritableDirectoryLeavesEverythingAsItWas) {
  shell::Result<void> replaced, probed;
  {
    // The directory is unwritable only inside this scope. The results are checked after the scope
    // ends, once the directory is writable again.
    testing::UnwritableDirectory read_only(dir_);
    if (!read_only.ok()) GTEST_SKIP() << "this file system cannot make a directory unwritable for root";
    replaced = replace_file(target().string(), bytes("new"));
    probed = check_writable_beside(target().string());
  }
  // replace_file and check_writable_beside must fail the same way. The target keeps "old" and no
  // temporary file appears.
  for (const auto& failed : {replaced, probed}) {
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message, HasSubstr("cannot write beside"));
  }
  EXPECT_EQ(testing::read_whole_file(target()), "old");
  EXPECT_EQ(listing(), std::set<std::string>{"parlune"});
}

}  // namespace
}  // namespace parlune
