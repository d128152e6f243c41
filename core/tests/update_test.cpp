// Updates against a local HTTPS update server (the tests' certificate authority, a key made by the
// `minisign` tool): the hourly check and what a find changes, the two commands, the menu's update
// item, and every package the updater must refuse, with the program's file and its directory
// checked byte for byte afterwards.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/tray.hpp"
#include "app/update.hpp"
#include "app/updater.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/minisign_tool.hpp"
#include "fixtures/temp_home.hpp"
#include "fixtures/test_app.hpp"
#include "fixtures/test_server.hpp"
#include "parlune/shell/headless.hpp"
#include "support/build_settings.hpp"
#include "support/http.hpp"

namespace parlune {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKey;
using testing::ScriptedAnswer;
using testing::TestServer;
using ::testing::HasSubstr;

const std::string kOldProgram = "#!/bin/sh\necho the program as installed\n";
const std::string kNewProgram = "#!/bin/sh\necho the new program\n" + std::string(5000, '#') + "\n";

// What the update host answers; a test changes it between requests.
struct HostScript {
  std::uint16_t manifest_status = 200;
  std::string manifest;
  bool stall_manifest = false;  // announce more than is sent, then send nothing
  std::uint16_t package_status = 200;
  std::string package;
  bool cut_package = false;
  ScriptedAnswer::Framing package_framing = ScriptedAnswer::Framing::content_length;
  std::function<void(std::size_t)> before_package_piece;
};

class UpdateHost {
 public:
  UpdateHost()
      : certificate_(testing::make_self_signed_certificate("IP:127.0.0.1")),
        server_([this](const testing::ReceivedRequest& request) { return answer(request); }, certificate_) {
#ifdef PARLUNE_TEST_BUILD
    http::trust_extra_ca_for_tests(certificate_.certificate_pem);
#endif
  }

  std::string manifest_url() const { return server_.base_url() + "/releases/linux/latest.json"; }
  std::string package_url() const { return server_.base_url() + "/parlune"; }

  void change(const std::function<void(HostScript&)>& edit) {
    std::lock_guard lock(mutex_);
    edit(script_);
  }
  std::size_t requests_for(std::string_view target) const {
    auto all = server_.requests();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](auto& r) { return r.target == target; }));
  }
  std::vector<testing::ReceivedRequest> requests() const { return server_.requests(); }

 private:
  ScriptedAnswer answer(const testing::ReceivedRequest& request) {
    std::lock_guard lock(mutex_);
    ScriptedAnswer answer;
    answer.framing = ScriptedAnswer::Framing::content_length;
    if (request.target == "/releases/linux/latest.json") {
      answer.status = script_.manifest_status;
      answer.pieces = {script_.manifest};
      answer.cut_short = answer.stall = script_.stall_manifest;
    } else if (request.target == "/parlune") {
      answer.status = script_.package_status;
      const auto& bytes = script_.package;
      answer.pieces = {bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2)};
      answer.cut_short = script_.cut_package;
      answer.framing = script_.package_framing;
      answer.before_piece = script_.before_package_piece;
    } else {
      answer.status = 404;
    }
    return answer;
  }

  testing::TestCertificate certificate_;
  mutable std::mutex mutex_;
  HostScript script_;
  TestServer server_;
};

