// Updates against a local HTTPS update server (the tests' certificate authority, a key made by the
// `minisign` tool): the hourly check and what a find changes, the two commands, the menu's update
// item, and every package the updater must refuse, with the program's file and its directory
// checked byte for byte afterwards.

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/context.hpp"
#include "app/tray.hpp"
#include "app/update_offer.hpp"
#include "app/release_installer.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/minisign_tool.hpp"
#include "fixtures/temp_home.hpp"
#include "fixtures/test_app.hpp"
#include "fixtures/test_server.hpp"
#include "fixtures/unwritable_directory.hpp"
#include "parlune/shell/headless.hpp"
#include "rephrase/picker.hpp"
#include "rephrase/popup.hpp"
#include "support/build_settings.hpp"
#include "support/http.hpp"

namespace parlune {
namespace {

namespace fs = std::filesystem;
using testing::MinisignKey;
using testing::ScriptedAnswer;
using testing::TestServer;
using ::testing::HasSubstr;

// Every reset writes kOldProgram. kNewProgram is padded with 5000 '#' so the halves the host
// sends, half the package for the file-size limit, and one byte under its size for the package
// bound all fall inside the new program rather than at its edges.
const std::string kOldProgram = "#!/bin/sh\necho the program as installed\n";
const std::string kNewProgram = "#!/bin/sh\necho the new program\n" + std::string(5000, '#') + "\n";

// What the update host answers; a test changes it between requests.
struct HostScript {
  // These defaults answer every request with 200 and the whole body. offer() assigns a fresh
  // HostScript, so a stall, cut or hook from an earlier change never carries over.
  std::uint16_t manifest_status = 200;
  std::string manifest;
  bool stall_manifest = false;  // announce more than is sent, then send nothing
  std::uint16_t package_status = 200;
  std::string package;
  // When set, the package answer ends before all of it is sent, which gives the truncated-download
  // case.
  bool cut_package = false;
  // content_length announces the size up front; chunked does not, so a size bound can only be
  // found by counting what arrives.
  ScriptedAnswer::Framing package_framing = ScriptedAnswer::Framing::content_length;
  // Handed to the package answer as its before_piece hook. Tests make it wait on a shared future
  // to hold a download after the request has arrived.
  std::function<void(std::size_t)> before_package_piece;
};

// The manifest and the package are served over HTTPS with a self-signed certificate for 127.0.0.1.
// The server's callback reads the script while tests edit it, so both go through mutex_.
class UpdateHost {
 public:
  // The certificate is made before the server in the initializer list. Members are built in
  // declaration order, and certificate_ is declared ahead of server_, so the server always gets a
  // finished certificate.
  UpdateHost()
      : certificate_(testing::make_self_signed_certificate("IP:127.0.0.1")),
        server_([this](const testing::ReceivedRequest& request) { return answer(request); }, certificate_) {
#ifdef PARLUNE_TEST_BUILD
    // Only test builds can add this certificate to the HTTP client's trust. SetUp skips every test
    // in other builds.
    http::trust_extra_ca_for_tests(certificate_.certificate_pem);
#endif
  }

  std::string manifest_url() const { return server_.base_url() + "/releases/linux/latest.json"; }
  std::string package_url() const { return server_.base_url() + "/parlune"; }

  // The edit runs under the lock, so a request arriving mid-edit never sees a half-changed script.
  void change(const std::function<void(HostScript&)>& edit) {
    std::lock_guard lock(mutex_);
    edit(script_);
  }
  // Counts recorded requests whose target matches exactly, for example how many passes fetched the
  // manifest.
  std::size_t requests_for(std::string_view target) const {
    auto all = server_.requests();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](auto& r) { return r.target == target; }));
  }
  std::vector<testing::ReceivedRequest> requests() const { return server_.requests(); }

 private:
  // The reply is chosen by target: the manifest path, the package path, or 404 for anything else.
  // The default framing is set first so that only the package can be chunked.
  ScriptedAnswer answer(const testing::ReceivedRequest& request) {
    std::lock_guard lock(mutex_);
    ScriptedAnswer answer;
    answer.framing = ScriptedAnswer::Framing::content_length;
    if (request.target == "/releases/linux/latest.json") {
      answer.status = script_.manifest_status;
      answer.pieces = {script_.manifest};
      // The stall flag sets both cut_short and stall, so the announced length is never reached and
      // the client waits until its own time limit.
      answer.cut_short = answer.stall = script_.stall_manifest;
    } else if (request.target == "/parlune") {
      answer.status = script_.package_status;
      const auto& bytes = script_.package;
      // The package is split at size/2 into two pieces; an empty package gives two empty pieces.
      // The hook then has a point between the request and the full body at which to hold the
      // download.
      answer.pieces = {bytes.substr(0, bytes.size() / 2), bytes.substr(bytes.size() / 2)};
      answer.cut_short = script_.cut_package;
      answer.framing = script_.package_framing;
      answer.before_piece = script_.before_package_piece;
    } else {
      answer.status = 404;
    }
    return answer;
  }

  // Declared before server_ so it is constructed first, as the constructor requires.
  testing::TestCertificate certificate_;
  mutable std::mutex mutex_;
  HostScript script_;
  // Declared last, so it is destroyed first, before the script and mutex its callback uses.
  TestServer server_;
};

