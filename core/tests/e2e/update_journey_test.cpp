// Updates in the real application: a test build pointed at a local update host, running from its own
// copy, finds a release, shows it on the tray and installs it from the menu, or refuses a package that
// is not genuine and leaves the copy as it was.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "fixtures/minisign_tool.hpp"
#include "fixtures/test_server.hpp"
#include "journey.hpp"

namespace parlune::e2e {
namespace {

// A local update host: HTTPS on 127.0.0.1 with a certificate of its own, offering 0.5.0 with a
// package signed by a key made with the minisign tool, and the settings that point a test build at
// it.
class LocalUpdateHost {
 public:
  // Serves `served` as the package, with the signature of `signed_package` as scripts/release signs
  // it.
  LocalUpdateHost(std::string served, const std::string& signed_package)
      : served_(std::move(served)),
        signature_(key_.sign(signed_package, testing::MinisignKey::Form::Prehashed,
                             "parlune 0.5.0 linux-x86_64 2026-12-01T00:00:00Z")),
        certificate_(testing::make_self_signed_certificate("IP:127.0.0.1")),
        server_([this](const testing::ReceivedRequest& request) { return answer(request); }, certificate_) {
    testing::write_whole_file(certificate_file(), certificate_.certificate_pem);
  }

  std::map<std::string, std::string> env() const {
    return {{"PARLUNE_TEST_UPDATE_ENDPOINT", server_.base_url() + "/releases/linux/latest.json"},
            {"PARLUNE_TEST_UPDATE_PUBKEY", key_.public_file_base64()},
            {"PARLUNE_TEST_UPDATE_CERTIFICATE", certificate_file().string()}};
  }
  std::string base_url() const { return server_.base_url(); }

 private:
  std::filesystem::path certificate_file() const { return dir_.path() / "host.pem"; }
  testing::ScriptedAnswer answer(const testing::ReceivedRequest& request) {
    testing::ScriptedAnswer answer;
    answer.framing = testing::ScriptedAnswer::Framing::content_length;
    if (request.target == "/releases/linux/latest.json") {
      answer.pieces = {nlohmann::json{{"version", "0.5.0"},
                                      {"notes", "Faster start."},
                                      {"platforms", {{"linux-x86_64", {{"url", server_.base_url() + "/parlune-0.5.0"},
                                                                       {"signature", signature_}}}}}}
                           .dump()};
    } else if (request.target == "/parlune-0.5.0") {
      answer.pieces = {served_};
    } else {
      answer.status = 404;
    }
    return answer;
  }