std::string manifest_json(const std::string& version, const std::string& url, const std::string& signature,
                          std::optional<std::string> notes = "Faster start.") {
  nlohmann::json manifest{{"version", version},
                          {"pub_date", "2026-12-01T00:00:00Z"},
                          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
  if (notes) manifest["notes"] = *notes;
  return manifest.dump();
}

// The application with its status-bar item, its program file in a directory of its own, and an
// update host that offers 0.5.0, correctly signed.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!build::test_build()) GTEST_SKIP() << "needs a build with -DPARLUNE_TEST_BUILD=ON";
    for (const char* name : testing::kLanguageVariables) home_.env().set(name, std::nullopt);
    install_dir_ = home_.root() / "bin";
    fs::create_directories(install_dir_);
    reset_installation();
    backend_->with_system([&](auto& s) { s.executable = program().string(); });
    auto context = generate_context(testing::no_pages());
    context.updater.endpoints = {host_.manifest_url()};
    context.updater.public_key = key_.public_file_base64();
    auto built = testing::assemble_app(backend_, std::move(context));
    ASSERT_TRUE(built) << built.error().message;
    app_.emplace(*built);
    auto icon = shell::Image::from_png(tray_icon_png());
    ASSERT_TRUE(icon);
    shell::TrayOptions options;
    options.id = std::string(kTrayId);
    options.icon = *icon;
    ASSERT_TRUE(app_->create_tray(std::move(options)));
    app_->on_menu_event(on_tray_menu_event);
    offer(kNewProgram, key_.sign(kNewProgram));
  }
  void TearDown() override {
    loop_.abort();
    backend_->pump();
  }

  fs::path program() const { return install_dir_ / "parlune"; }
  void reset_installation() {
    fs::remove_all(install_dir_);
    fs::create_directories(install_dir_);
    testing::write_whole_file(program(), kOldProgram);
    fs::permissions(program(), fs::perms(0755));
    testing::write_whole_file(install_dir_ / "README", "beside the program\n");
  }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(install_dir_)) names.insert(entry.path().filename().string());
    return names;
  }
  // The host offers `package` as 0.5.0 with `signature`.
  void offer(const std::string& package, const std::string& signature, const std::string& version = "0.5.0",
             std::optional<std::string> notes = "Faster start.") {
    host_.change([&](HostScript& s) {
      s = HostScript{};
      s.manifest = manifest_json(version, host_.package_url(), signature, notes);
      s.package = package;
    });
  }

  shell::PageAnswer call(std::string_view command) { return backend_->call("main", command); }
  void pump_until(const std::function<bool()>& done) {
    ASSERT_TRUE(testing::eventually(done, [&] { backend_->pump(); }));
  }
  void start_loop(rt::Duration interval) { loop_ = rt::spawn(update_check_loop(*app_, interval)); }

  std::vector<shell::EmitRecord> update_events() const {
    std::vector<shell::EmitRecord> found;
    for (auto& record : backend_->emitted())
      if (record.event == "update:available") found.push_back(record);
    return found;
  }
  int main_shown() const { return backend_->window_state("main")->show_calls; }
  std::vector<shell::Menu> menus() const { return backend_->tray_state(kTrayId)->menus; }
  std::vector<std::string> relaunched() const {
    return backend_->with_system([](auto& s) { return s.relaunched; });
  }

  testing::TempHome home_;
  MinisignKey key_;
  UpdateHost host_;
  fs::path install_dir_;
  std::shared_ptr<shell::HeadlessBackend> backend_ = std::make_shared<shell::HeadlessBackend>();
  std::optional<shell::App> app_;
  rt::TaskHandle loop_;
};

TEST_F(UpdateTest, WithoutAReleaseTheLoopOnlyChecksAndSleeps) {
  offer(kNewProgram, key_.sign(kNewProgram), "0.4.0");
  start_loop(std::chrono::milliseconds(20));
  pump_until([&] { return host_.requests_for("/releases/linux/latest.json") >= 3; });
  loop_.abort();
  EXPECT_TRUE(update_events().empty());
  EXPECT_EQ(main_shown(), 0);
  EXPECT_EQ(menus().size(), 1u);
  auto tray = backend_->tray_state(kTrayId);
  EXPECT_EQ(tray->options.tooltip, std::nullopt);
  EXPECT_EQ(app_->state<UpdateState>().version.get(), std::nullopt);
}

TEST_F(UpdateTest, AReleaseAtLaunchShowsTheWindowOnceAndIsAnnouncedAtEveryPass) {
  start_loop(std::chrono::milliseconds(50));
  pump_until([&] { return update_events().size() >= 2; });
  loop_.abort();

  for (const auto& event : update_events()) {
    EXPECT_EQ(event.target, "main");
    EXPECT_EQ(event.payload, R"({"version":"0.5.0","currentVersion":"0.4.0","notes":"Faster start."})");
  }
  EXPECT_EQ(main_shown(), 1);
  EXPECT_EQ(app_->state<UpdateState>().version.get(), "0.5.0");
  auto tray = backend_->tray_state(kTrayId);
  EXPECT_EQ(tray->options.tooltip, "Update available");
  auto update_icon = tray_update_icon_png();
  EXPECT_EQ(tray->options.icon.png, std::vector<std::uint8_t>(update_icon.begin(), update_icon.end()));
  EXPECT_TRUE(tray->options.icon_is_template);
  EXPECT_EQ(testing::describe_menu(tray->menus.back()),
            (std::vector<std::string>{"update|\u26A0 Update to v0.5.0|on", "---", "account|Account|on",
                                      "shortcuts|Shortcuts|on", "feedback|Send Feedback|on", "quit|Quit|on"}));
  // The check changed nothing on disk.
  EXPECT_EQ(testing::read_whole_file(program()), kOldProgram);
}