// The trusted comment that scripts/release signs: the release, its platform and the signing time.
std::string release_comment(const std::string& version) {
  // This is the four-field form parse_release_comment accepts. The version varies so that refusal
  // cases can sign a package as another release.
  return fmt::format("parlune {} linux-x86_64 2026-12-01T00:00:00Z", version);
}

// With notes as nullopt the key is left out entirely rather than written as null. Only a
// linux-x86_64 platform entry is written.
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
    // Trusting the test certificate exists only in test builds, so nothing here can reach the host
    // otherwise.
    if (!build::test_build()) GTEST_SKIP() << "needs a build with -DPARLUNE_TEST_BUILD=ON";
    // Clears the language variables so that only tests that set LANG choose the locale of tooltips
    // and menu labels.
    for (const char* name : testing::kLanguageVariables) home_.env().set(name, std::nullopt);
    install_dir_ = home_.root() / "bin";
    fs::create_directories(install_dir_);
    // Writes the old program with mode 0755 and a README beside it, the state that
    // expect_installation_intact compares against.
    reset_installation();
    // The headless backend reports program() as the running executable, so that file is the one
    // the installer replaces and relaunches.
    backend_->with_system([&](auto& s) { s.executable = program().string(); });
    auto context = generate_context(testing::no_pages());
    // The updater asks only the local host and verifies against key_'s public key.
    context.updater.endpoints = {host_.manifest_url()};
    context.updater.public_key = key_.public_file_base64();
    auto built = testing::assemble_app(backend_, std::move(context));
    ASSERT_TRUE(built) << built.error().message;
    // app_ is optional because the App can only be built here, after the backend and the context
    // exist.
    app_.emplace(*built);
    auto icon = shell::Image::from_png(tray_icon_png());
    ASSERT_TRUE(icon);
    shell::TrayOptions options;
    options.id = std::string(kTrayId);
    options.icon = *icon;
    ASSERT_TRUE(app_->create_tray(std::move(options)));
    app_->on_menu_event(on_tray_menu_event);
    // From here the tray follows the update state. At the end of SetUp the tray holds one menu,
    // which tests use as the baseline for menus().size().
    follow_locale_and_updates(*app_);
    // The default offer is 0.5.0, newer than the running 0.4.0 that payloads report as
    // currentVersion, and correctly signed by key_.
    offer(kNewProgram, signed_as(kNewProgram));
  }
  void TearDown() override {
    // Stops any check loop and pumps once so the aborted task is dealt with before the app and the
    // host go away.
    loop_.abort();
    backend_->pump();
  }

  fs::path program() const { return install_dir_ / "parlune"; }
  // remove_all followed by recreating the directory gives each refusal case an identical starting
  // directory, with no temporary file left from the previous case.
  void reset_installation() {
    fs::remove_all(install_dir_);
    fs::create_directories(install_dir_);
    testing::write_whole_file(program(), kOldProgram);
    // The installer is checked to keep this mode on the replaced file.
    fs::permissions(program(), fs::perms(0755));
    testing::write_whole_file(install_dir_ / "README", "beside the program\n");
  }
  // Lists names only, hidden entries included, so any leftover temporary file shows up in the
  // comparison.
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(install_dir_)) names.insert(entry.path().filename().string());
    return names;
  }
  // The host offers `package` as 0.5.0 with `signature`.
  void offer(const std::string& package, const std::string& signature, const std::string& version = "0.5.0",
             std::optional<std::string> notes = "Faster start.") {
    // The whole script is replaced, and the package URL always points back at this host.
    host_.change([&](HostScript& s) {
      s = HostScript{};
      s.manifest = manifest_json(version, host_.package_url(), signature, notes);
      s.package = package;
    });
  }

  shell::PageAnswer call(std::string_view command) { return backend_->call("main", command); }
  // Pumps the backend until done holds or eventually gives up. A timeout fails the test through
  // ASSERT_TRUE.
  void pump_until(const std::function<bool()>& done) {
    ASSERT_TRUE(testing::eventually(done, [&] { backend_->pump(); }));
  }
  // The check loop runs as a task; between passes it waits for interval.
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

  // `package` signed as the release `version`, as scripts/release signs it.
  std::string signed_as(const std::string& package, const std::string& version = "0.5.0") const {
    // Uses the prehashed form and the four-field trusted comment. Passing another version signs a
    // correct package as a different release.
    return key_.sign(package, MinisignKey::Form::Prehashed, release_comment(version));
  }
  std::vector<shell::EmitRecord> failure_events() const {
    std::vector<shell::EmitRecord> found;
    for (auto& record : backend_->emitted())
      if (record.event == "update:install-failed") found.push_back(record);
    return found;
  }
  std::optional<std::string> tooltip() const { return backend_->tray_state(kTrayId)->options.tooltip; }
  // describe_menu gives entries as "id|label|on" or "id|label|off". The update item is always
  // first when present; otherwise this answers "none".
  std::string update_item() const {
    auto items = testing::describe_menu(menus().back());
    return items.front().starts_with("update|") ? items.front() : "none";
  }
  // The program's file, its mode and its directory as reset_installation left them.
  void expect_installation_intact() const {
    // Compares the exact bytes, the permission bits masked to perms::all, the two names in the
    // directory, and the absence of any relaunch.
    EXPECT_EQ(testing::read_whole_file(program()), kOldProgram);
    EXPECT_EQ(fs::status(program()).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(listing(), (std::set<std::string>{"parlune", "README"}));
    EXPECT_TRUE(relaunched().empty());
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
  // 0.4.0 equals the running version, so no pass finds anything newer.
  offer(kNewProgram, signed_as(kNewProgram), "0.4.0");
  start_loop(std::chrono::milliseconds(20));
  // Three manifest requests mean the loop has slept between passes at least twice.
  pump_until([&] { return host_.requests_for("/releases/linux/latest.json") >= 3; });
  loop_.abort();
  EXPECT_TRUE(update_events().empty());
  EXPECT_EQ(main_shown(), 0);
  // One menu means the tray was never rebuilt after SetUp.
  EXPECT_EQ(menus().size(), 1u);
  auto tray = backend_->tray_state(kTrayId);
  EXPECT_EQ(tray->options.tooltip, std::nullopt);
  EXPECT_EQ(app_->state<UpdateState>().version.get(), std::nullopt);
}

TEST_F(UpdateTest, AReleaseAtLaunchShowsTheWindowOnceAndIsAnnouncedAtEveryPass) {
  // Every pass emits update:available, but the main window is shown only after the first pass. Two
  // events therefore take two passes, 50 ms apart.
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
  // The icon is switched to the update icon and marked symbolic.
  EXPECT_EQ(tray->options.icon.png, std::vector<std::uint8_t>(update_icon.begin(), update_icon.end()));
  EXPECT_TRUE(tray->options.icon_is_symbolic);
  // The update item comes first, then a separator, then the usual items unchanged.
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
  // For each locale a fresh loop runs, so its first pass rewrites the tooltip in that language.
  // German still gets the English text.
  for (const auto& [language, tooltip] : cases) {
    SCOPED_TRACE(language);
    home_.env().set("LANG", language);
    const auto before = update_events().size();
    // With a one-hour interval, only the first pass of this loop runs within the test.
    loop_ = rt::spawn(update_check_loop(*app_, std::chrono::hours(1)));
    pump_until([&] { return update_events().size() > before; });
    loop_.abort();
    EXPECT_EQ(backend_->tray_state(kTrayId)->options.tooltip, tooltip);
  }
}

TEST_F(UpdateTest, AFailedFirstPassClearsTheFirstPassRule) {
  // The first pass fails with 500; the error is logged and nothing is shown.
  host_.change([](HostScript& s) { s.manifest_status = 500; });
  ::testing::internal::CaptureStderr();
  start_loop(std::chrono::milliseconds(50));
  pump_until([&] { return host_.requests_for("/releases/linux/latest.json") >= 1; });
  // Once the failed request is seen, the host starts offering 0.5.0, and a later pass finds it.
  offer(kNewProgram, signed_as(kNewProgram));
  pump_until([&] { return !update_events().empty(); });
  loop_.abort();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("update check failed: Manifest request failed with status: 500\n"));
  // The window stays hidden because the release was not found on the first pass.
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
  // 0.4.1-rc.1 counts as newer than 0.4.0, while 0.4.0-rc.2 counts as older, since a pre-release
  // precedes its release. "0.5" has two parts and is refused as malformed rather than answered
  // null.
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
    offer(kNewProgram, signed_as(kNewProgram), c.version, c.notes);
    auto answer = call("check_for_update");
    ASSERT_EQ(answer.ok, c.ok) << answer.error;
    if (c.ok)
      EXPECT_EQ(answer.value.dump(), nlohmann::json::parse(c.answer).dump());
    else
      EXPECT_EQ(answer.error, c.answer);
  }
  // After all the cases the command has emitted nothing, rebuilt no menu, and set no state or
  // tooltip.
  EXPECT_TRUE(update_events().empty());
  EXPECT_EQ(menus().size(), 1u);
  EXPECT_EQ(app_->state<UpdateState>().version.get(), std::nullopt);
  EXPECT_EQ(backend_->tray_state(kTrayId)->options.tooltip, std::nullopt);
}

