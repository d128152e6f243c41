/*
 * Tests the URL opener. Here a URL that matches none of the scope patterns is refused with an
 * error naming it. A URL that does match is passed to the desktop's default handler for its
 * scheme. That second path runs in a fixture process with private XDG directories, where a fake
 * handler script records the URL it receives.
 */
#include <fstream>
#include <sys/stat.h>

#include "fixtures/gtk_test_support.hpp"

namespace parlune::shell::gtk::testing {
namespace {

// Patterns end in *, so "https:" without "//" matches none of them, and neither does an empty URL.
const std::vector<std::string> kScope = {"mailto:*", "tel:*", "http://*", "https://*"};

TEST(Opener, RefusesUrlsOutsideItsScopeNamingThem) {
  auto opener = make_opener(kScope);
  ASSERT_TRUE(opener);
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "x-apple.systempreferences:com.apple",
                          "https:", "ftp://example.com/", ""}) {
    auto opened = (*opener)->open_url(url);
    ASSERT_FALSE(opened) << url;
    // The URL is echoed verbatim in the message, the empty one included.
    EXPECT_EQ(opened.error().message, fmt::format("the URL {} is not allowed by the opener's scope", url));
  }
}

// The URL reaches the desktop's default handler: a fake one, installed for https in a private set of
// XDG directories for a fixture process, records what it was given.
TEST(Opener, HandsUrlsInScopeToTheDefaultHandler) {
  TempDir dir;
  auto apps = dir.path() / "data" / "applications";
  std::filesystem::create_directories(apps);
  std::filesystem::create_directories(dir.path() / "config");
  auto handler = dir.path() / "handler.sh";
  auto record = dir.path() / "opened";
  std::ofstream(handler) << "#!/bin/sh\nprintf %s \"$1\" > " << record << ".part && mv " << record << ".part "
                         << record << "\n";
  chmod(handler.c_str(), 0755);
  // The %u field code is where the session puts the single URL, which the script receives as $1.
  std::ofstream(apps / "fake-browser.desktop") << "[Desktop Entry]\nType=Application\nName=Fake\nExec=" << handler.string()
                                               << " %u\nMimeType=x-scheme-handler/https;\n";
  std::ofstream(dir.path() / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n";

  // The ? and & would be taken by a shell, so getting this URL back whole shows it was passed as
  // one argument.
  const std::string url = "https://example.test/a?b=c&d";
  // XDG_DATA_DIRS and XDG_CONFIG_DIRS point to a directory that does not exist, so no handler
  // installed on the system can answer for https.
  FixtureProcess child("open-url", {{"PARLUNE_FIXTURE_URL", url},
                                    {"XDG_DATA_HOME", (dir.path() / "data").string()},
                                    {"XDG_DATA_DIRS", (dir.path() / "none").string()},
                                    {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                    {"XDG_CONFIG_DIRS", (dir.path() / "none").string()}});
  ASSERT_EQ(child.wait_exit(), 0);
  // The handler may still be running after the child exits, so the test polls for the record
  // instead of reading it at once.
  ASSERT_TRUE(iterate_until([&] { return std::filesystem::exists(record); }));
  std::ifstream in(record);
  std::string opened((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(opened, url);
}

}  // namespace
}  // namespace parlune::shell::gtk::testing
