/*
 * Tests the login item, which writes, reads and removes an autostart desktop entry under the XDG
 * configuration directory. The fixture points XDG_CONFIG_HOME at a temporary directory and puts
 * both that variable and HOME back afterwards, so each test sees only the entries it made. key()
 * reads the written entry back through GKeyFile. The tests cover enabling and disabling, the
 * escaping of Exec so that the exact command line comes back, what is_enabled answers for each
 * kind of file found at the path, the fallback to HOME, and a failed write.
 */
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "fixtures/gtk_test_support.hpp"

namespace parlune::shell::gtk::testing {
namespace {

// Reads the /proc/self/exe link, which gives the absolute path of the running test binary: the
// path the entry's Exec must start.
std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Points the XDG configuration at a temporary directory for one test.
class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME is saved as well because a test below changes and unsets it, and later tests must not
    // inherit that.
    saved_config_ = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;
    saved_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
  }
  void TearDown() override {
    restore("XDG_CONFIG_HOME", saved_config_);
    restore("HOME", saved_home_);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  // Must match where the item writes once XDG_CONFIG_HOME is dir/config, that is
  // <config>/autostart/parlune.desktop.
  std::filesystem::path entry() const { return dir_.path() / "config" / "autostart" / "parlune.desktop"; }

  // The entry's key, read back as the session would.
  std::string key(const std::string& name) const {
    // Returns an empty string both when the file does not load and when the key is absent, so a
    // missing key reads as "".
    GKeyFile* file = g_key_file_new();
    std::string value;
    if (g_key_file_load_from_file(file, entry().c_str(), G_KEY_FILE_NONE, nullptr)) {
      gchar* text = g_key_file_get_string(file, "Desktop Entry", name.c_str(), nullptr);
      if (text != nullptr) value = text;
      g_free(text);
    }
    g_key_file_free(file);
    return value;
  }

  TempDir dir_;
  std::optional<std::string> saved_config_, saved_home_;
};

TEST_F(LoginItemTest, EnableWritesAnEntryThatDisableRemoves) {
  auto item = make_login_item({"Parlune", {}});
  ASSERT_TRUE(item);
  EXPECT_EQ((*item)->is_enabled().value_or(true), false);
  ASSERT_TRUE((*item)->enable());
  EXPECT_TRUE(std::filesystem::exists(entry()));
  EXPECT_EQ((*item)->is_enabled().value_or(false), true);
  EXPECT_EQ(key("Type"), "Application");
  EXPECT_EQ(key("Name"), "Parlune");

  ASSERT_TRUE((*item)->enable()) << "enabling twice rewrites the entry";
  ASSERT_TRUE((*item)->disable());
  EXPECT_FALSE(std::filesystem::exists(entry()));
  EXPECT_EQ((*item)->is_enabled().value_or(true), false);
  // Disabling with no entry present succeeds and changes nothing.
  EXPECT_TRUE((*item)->disable()) << "a missing entry is already disabled";
}

// Exec must give back the running executable and the arguments exactly, once the session has undone
// the string escapes, the field-code percent doubling and the quoting.
TEST_F(LoginItemTest, ExecQuotesTheExecutableAndArguments) {
  // Each argument needs a different layer of escaping: a space needs quoting, quote, dollar and
  // backtick are special inside double quotes, a backslash also needs key-file escaping, a percent
  // would be read as a field code, and the empty string must survive as its own argument.
  const std::vector<std::string> args = {"--plain", "two words", "quote\"and$dollar`tick", "back\\slash", "100%", ""};
  // A backslash in Name checks that key-file escaping is applied to Name too: it reads back as
  // written only if the item doubled it.
  auto item = make_login_item({"Par\\lune", args});
  ASSERT_TRUE(item);
  ASSERT_TRUE((*item)->enable());
  EXPECT_EQ(key("Name"), "Par\\lune");

  std::string exec = key("Exec");
  std::string expanded;
  // Undoes the field-code doubling the session applies: "100%%" becomes "100%"; a lone % is kept.
  for (std::size_t i = 0; i < exec.size(); ++i) {
    expanded += exec[i];
    if (exec[i] == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
  }
  gchar** argv = nullptr;
  // g_shell_parse_argv removes the shell-style quoting, so parsed holds the argv the session would
  // start.
  ASSERT_TRUE(g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) << exec;
  std::vector<std::string> parsed(argv, argv + g_strv_length(argv));
  g_strfreev(argv);
  std::vector<std::string> expected{self_path()};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(parsed, expected) << exec;
}

// Open at login is on only for an entry that the session would run and that starts this program.
// Whatever else stands at the entry's path is answered at once, without being read whole: the
// time each answer takes is printed.
TEST_F(LoginItemTest, IsOnOnlyForAnEntryThatStartsThisProgram) {
  auto item = make_login_item({"Parlune", {}});
  ASSERT_TRUE(item);
  const std::string self = self_path();
  const std::string head = "[Desktop Entry]\nType=Application\nName=P\n";
  enum class Kind { Text, Fifo, LinkToDevZero, Huge, Directory };
  struct Case {
    const char* name;
    Kind kind;
    std::string text;
    std::optional<bool> enabled;  // none: an error
  };
  // "100%%" in an Exec unescapes to a literal 100% argument. The huge file is a regular file whose
  // first lines name this program, yet it must read as off, not as an error.
  const Case cases[] = {
      {"this program", Kind::Text, head + "Exec=" + self + "\n", true},
      {"this program, quoted, with arguments", Kind::Text, head + "Exec=\"" + self + "\" --flag 100%%\n", true},
      {"this program, hidden", Kind::Text, head + "Exec=" + self + "\nHidden=true\n", false},
      {"this program, not hidden", Kind::Text, head + "Exec=" + self + "\nHidden=false\n", true},
      {"another command", Kind::Text, head + "Exec=/bin/sh -c 'echo " + self + "'\n", false},
      {"this program's name alone", Kind::Text, head + "Exec=parlune\n", false},
      {"no Exec", Kind::Text, head, false},
      {"an Exec that does not parse", Kind::Text, head + "Exec=\"" + self + "\n", false},
      {"garbage", Kind::Text, "this is not a desktop entry\n", false},
      {"a pipe without a writer", Kind::Fifo, "", std::nullopt},
      {"a link to /dev/zero", Kind::LinkToDevZero, "", std::nullopt},
      {"a directory", Kind::Directory, "", std::nullopt},
      {"a 300 MB file", Kind::Huge, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all clears whatever the last case left, whether a directory, a FIFO or a link; on the
    // link it removes the link itself, not /dev/zero.
    std::filesystem::remove_all(entry());
    std::filesystem::create_directories(entry().parent_path());
    switch (c.kind) {
      case Kind::Text: std::ofstream(entry()) << c.text; break;
      // With no writer, a plain open for reading on a FIFO blocks, so a reader that opened it
      // without care would hang this test.
      case Kind::Fifo: ASSERT_EQ(mkfifo(entry().c_str(), 0600), 0); break;
      // /dev/zero never ends, so reading it whole would never finish.
      case Kind::LinkToDevZero: std::filesystem::create_symlink("/dev/zero", entry()); break;
      case Kind::Directory: std::filesystem::create_directory(entry()); break;
      case Kind::Huge:
        std::ofstream(entry()) << head << "Exec=" << self << "\n";
        std::filesystem::resize_file(entry(), 300u << 20);  // sparse: no disk is filled
        break;
    }
    const auto start = std::chrono::steady_clock::now();
    auto enabled = (*item)->is_enabled();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    // The time is only printed, never asserted, so a slow answer shows in the log without failing
    // the test.
    std::printf("open at login, %s: answered in %lld us\n", c.name, static_cast<long long>(took.count()));
    if (c.enabled) {
      ASSERT_TRUE(enabled) << enabled.error().message;
      EXPECT_EQ(*enabled, *c.enabled);
    } else {
      ASSERT_FALSE(enabled);
      // The error cases share one message that names the entry's full path.
      EXPECT_EQ(enabled.error().message, "cannot read " + entry().string() + ": not a regular file");
    }
  }
  // Whatever stood there, enabling puts this program's own entry in its place.
  ASSERT_TRUE((*item)->enable());
  EXPECT_EQ((*item)->is_enabled().value_or(false), true);
}

TEST_F(LoginItemTest, FallsBackToHomeConfigAndFailsWithoutHome) {
  auto item = make_login_item({"Parlune", {}});
  ASSERT_TRUE(item);
  // A relative XDG_CONFIG_HOME is ignored, so the entry goes to $HOME/.config/autostart.
  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // only an absolute path counts
  setenv("HOME", dir_.path().c_str(), 1);
  ASSERT_TRUE((*item)->enable());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / ".config" / "autostart" / "parlune.desktop"));

  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  auto enabled = (*item)->enable();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message, "no home directory for the autostart entry");
  // Without either variable, is_enabled fails as well, rather than answering false.
  EXPECT_FALSE((*item)->is_enabled());
}

TEST_F(LoginItemTest, ReportsAnEntryThatCannotBeWritten) {
  // A file where the autostart directory should be.
  std::filesystem::create_directories(dir_.path() / "config");
  // A plain file at the autostart path stops the directory from being created, so enable must fail
  // with a message that names it.
  std::ofstream(dir_.path() / "config" / "autostart") << "in the way";
  auto item = make_login_item({"Parlune", {}});
  ASSERT_TRUE(item);
  auto enabled = (*item)->enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().message.find("autostart"), std::string::npos) << enabled.error().message;
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