TEST_F(UpdateTest, WithoutAReleaseInstallAnswersNullAndRebuildsTheMenuTwice) {
  offer(kNewProgram, signed_as(kNewProgram), "0.4.0");
  // Nothing newer than 0.4.0 is offered, so install_update answers null without fetching the
  // package.
  auto answer = call("install_update");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.value.is_null());
  backend_->pump();
  // Three menus: the one from SetUp and two rebuilds, which the test name takes as the one for the
  // start of the install and the one for its end.
  EXPECT_EQ(menus().size(), 3u);
  EXPECT_TRUE(relaunched().empty());
  EXPECT_EQ(host_.requests_for("/parlune"), 0u);
  EXPECT_FALSE(app_->state<UpdateState>().installing.load());
  EXPECT_EQ(testing::read_whole_file(program()), kOldProgram);
}

TEST_F(UpdateTest, ASignedPackageIsInstalledWithTheOldModeAndRelaunched) {
  // Setting the state directly stands for a found offer without running the loop.
  app_->state<UpdateState>().version.set("0.5.0");
  auto answer = call("install_update");
  ASSERT_TRUE(answer.ok) << answer.error;
  backend_->pump();

  // The file is replaced in place: new bytes, the old 0755 mode, and no temporary file left beside
  // it.
  EXPECT_EQ(testing::read_whole_file(program()), kNewProgram);
  EXPECT_EQ(fs::status(program()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(listing(), (std::set<std::string>{"parlune", "README"}));
  EXPECT_EQ(relaunched(), (std::vector<std::string>{program().string()}));
  // While it ran, the menu showed the installation in progress; nothing restored the offer after.
  EXPECT_EQ(testing::describe_menu(menus().back()).front(), "update|Downloading update\u2026|off");
  // After a successful install the installing flag stays set and the menu keeps showing the
  // download.
  EXPECT_TRUE(app_->state<UpdateState>().installing.load());

  // Every request is a GET whose user agent names the running version; the package request also
  // asks for application/octet-stream.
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
  // The relaunch fails after the file has already been replaced. That is why the tooltip says the
  // update is installed and the reason is "restart".
  backend_->with_system([](auto& s) { s.relaunch_error = "cannot run /x/parlune: Permission denied"; });
  auto answer = call("install_update");
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "cannot run /x/parlune: Permission denied");
  // The flag is cleared before the answer, so a retry from the item can start.
  EXPECT_FALSE(app_->state<UpdateState>().installing.load());
  backend_->pump();
  EXPECT_EQ(update_item(), "update|\u26A0 Try again: update to v0.5.0|on");
  EXPECT_EQ(tooltip(), "Update installed: quit and start Parlune again to use it");
  ASSERT_EQ(failure_events().size(), 1u);
  EXPECT_EQ(failure_events()[0].payload,
            R"({"version":"0.5.0","reason":"restart","detail":"cannot run /x/parlune: Permission denied"})");
}

TEST_F(UpdateTest, TheMenuItemInstallsOnADetachedTask) {
  // The click does not install inside the menu handler; it starts a task, which the pumping then
  // drives until the relaunch.
  app_->state<UpdateState>().version.set("0.5.0");
  backend_->click_menu_item("update");
  pump_until([&] { return !relaunched().empty(); });
  EXPECT_EQ(testing::read_whole_file(program()), kNewProgram);
}

TEST_F(UpdateTest, ASecondInstallWhileOneRunsAnswersAtOnce) {
  app_->state<UpdateState>().version.set("0.5.0");
  std::promise<void> release_download;
  auto released = release_download.get_future().share();
  // Every package piece waits on the shared future, holding the first download open until the test
  // releases it.
  host_.change([&](HostScript& s) { s.before_package_piece = [released](std::size_t) { released.wait(); }; });

  // The result is kept in a shared optional so the detached task has somewhere to write, whenever
  // it finishes.
  auto first = std::make_shared<std::optional<shell::Result<void>>>();
  rt::spawn([](App app, std::shared_ptr<std::optional<shell::Result<void>>> out) -> rt::Task<void> {
    *out = co_await install_available_update(app);
  }(*app_, first));
  pump_until([&] { return host_.requests_for("/parlune") == 1; });

  // This call finds an install already running and answers success at once, without a second
  // download.
  auto second = rt::block_on(install_available_update(*app_));
  EXPECT_TRUE(second);
  backend_->pump();
  EXPECT_EQ(testing::describe_menu(menus().back()).front(), "update|Downloading update\u2026|off");
  EXPECT_TRUE(relaunched().empty());

  // Releasing the hook lets the first install finish: one package request and one relaunch in
  // total.
  release_download.set_value();
  pump_until([&] { return !relaunched().empty(); });
  EXPECT_EQ(relaunched().size(), 1u);
  EXPECT_EQ(host_.requests_for("/parlune"), 1u);
}

// Each refusal answers its error, leaves the program's bytes and its directory as they were, does
// not relaunch, tells the main page why, and gives the menu its update offer back as one to try again.
TEST_F(UpdateTest, EveryBadPackageIsRefusedAndChangesNothing) {
  // A second key, whose signatures must be refused as made with another key.
  MinisignKey other_key;
  std::string one_byte_changed = kNewProgram;
  // Flips one bit of byte 100, inside the package, so the good signature no longer matches.
  one_byte_changed[100] ^= 0x20;
  struct Case {
    const char* name;
    std::function<void(HostScript&)> script;
    std::string error;  // a part of the error text
    std::string reason;
  };
  const std::string good_signature = signed_as(kNewProgram);
  // Signs the right package with the right key under a chosen trusted comment, so only the comment
  // check can refuse it. The comment is copied into the returned lambda because the lambda
  // outlives this call.
  auto signed_with_comment = [&](std::string comment) {
    return [&, comment](HostScript& s) {
      s.manifest = manifest_json("0.5.0", host_.package_url(),
                                 key_.sign(kNewProgram, MinisignKey::Form::Prehashed, comment));
    };
  };
  // Signature and comment failures carry the reason "refused". Failures fetching the manifest or
  // the package, including refused URL schemes and plain http even to localhost, carry "download".
  const Case cases[] = {
      {"a package changed by one byte", [&](HostScript& s) { s.package = one_byte_changed; },
       "update refused: signature: does not match the file", "refused"},
      {"a signature from another key",
       [&](HostScript& s) {
         s.manifest = manifest_json("0.5.0", host_.package_url(),
                                    other_key.sign(kNewProgram, MinisignKey::Form::Prehashed, release_comment("0.5.0")));
       },
       "update refused: signature: made with another key", "refused"},
      {"a signature for another file",
       [&](HostScript& s) { s.manifest = manifest_json("0.5.0", host_.package_url(), signed_as(kOldProgram)); },
       "update refused: signature: does not match the file", "refused"},
      {"a signature that is not one",
       [&](HostScript& s) { s.manifest = manifest_json("0.5.0", host_.package_url(), "not a signature"); },
       "update refused: signature: expected four lines", "refused"},
      {"a signature that names no release", signed_with_comment("timestamp:0\tfile:parlune"),
       "update refused: the signature does not name a release: \"timestamp:0\tfile:parlune\"", "refused"},
      {"a package signed for another platform", signed_with_comment("parlune 0.5.0 macos-aarch64"),
       "update refused: the package is signed for macos-aarch64, not linux-x86_64", "refused"},
      {"a package signed as a newer release", signed_with_comment("parlune 0.6.0 linux-x86_64"),
       "update refused: the package is signed as 0.6.0, not as the offered 0.5.0", "refused"},
      {"a truncated download", [&](HostScript& s) { s.cut_package = true; }, "reading the answer", "download"},
      {"a 404 for the package", [&](HostScript& s) { s.package_status = 404; },
       "Download request failed with status: 404", "download"},
      {"a 404 for the manifest", [&](HostScript& s) { s.manifest_status = 404; },
       "Manifest request failed with status: 404", "download"},
      {"a manifest that is not JSON", [&](HostScript& s) { s.manifest = "<html>maintenance</html>"; },
       "manifest: not JSON", "download"},
      {"a package address that is not https",
       [&](HostScript& s) { s.manifest = manifest_json("0.5.0", "ftp://127.0.0.1/parlune", good_signature); },
       "unsupported URL scheme", "download"},
      {"a package address that is plain http",
       [&](HostScript& s) { s.manifest = manifest_json("0.5.0", "http://localhost:9/parlune", good_signature); },
       "plain http is refused: localhost must be reached over https", "download"},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The installation and the host script are both reset, then the case's edit is applied on top
    // of the good offer.
    reset_installation();
    offer(kNewProgram, good_signature);
    host_.change(c.script);
    // Marking 0.5.0 as offered is what lets the failure turn the item into a try-again offer.
    app_->state<UpdateState>().version.set("0.5.0");
    // Counting first lets each case require exactly one new failure event.
    const auto failures_before = failure_events().size();

    auto answer = call("install_update");
    ASSERT_FALSE(answer.ok);
    EXPECT_THAT(answer.error, HasSubstr(c.error));
    expect_installation_intact();
    EXPECT_FALSE(app_->state<UpdateState>().installing.load());
    backend_->pump();
    EXPECT_EQ(update_item(), "update|\u26A0 Try again: update to v0.5.0|on");
    ASSERT_EQ(failure_events().size(), failures_before + 1);
    auto payload = nlohmann::json::parse(failure_events().back().payload);
    EXPECT_EQ(payload["version"], "0.5.0");
    EXPECT_EQ(payload["reason"], c.reason);
    EXPECT_EQ(payload["detail"], answer.error);
  }
  (void)::testing::internal::GetCapturedStderr();
}

// The manifest is not signed: whoever controls the host could offer an old signed package as a new
// release. The signed trusted comment says which release a package is.
TEST_F(UpdateTest, AnOldSignedReleaseIsNeverInstalledInPlaceOfANewerOne) {
  const std::string old_release = "#!/bin/sh\necho release 0.3.0\n";
  // The manifest claims 0.9.0 but serves a package truly signed as 0.3.0. Only the trusted comment
  // exposes the mismatch.
  offer(old_release, signed_as(old_release, "0.3.0"), "0.9.0");
  app_->state<UpdateState>().version.set("0.9.0");
  ::testing::internal::CaptureStderr();
  auto answer = call("install_update");
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "update refused: the package is signed as 0.3.0, not as the offered 0.9.0");
  expect_installation_intact();

  // Nor is a package signed as a release that is not newer than the running one, whatever offers it.
  auto installer = ReleaseInstaller::build(*app_);
  ASSERT_TRUE(installer) << installer.error().message;
  Release offered{"0.3.0", "0.4.0", std::nullopt, host_.package_url(), signed_as(old_release, "0.3.0")};
  host_.change([&](HostScript& s) { s.package = old_release; });
  auto installed = rt::block_on(installer->download_and_install(offered));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().reason, InstallFailure::Refused);
  EXPECT_EQ(installed.error().detail,
            "update refused: the package is signed as 0.3.0, which is not newer than the running 0.4.0");
  expect_installation_intact();
}

