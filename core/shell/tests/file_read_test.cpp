// The bounded reader of small files that anyone may have put in the way: the settings files, the
// autostart entry and a test build's fixtures. Whatever stands at the path, it answers at once and
// reads no more than it was asked for; the time each answer takes is printed.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "parlune/shell/file_read.hpp"

namespace parlune::shell {
namespace {

namespace fs = std::filesystem;

class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("parlune-file-read-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(FileRead, AnswersAtOnceWhateverStandsAtThePath) {
  enum class Kind { Text, Missing, Fifo, LinkToDevZero, Directory, Huge };
  struct Case {
    const char* name;
    Kind kind;
    std::optional<std::string> content;  // none with `error` empty: a missing file
    std::string error;                   // the reason after "cannot read {path}: "
  };
  const Case cases[] = {
      {"a short file", Kind::Text, "short", ""},
      {"a file longer than asked", Kind::Text, "0123456789", ""},
      {"no file", Kind::Missing, std::nullopt, ""},
      {"a pipe without a writer", Kind::Fifo, std::nullopt, "not a regular file"},
      {"a link to /dev/zero", Kind::LinkToDevZero, std::nullopt, "not a regular file"},
      {"a directory", Kind::Directory, std::nullopt, "not a regular file"},
      {"a 5 GB file", Kind::Huge, std::string(8, '\0'), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "entry";
    fs::remove_all(file);
    switch (c.kind) {
      case Kind::Text: std::ofstream(file) << *c.content; break;
      case Kind::Missing: break;
      case Kind::Fifo: ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); break;
      case Kind::LinkToDevZero: fs::create_symlink("/dev/zero", file); break;
      case Kind::Directory: fs::create_directory(file); break;
      case Kind::Huge:
        std::ofstream(file).close();
        fs::resize_file(file, 5ull << 30);  // sparse: no disk is filled
        break;
    }
    const auto start = std::chrono::steady_clock::now();
    auto read = read_file_start(file, 8);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    std::printf("reading %s: answered in %lld us\n", c.name, static_cast<long long>(took.count()));
    if (!c.error.empty()) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "cannot read " + file.string() + ": " + c.error);
      continue;
    }
    ASSERT_TRUE(read) << read.error().message;
    const auto expected = c.content ? std::optional(c.content->substr(0, 8)) : std::nullopt;
    EXPECT_EQ(*read, expected);
  }
}

}  // namespace
}  // namespace parlune::shell