  TempDir dir_;
  testing::MinisignKey key_;
  std::string served_;
  std::string signature_;
  testing::TestCertificate certificate_;
  testing::TestServer server_;
};

// Whether two files hold the same bytes, read a piece at a time: the program is some 100 MB.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  std::vector<char> one(1 << 20), other(1 << 20);
  while (first && second) {
    first.read(one.data(), std::streamsize(one.size()));
    second.read(other.data(), std::streamsize(other.size()));
    if (first.gcount() != second.gcount() || !std::equal(one.begin(), one.begin() + first.gcount(), other.begin()))
      return false;
  }
  return first.eof() && second.eof();
}

// A copy of the program in a directory of its own, for an update to replace.
struct InstalledCopy {
  InstalledCopy() {
    std::filesystem::copy_file(PARLUNE_APP_PATH, program);
    std::filesystem::permissions(program, std::filesystem::perms(0755));
  }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir;
  std::filesystem::path program = dir.path() / "parlune";
};

// Waits for the tray's offer of 0.5.0 and clicks it.
void click_update_offer(AppSession& session) {
  std::vector<tray_host::ShownEntry> menu;
  ASSERT_TRUE(wait_until([&] {
    menu = tray_host::shown_menu(session.watcher());
    return !menu.empty() && menu.front().text == "\u26A0 Update to v0.5.0";
  })) << ::testing::PrintToString(menu);
  EXPECT_TRUE(menu.front().enabled);
  tray_host::click(session.watcher(), menu.front().id);
}

// A test build pointed at the local update host, running from its own copy: the find at launch
// changes the tray's icon and tooltip and the menu, and the menu's update item installs the signed
// package over the copy and starts it with the same arguments. The package is a small script that
// writes down how it was started.
TEST(Updates, AFindShowsOnTheTrayAndTheMenuItemInstallsAndRelaunches) {
  InstalledCopy copy;
  const auto relaunched = copy.dir.path() / "relaunched";
  const std::string package = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$PARLUNE_E2E_RELAUNCHED\"\n";
  LocalUpdateHost host(package, package);
  ASSERT_TRUE(host.base_url().starts_with("https://")) << host.base_url();
  auto env = host.env();
  env.emplace("PARLUNE_E2E_RELAUNCHED", relaunched.string());
  auto started = AppSession::start(AppOptions{.programs = {.app = copy.program}, .onboarded = false, .env = env});
  ASSERT_TRUE(started) << started.error();
  auto& session = **started;

  ASSERT_TRUE(wait_until([&] {
    return session.watcher().item() && tray_host::item_property(session.watcher(), "Title") == "Update available";
  }, kStartLimit)) << session.logs();
  // The item shows the icon file the application wrote: the update icon's bytes.
  const std::string icon = tray_host::item_property(session.watcher(), "IconName");
  EXPECT_EQ(testing::read_whole_file(icon), testing::read_whole_file(PARLUNE_E2E_UPDATE_ICON)) << icon;
  ASSERT_TRUE(session.trace().wait_for("shown main", kind_of("shown", "main"), 0, kStartLimit)) << session.logs();
  take_screenshot("update-found");
  click_update_offer(session);

  // The script took the program's place: same process, same arguments, and it ends at once.
  EXPECT_EQ(session.app().wait_exit(milliseconds(20000)), 0) << session.logs();
  EXPECT_EQ(testing::read_whole_file(relaunched), copy.program.string() + "\n--mock-backend\n") << session.logs();
  EXPECT_EQ(testing::read_whole_file(copy.program), package);
  EXPECT_EQ(std::filesystem::status(copy.program).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  EXPECT_EQ(copy.listing(), (std::vector<std::string>{"parlune", "relaunched"}));
}

// A package that is not the one signed, installed from the tray: the tray's tooltip and item and
// the main page's banner say so, and the copy is left as it was.
TEST(Updates, ARefusedInstallFromTheTrayShowsOnTheTrayAndTheBanner) {
  InstalledCopy copy;
  LocalUpdateHost host("#!/bin/sh\necho tampered\n", "#!/bin/sh\necho the signed one\n");
  auto started = AppSession::start(AppOptions{.programs = {.app = copy.program}, .onboarded = false, .env = host.env()});
  ASSERT_TRUE(started) << started.error();
  auto& session = **started;
  ASSERT_TRUE(session.trace().wait_for("the offer on the banner", page_text_contains("main", "Version 0.5.0 is available."),
                                       0, kStartLimit))
      << session.logs();
  const std::size_t from = session.trace().mark();
  click_update_offer(session);

  ASSERT_TRUE(wait_until([&] {
    return tray_host::item_property(session.watcher(), "Title") == "Update refused: the download is not a genuine release";
  })) << session.logs();
  auto banner = session.trace().wait_for(
      "the reason on the banner", page_text_contains("main", "The download is not a genuine Parlune release"), from);
  ASSERT_TRUE(banner) << banner.error() << "\n" << last_page_text(session.trace(), "main");
  const std::string page = last_page_text(session.trace(), "main");
  EXPECT_NE(page.find("update refused: signature: does not match the file"), std::string::npos) << page;
  std::vector<tray_host::ShownEntry> menu;
  ASSERT_TRUE(wait_until([&] {
    menu = tray_host::shown_menu(session.watcher());
    return !menu.empty() && menu.front().text == "\u26A0 Try again: update to v0.5.0";
  })) << ::testing::PrintToString(menu);
  take_screenshot("update-refused");

  EXPECT_TRUE(same_bytes(copy.program, PARLUNE_APP_PATH));
  EXPECT_EQ(std::filesystem::status(copy.program).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0755));
  EXPECT_EQ(copy.listing(), (std::vector<std::string>{"parlune"}));
}

}  // namespace
}  // namespace parlune::e2e