TEST_F(UpdateTest, AFailedInstallFromTheTrayShowsOnTheTrayAndTheMainPageInTheUsersLanguage) {
  home_.env().set("LANG", "fr_FR.UTF-8");
  // Only the package fails, with 503; the manifest is still served.
  host_.change([](HostScript& s) { s.package_status = 503; });
  app_->state<UpdateState>().version.set("0.5.0");
  ::testing::internal::CaptureStderr();
  backend_->click_menu_item("update");
  pump_until([&] { return !failure_events().empty(); });
  // The failure event comes before the installing flag is cleared, so both are awaited.
  pump_until([&] { return !app_->state<UpdateState>().installing.load(); });
  // The tray's task logs the failure once the install has ended and the menu has been asked to
  // change; captured standard error is a file, read here as it grows.
  const std::string logged = "update from tray failed: Download request failed with status: 503\n";
  pump_until([&] {
    // Reading fd 2 directly lets the test see the captured log while capture is still on, since
    // GetCapturedStderr ends it.
    std::ifstream captured("/proc/self/fd/2");
    const std::string text{std::istreambuf_iterator<char>(captured), std::istreambuf_iterator<char>()};
    return text.find(logged) != std::string::npos && update_item().ends_with("|on");
  });
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr(logged));
  // Both the tooltip and the item are in French, following LANG at the time of the failure.
  EXPECT_EQ(tooltip(), "Échec de la mise à jour : le téléchargement n'a pas abouti");
  EXPECT_EQ(update_item(), "update|\u26A0 Réessayer : mettre à jour vers v0.5.0|on");
  EXPECT_EQ(failure_events()[0].target, "main");
  EXPECT_EQ(failure_events()[0].payload,
            R"({"version":"0.5.0","reason":"download","detail":"Download request failed with status: 503"})");
  expect_installation_intact();
}