TEST_F(UpdateTest, TheTooltipFollowsTheInterfaceLocale) {
  const std::pair<const char*, const char*> cases[] = {{"fr_FR.UTF-8", "Mise à jour disponible"},
                                                       {"es_ES.UTF-8", "Actualización disponible"},
                                                       {"pt_PT.UTF-8", "Atualização disponível"},
                                                       {"de_DE.UTF-8", "Update available"}};
  for (const auto& [language, tooltip] : cases) {
    SCOPED_TRACE(language);
    home_.env().set("LANG", language);
    const auto before = update_events().size();
    loop_ = rt::spawn(update_check_loop(*app_, std::chrono::hours(1)));
    pump_until([&] { return update_events().size() > before; });
    loop_.abort();
    EXPECT_EQ(backend_->tray_state(kTrayId)->options.tooltip, tooltip);
  }
}

TEST_F(UpdateTest, AFailedFirstPassClearsTheFirstPassRule) {
  host_.change([](HostScript& s) { s.manifest_status = 500; });
  ::testing::internal::CaptureStderr();
  start_loop(std::chrono::milliseconds(50));
  pump_until([&] { return host_.requests_for("/releases/linux/latest.json") >= 1; });
  offer(kNewProgram, key_.sign(kNewProgram));
  pump_until([&] { return !update_events().empty(); });
  loop_.abort();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("update check failed: Manifest request failed with status: 500\n"));
  EXPECT_EQ(main_shown(), 0);
}

TEST_F(UpdateTest, CheckForUpdateAnswersTheReleaseAndChangesNothing) {
  struct Case {
    const char* name;
    std::string version;
    std::optional<std::string> notes;
    bool ok;
    std::string answer;  // JSON when ok, the error otherwise
  };
  const Case cases[] = {
      {"newer", "0.5.0", "Faster start.", true, R"({"version":"0.5.0","currentVersion":"0.4.0","notes":"Faster start."})"},
      {"no notes", "0.4.1-rc.1", std::nullopt, true, R"({"version":"0.4.1-rc.1","currentVersion":"0.4.0","notes":null})"},
      {"the same version", "0.4.0", "n", true, "null"},
      {"an older version", "0.3.9", "n", true, "null"},
      {"a pre-release of the running version", "0.4.0-rc.2", "n", true, "null"},
      {"a malformed version", "0.5", "n", false, "malformed version: \"0.5\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(kNewProgram, key_.sign(kNewProgram), c.version, c.notes);
    auto answer = call("check_for_update");
    ASSERT_EQ(answer.ok, c.ok) << answer.error;
    if (c.ok)
      EXPECT_EQ(answer.value.dump(), nlohmann::json::parse(c.answer).dump());
    else
      EXPECT_EQ(answer.error, c.answer);
  }
  EXPECT_TRUE(update_events().empty());
  EXPECT_EQ(menus().size(), 1u);
  EXPECT_EQ(app_->state<UpdateState>().version.get(), std::nullopt);
  EXPECT_EQ(backend_->tray_state(kTrayId)->options.tooltip, std::nullopt);
}

TEST_F(UpdateTest, WithoutAReleaseInstallAnswersNullAndRebuildsTheMenuTwice) {
  offer(kNewProgram, key_.sign(kNewProgram), "0.4.0");
  auto answer = call("install_update");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.value.is_null());
  backend_->pump();
  EXPECT_EQ(menus().size(), 3u);
  EXPECT_TRUE(relaunched().empty());
  EXPECT_EQ(host_.requests_for("/parlune"), 0u);
  EXPECT_FALSE(app_->state<UpdateState>().installing.load());
  EXPECT_EQ(testing::read_whole_file(program()), kOldProgram);
}