// A page install while the tray's runs answers at once; the page still learns how that one ended.
TEST_F(UpdateTest, AnInstallJoinedWhileAnotherRunsLearnsItsOutcome) {
  app_->state<UpdateState>().version.set("0.5.0");
  std::promise<void> release_download;
  auto released = release_download.get_future().share();
  host_.change([&](HostScript& s) {
    // A tampered package makes the held install fail its signature check.
    s.package = "tampered";
    s.before_package_piece = [released](std::size_t) { released.wait(); };
  });
  ::testing::internal::CaptureStderr();
  backend_->click_menu_item("update");
  pump_until([&] { return host_.requests_for("/parlune") == 1; });
  // The page's call joins the install that is running: it answers ok at once, and no failure
  // exists yet.
  auto joined = call("install_update");
  EXPECT_TRUE(joined.ok) << joined.error;
  EXPECT_TRUE(failure_events().empty());
  release_download.set_value();
  // After release, the page learns the outcome through the failure event. Only one package request
  // was made.
  pump_until([&] { return !failure_events().empty(); });
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(nlohmann::json::parse(failure_events()[0].payload)["reason"], "refused");
  EXPECT_EQ(host_.requests_for("/parlune"), 1u);
  expect_installation_intact();
}

// The host is asked again at the click: what was offered is installed, or the user is told that the
// host now says otherwise, and the offer becomes what it offers now.
TEST_F(UpdateTest, AnOfferTheHostNoLongerMakesIsNotInstalled) {
  ::testing::internal::CaptureStderr();
  // Withdrawn: nothing newer than the running version any more.
  app_->state<UpdateState>().version.set("0.5.0");
  // The host now offers only the running version, so the 0.5.0 offer has been withdrawn.
  offer(kNewProgram, signed_as(kNewProgram, "0.4.0"), "0.4.0");
  backend_->click_menu_item("update");
  pump_until([&] { return failure_events().size() == 1; });
  // The tray's task asks for the menu change after it clears the installing flag.
  pump_until([&] { return !app_->state<UpdateState>().installing.load() && update_item() == "none"; });
  EXPECT_EQ(nlohmann::json::parse(failure_events()[0].payload)["reason"], "withdrawn");
  EXPECT_EQ(nlohmann::json::parse(failure_events()[0].payload)["detail"], "the update host no longer offers 0.5.0");
  EXPECT_EQ(app_->state<UpdateState>().version.get(), std::nullopt);
  EXPECT_EQ(update_item(), "none");
  auto plain_icon = tray_icon_png();
  EXPECT_EQ(backend_->tray_state(kTrayId)->options.icon.png, std::vector<std::uint8_t>(plain_icon.begin(), plain_icon.end()));
  // Withdrawal restores the plain icon, removes the item and clears the state.
  EXPECT_EQ(tooltip(), "Update withdrawn: the server no longer offers it");

  // Changed: the page offered 0.5.0, the host now offers 0.6.0; 0.6.0 becomes the offer.
  offer(kNewProgram, signed_as(kNewProgram, "0.6.0"), "0.6.0");
  const auto offers_before = update_events().size();
  // The page names the version it showed. The host's 0.6.0 differs, so nothing is installed, 0.6.0
  // becomes the offer and is announced, and the reason is "changed".
  auto answer = backend_->call("main", "install_update", R"({"version":"0.5.0"})");
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "the update host now offers 0.6.0 in place of 0.5.0");
  backend_->pump();
  EXPECT_EQ(app_->state<UpdateState>().version.get(), "0.6.0");
  EXPECT_EQ(update_item(), "update|\u26A0 Update to v0.6.0|on");
  ASSERT_EQ(update_events().size(), offers_before + 1);
  EXPECT_EQ(nlohmann::json::parse(update_events().back().payload)["version"], "0.6.0");
  EXPECT_EQ(nlohmann::json::parse(failure_events().back().payload)["reason"], "changed");
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(host_.requests_for("/parlune"), 0u);
  expect_installation_intact();
}

TEST_F(UpdateTest, AnOlderVersionIsNeverInstalled) {
  // 0.3.0 is older than the running 0.4.0: the install answers ok, fetches nothing and leaves the
  // file alone.
  offer(kNewProgram, signed_as(kNewProgram), "0.3.0");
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
    // The bound is one byte below the package size; the other limits keep their defaults. Both
    // framings must give the same refusal.
    auto installer = ReleaseInstaller::build(*app_, InstallerLimits{.max_package_bytes = kNewProgram.size() - 1});
    ASSERT_TRUE(installer) << installer.error().message;
    // A check is needed first, to obtain the release to install.
    auto release = rt::block_on(installer->check());
    ASSERT_TRUE(release && *release);
    auto installed = rt::block_on(installer->download_and_install(**release));
    ASSERT_FALSE(installed);
    // The refusal leaves no partial file in the directory.
    EXPECT_EQ(installed.error().detail, fmt::format("the package is larger than {} bytes", kNewProgram.size() - 1));
    EXPECT_EQ(testing::read_whole_file(program()), kOldProgram);
    EXPECT_EQ(listing(), (std::set<std::string>{"parlune", "README"}));
  }
}

TEST_F(UpdateTest, AManifestThatNeverEndsIsGivenUpAtTheTimeLimit) {
  host_.change([](HostScript& s) { s.stall_manifest = true; });
  // A limit of 300 ms; the error states it as 0.3 s.
  auto installer = ReleaseInstaller::build(*app_, InstallerLimits{.manifest_time = std::chrono::milliseconds(300)});
  ASSERT_TRUE(installer) << installer.error().message;
  auto release = rt::block_on(installer->check());
  ASSERT_FALSE(release);
  // The stalled answer never completes, so only the time limit ends the check.
  EXPECT_EQ(release.error().message, "the manifest request took longer than 0.3 s");
}