TEST_F(UpdateTest, ASignedPackageIsInstalledWithTheOldModeAndRelaunched) {
  app_->state<UpdateState>().version.set("0.5.0");
  auto answer = call("install_update");
  ASSERT_TRUE(answer.ok) << answer.error;
  backend_->pump();

  EXPECT_EQ(testing::read_whole_file(program()), kNewProgram);
  EXPECT_EQ(fs::status(program()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(listing(), (std::set<std::string>{"parlune", "README"}));
  EXPECT_EQ(relaunched(), (std::vector<std::string>{program().string()}));
  // While it ran, the menu showed the installation in progress; nothing restored the offer after.
  EXPECT_EQ(testing::describe_menu(menus().back()).front(), "update|Downloading update\u2026|off");
  EXPECT_TRUE(app_->state<UpdateState>().installing.load());

  for (const auto& request : host_.requests()) {
    EXPECT_EQ(request.method, "GET");
    ASSERT_TRUE(request.headers.contains("user-agent"));
    EXPECT_EQ(request.headers.find("user-agent")->second, "Parlune/0.4.0");
    if (request.target == "/parlune") {
      EXPECT_EQ(request.headers.find("accept")->second, "application/octet-stream");
    }
  }
}

TEST_F(UpdateTest, ARelaunchThatCannotStartIsReportedAndTheOfferComesBack) {
  app_->state<UpdateState>().version.set("0.5.0");
  backend_->with_system([](auto& s) { s.relaunch_error = "cannot run /x/parlune: Permission denied"; });
  auto answer = call("install_update");
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "cannot run /x/parlune: Permission denied");
  EXPECT_FALSE(app_->state<UpdateState>().installing.load());
  backend_->pump();
  EXPECT_EQ(testing::describe_menu(menus().back()).front(), "update|\u26A0 Update to v0.5.0|on");
}

TEST_F(UpdateTest, TheMenuItemInstallsOnADetachedTask) {
  app_->state<UpdateState>().version.set("0.5.0");
  backend_->click_menu_item("update");
  pump_until([&] { return !relaunched().empty(); });
  EXPECT_EQ(testing::read_whole_file(program()), kNewProgram);
}

TEST_F(UpdateTest, ASecondInstallWhileOneRunsAnswersAtOnce) {
  app_->state<UpdateState>().version.set("0.5.0");
  std::promise<void> release_download;
  auto released = release_download.get_future().share();
  host_.change([&](HostScript& s) { s.before_package_piece = [released](std::size_t) { released.wait(); }; });

  auto first = std::make_shared<std::optional<shell::Result<void>>>();
  rt::spawn([](App app, std::shared_ptr<std::optional<shell::Result<void>>> out) -> rt::Task<void> {
    *out = co_await install_available_update(app);
  }(*app_, first));
  pump_until([&] { return host_.requests_for("/parlune") == 1; });

  auto second = rt::block_on(install_available_update(*app_));
  EXPECT_TRUE(second);
  backend_->pump();
  EXPECT_EQ(testing::describe_menu(menus().back()).front(), "update|Downloading update\u2026|off");
  EXPECT_TRUE(relaunched().empty());

  release_download.set_value();
  pump_until([&] { return !relaunched().empty(); });
  EXPECT_EQ(relaunched().size(), 1u);
  EXPECT_EQ(host_.requests_for("/parlune"), 1u);
}

// Each refusal answers its error, leaves the program's bytes and its directory as they were, does
// not relaunch, and gives the menu its update offer back.
TEST_F(UpdateTest, EveryBadPackageIsRefusedAndChangesNothing) {
  MinisignKey other_key;
  std::string one_byte_changed = kNewProgram;
  one_byte_changed[100] ^= 0x20;
  struct Case {
    const char* name;
    std::function<void(HostScript&)> script;
    std::string error;  // a part of the error text
  };
  const std::string good_signature = key_.sign(kNewProgram);
  const Case cases[] = {
      {"a package changed by one byte", [&](HostScript& s) { s.package = one_byte_changed; },
       "update refused: signature: does not match the file"},
      {"a signature from another key",
       [&](HostScript& s) { s.manifest = manifest_json("0.5.0", host_.package_url(), other_key.sign(kNewProgram)); },
       "update refused: signature: made with another key"},
      {"a signature for another file",
       [&](HostScript& s) { s.manifest = manifest_json("0.5.0", host_.package_url(), key_.sign(kOldProgram)); },
       "update refused: signature: does not match the file"},
      {"a signature that is not one",
       [&](HostScript& s) { s.manifest = manifest_json("0.5.0", host_.package_url(), "not a signature"); },
       "update refused: signature: expected four lines"},
      {"a truncated download", [&](HostScript& s) { s.cut_package = true; }, "reading the answer"},
      {"a 404 for the package", [&](HostScript& s) { s.package_status = 404; },
       "Download request failed with status: 404"},
      {"a 404 for the manifest", [&](HostScript& s) { s.manifest_status = 404; },
       "Manifest request failed with status: 404"},
      {"a manifest that is not JSON", [&](HostScript& s) { s.manifest = "<html>maintenance</html>"; },
       "manifest: not JSON"},
      {"a package address that is not https",
       [&](HostScript& s) {
         s.manifest = manifest_json("0.5.0", "ftp://127.0.0.1/parlune", good_signature);
       },
       "unsupported URL scheme"},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_installation();
    offer(kNewProgram, good_signature);
    host_.change(c.script);
    app_->state<UpdateState>().version.set("0.5.0");

    auto answer = call("install_update");
    ASSERT_FALSE(answer.ok);
    EXPECT_THAT(answer.error, HasSubstr(c.error));
    EXPECT_EQ(testing::read_whole_file(program()), kOldProgram);
    EXPECT_EQ(fs::status(program()).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(listing(), (std::set<std::string>{"parlune", "README"}));
    EXPECT_TRUE(relaunched().empty());
    EXPECT_FALSE(app_->state<UpdateState>().installing.load());
    backend_->pump();
    EXPECT_EQ(testing::describe_menu(menus().back()).front(), "update|\u26A0 Update to v0.5.0|on");
  }
  (void)::testing::internal::GetCapturedStderr();
}

TEST_F(UpdateTest, AnOlderVersionIsNeverInstalled) {
  offer(kNewProgram, key_.sign(kNewProgram), "0.3.0");
  auto answer = call("install_update");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(host_.requests_for("/parlune"), 0u);
  EXPECT_EQ(testing::read_whole_file(program()), kOldProgram);
  EXPECT_TRUE(relaunched().empty());
}

TEST_F(UpdateTest, APackageLargerThanTheBoundIsRefusedWhetherAnnouncedOrNot) {
  for (auto framing : {ScriptedAnswer::Framing::content_length, ScriptedAnswer::Framing::chunked}) {
    SCOPED_TRACE(framing == ScriptedAnswer::Framing::chunked ? "chunked" : "announced");
    host_.change([&](HostScript& s) { s.package_framing = framing; });
    auto updater = Updater::build(*app_, UpdaterLimits{.max_package_bytes = kNewProgram.size() - 1});
    ASSERT_TRUE(updater) << updater.error().message;
    auto release = rt::block_on(updater->check());
    ASSERT_TRUE(release && *release);
    auto installed = rt::block_on(updater->download_and_install(**release));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, fmt::format("the package is larger than {} bytes", kNewProgram.size() - 1));
    EXPECT_EQ(testing::read_whole_file(program()), kOldProgram);
    EXPECT_EQ(listing(), (std::set<std::string>{"parlune", "README"}));
  }
}

TEST_F(UpdateTest, AManifestThatNeverEndsIsGivenUpAtTheTimeLimit) {
  host_.change([](HostScript& s) { s.stall_manifest = true; });
  auto updater = Updater::build(*app_, UpdaterLimits{.manifest_time = std::chrono::milliseconds(300)});
  ASSERT_TRUE(updater) << updater.error().message;
  auto release = rt::block_on(updater->check());
  ASSERT_FALSE(release);
  EXPECT_EQ(release.error().message, "the manifest request took longer than 0.3 s");
}

TEST_F(UpdateTest, AnUnwritableDirectoryIsRefusedWithAClearError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  fs::permissions(install_dir_, fs::perms(0555));
  auto answer = call("install_update");
  fs::permissions(install_dir_, fs::perms(0755));
  ASSERT_FALSE(answer.ok);
  EXPECT_THAT(answer.error, HasSubstr("cannot install the update: cannot write beside"));
  EXPECT_EQ(testing::read_whole_file(program()), kOldProgram);
  EXPECT_EQ(listing(), (std::set<std::string>{"parlune", "README"}));
}

}  // namespace
}  // namespace parlune