// A read-only installation is found out before the package is downloaded.
TEST_F(UpdateTest, AnUnwritableDirectoryIsRefusedBeforeTheDownload) {
  {
    // The directory is writable again when read_only leaves scope, before the final checks.
    testing::UnwritableDirectory read_only(install_dir_);
    if (!read_only.ok()) GTEST_SKIP() << "this file system cannot make a directory unwritable for root";
    ::testing::internal::CaptureStderr();
    auto answer = call("install_update");
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer.ok);
    // The write check comes first, so the package is never requested.
    EXPECT_THAT(answer.error, HasSubstr("cannot install the update: cannot write beside"));
    EXPECT_EQ(nlohmann::json::parse(failure_events().back().payload)["reason"], "write");
  }
  EXPECT_EQ(host_.requests_for("/parlune"), 0u);
  expect_installation_intact();
}

// Under a file-size limit the write fails like a full disk instead of ending the program.
TEST_F(UpdateTest, AFileSizeLimitFailsTheInstallAndLeavesNothingBehind) {
  struct rlimit old {};
  // The old limit is saved so it can be restored.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // As the program does at start: without this the signal ends the process mid-write.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Half the package: the write of the new file fails partway, while the smaller old program is
  // left as it was.
  small.rlim_cur = kNewProgram.size() / 2;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  ::testing::internal::CaptureStderr();
  auto answer = call("install_update");
  (void)::testing::internal::GetCapturedStderr();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(answer.ok);
  EXPECT_THAT(answer.error, HasSubstr("cannot install the update: cannot write"));
  EXPECT_THAT(answer.error, HasSubstr("File too large"));
  EXPECT_EQ(nlohmann::json::parse(failure_events().back().payload)["reason"], "write");
  expect_installation_intact();
}

// What an installation cut short left is removed at the next start: only regular files named as
// the installation names its temporary files; a link of that name and what it points to stay.
TEST_F(UpdateTest, AStartRemovesWhatAnInterruptedInstallLeft) {
  const fs::path outside = home_.root() / "keep";
  testing::write_whole_file(outside, "not ours");
  // Only this file is removed: a hidden regular file with the prefix and a suffix shaped like
  // Ab3xY9. A short suffix, a trailing .bak, a name without the dot, a symbolic link and a
  // directory all stay.
  testing::write_whole_file(install_dir_ / ".parlune-update-Ab3xY9", std::string(4096, 'x'));
  testing::write_whole_file(install_dir_ / ".parlune-update-zz", "too short");
  testing::write_whole_file(install_dir_ / ".parlune-update-Ab3xY9.bak", "longer");
  testing::write_whole_file(install_dir_ / "parlune-update-Ab3xY9", "not hidden");
  // The link points outside the installation; the test checks that its target survives.
  fs::create_symlink(outside, install_dir_ / ".parlune-update-L1nk00");
  fs::create_directory(install_dir_ / ".parlune-update-D1r000");

  ::testing::internal::CaptureStderr();
  start_loop(std::chrono::hours(1));
  // The first manifest request is taken as the point by which the start-up cleanup has run.
  pump_until([&] { return host_.requests_for("/releases/linux/latest.json") >= 1; });
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(errors, HasSubstr("removed .parlune-update-Ab3xY9, left by an interrupted update\n"));
  EXPECT_EQ(listing(), (std::set<std::string>{"parlune", "README", ".parlune-update-zz", ".parlune-update-Ab3xY9.bak",
                                              "parlune-update-Ab3xY9", ".parlune-update-L1nk00",
                                              ".parlune-update-D1r000"}));
  EXPECT_EQ(testing::read_whole_file(outside), "not ours");
  EXPECT_EQ(testing::read_whole_file(program()), kOldProgram);
}

// A restart would take the popup down: the answer in it is let finish, and the restart follows once
// the popup is closed, woken by the hide itself (the picker's hide only makes it look again). The
// wait has no limit: only the hide ends it.
TEST_F(UpdateTest, TheRestartWaitsForThePopupToClose) {
  // Both windows are created and shown so that the restart has something to wait on.
  ASSERT_TRUE(create_popup_window(*app_));
  ASSERT_TRUE(create_picker_window(*app_));
  auto popup = app_->window("popup");
  auto picker = app_->window("picker");
  ASSERT_TRUE(popup && popup->show() && picker && picker->show());
  app_->state<UpdateState>().version.set("0.5.0");
  backend_->click_menu_item("update");
  // The install completes and writes the new program even while the popup is open; only the
  // relaunch is held.
  pump_until([&] { return testing::read_whole_file(program()) == kNewProgram; });
  auto waiting = [&] { return relaunched().empty(); };
  // stays_true keeps pumping and checks that no relaunch happens while the popup is shown.
  EXPECT_TRUE(testing::stays_true(waiting, [&] { backend_->pump(); })) << "restarted under the popup";
  // Hiding the picker does not release the wait.
  ASSERT_TRUE(picker->hide());
  EXPECT_TRUE(testing::stays_true(waiting, [&] { backend_->pump(); })) << "restarted at the picker's hide";
  ASSERT_TRUE(popup->hide());
  // Hiding the popup wakes the waiting restart.
  pump_until([&] { return !relaunched().empty(); });
}

}  // namespace
}  // namespace parlune
