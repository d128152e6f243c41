// A new user's first run of the real application from a fresh HOME, against the local test backend and
// the sign-in service's stand-in: the onboarding wizard shows, Get started leads to the hands-on
// tutorial, the sample is selected with the pointer, the real chord opens the real picker, Rephrase
// streams the canned answer into the real popup, and accepting it rewrites the sample in the wizard.
// The last step signs in with an e-mailed code, and Start using puts the application in the tray with
// its autostart entry written. Started again, it comes up in the tray alone, and a chord in another
// application runs against the backend with a token from the service. A page script of the test build
// (main_page_probe.js) tells where the main page's controls are; everything else is read from the
// timeline, as the journeys of journey.hpp do.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_session.hpp"
#include "fixtures/sign_in_service.hpp"
#include "local_services.hpp"

namespace parlune::e2e {
namespace {

const std::string kSampleStart = "hey, just wanted to check";
const std::string kRephrased = "Hi! Just checking whether you've had a chance to look at what I sent last week. No rush.";

void take_screenshot(const std::string& step) {
  auto taken = screenshot(PARLUNE_E2E_SCREENSHOTS, step);
  EXPECT_TRUE(taken) << taken.error();
}

// The tutorial's picker shows no quick-chord hint, so its page changes nothing when it opens and
// reports no text to wait for (AppSession::click waits for one): point at Rephrase and press once the
// picker has seen the pointer arrive there.
std::expected<void, std::string> click_tutorial_rephrase(AppSession& session, const Geometry& picker) {
  const auto control = std::find_if(std::begin(kPageControls), std::end(kPageControls), [](const PageControl& c) {
    return c.page == "picker" && c.action == "rephrase";
  });
  const std::size_t from = session.trace().mark();
  session.x().move_pointer(picker.x + control->x, picker.y + control->y);
  const std::string at = fmt::format("{{\"x\":{},\"y\":{}}}", control->x, control->y);
  const auto moved = emitted("picker", "pointer:move");
  auto arrived = session.trace().wait_for("the pointer over Rephrase",
                                          [&](const TraceLine& line) { return moved(line) && line.payload() == at; }, from);
  if (!arrived) return std::unexpected(arrived.error());
  session.x().click();
  return {};
}

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef PARLUNE_TEST_BUILD
    GTEST_SKIP() << "only a test build runs a page script and talks to local stand-ins";
#endif
    service = std::make_unique<testing::SignInStandIn>(kEmail, kCode);
    backend = std::make_unique<LocalTestBackend>();
    auto started = AppSession::start({.onboarded = false,
                                      .backend_url = backend->base_url(),
                                      .page_script = fmt::format("main={}", PARLUNE_E2E_MAIN_PAGE_PROBE),
                                      .sign_in = AppOptions::SignInService{service->publishable_key(),
                                                                           service->certificate_pem()}});
    ASSERT_TRUE(started) << started.error();
    session = std::move(*started);
  }
  void TearDown() override {
    session.reset();
    backend.reset();
    service.reset();
  }

  Trace& trace() { return session->trace(); }

  void click_main(std::string_view name) {
    auto clicked = session->click_main(name);
    ASSERT_TRUE(clicked) << clicked.error() << "\n" << trace().tail();
  }

  // The welcome, Get started, and the tutorial up to its success note.
  void go_through_the_tutorial() {
    ASSERT_TRUE(trace().wait_for("the welcome", page_text_contains("main", "Get started"), 0, kStartLimit))
        << trace().tail() << session->logs();
    ASSERT_TRUE(session->wait_shown(kMain)) << "no 740x540 main window";
    for (const char* label : {"picker", "popup"}) {
      ASSERT_TRUE(trace().wait_for(fmt::format("{} page loaded", label), kind_of("loaded", label), 0, kStartLimit))
          << trace().tail() << session->logs();
    }
    take_screenshot("first-run-welcome");

    std::size_t from = trace().mark();
    click_main("get-started");
    // On X11 the permission is there, so Get started goes straight to the tutorial.
    ASSERT_TRUE(trace().wait_for("the tutorial", page_text_contains("main", kSampleStart), from)) << trace().tail();
    take_screenshot("first-run-tutorial");

    // A double click selects the sample's first word, as a user would select it.
    auto word = session->point_at_main("sample-word");
    ASSERT_TRUE(word) << word.error();
    session->x().click();
    session->x().click();
    ASSERT_TRUE(wait_until([&] { return main_selection_length(trace()) != 0; }))
        << "the double click selected nothing\n" << trace().tail();

    from = trace().mark();
    session->x().chord(kLauncherChord);
    ASSERT_TRUE(trace().wait_for("shown picker", kind_of("shown", "picker"), from)) << trace().tail() << session->logs();
    const Geometry picker_at = beside_pointer(kPicker, word->first, word->second);
    auto picker = session->wait_shown(kPicker, picker_at);
    ASSERT_TRUE(picker) << "the picker never showed";
    EXPECT_EQ(*picker, picker_at) << to_string(*picker);
    take_screenshot("first-run-tutorial-picker");

    auto clicked = click_tutorial_rephrase(*session, *picker);
    ASSERT_TRUE(clicked) << clicked.error() << "\n" << trace().tail();
    ASSERT_TRUE(trace().wait_for("the canned answer in the popup", page_text_contains("popup", kRephrased), from))
        << trace().tail() << session->logs();
    ASSERT_TRUE(trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from));
    auto popup = session->wait_shown(kPopup, popup_on_picker(*picker));
    ASSERT_TRUE(popup) << "the popup never showed";
    take_screenshot("first-run-tutorial-popup");

    from = trace().mark();
    clicked = session->click("popup", "accept", *popup);
    ASSERT_TRUE(clicked) << clicked.error();
    auto accepted = trace().wait_for("the success note", page_text_contains("main", "Done — your text was replaced."), from);
    ASSERT_TRUE(accepted) << trace().tail() << session->logs();
    EXPECT_NE(accepted->text().find(kRephrased), std::string::npos) << accepted->text();
    EXPECT_EQ(accepted->text().find(kSampleStart), std::string::npos) << "the sample still shows: " << accepted->text();
    EXPECT_TRUE(trace().wait_for("hidden popup", kind_of("hidden", "popup"), from)) << trace().tail();
    EXPECT_TRUE(backend->generate_requests_about("").empty()) << "the tutorial's answer came from the backend";
    take_screenshot("first-run-tutorial-accepted");
  }

  // The last step: its account form, in sign-up mode for a new user, is switched to signing in to the
  // account the stand-in knows; once signed in, Start using ends onboarding.
  void sign_in_and_start_using() {
    click_main("continue");
    auto loaded = wait_for_sign_in_client(*service);
    ASSERT_TRUE(loaded) << loaded.error() << session->logs();
    auto at_switch = session->point_at_main("switch");
    ASSERT_TRUE(at_switch) << at_switch.error();
    take_screenshot("first-run-last-step");
    std::size_t from = trace().mark();
    session->x().click();
    ASSERT_TRUE(trace().wait_for("the sign-in form", page_text_contains("main", "Don't have an account?"), from))
        << trace().tail();
    auto signed_in = sign_in_with_code(*session, *service, "first-run-last-step");
    ASSERT_TRUE(signed_in) << signed_in.error() << "\n" << trace().tail() << session->logs();

    from = trace().mark();
    click_main("start");
    ASSERT_TRUE(trace().wait_for("hidden main", kind_of("hidden", "main"), from)) << trace().tail() << session->logs();
    take_screenshot("first-run-started");
  }

  // Quit from the tray, then a start like the next login's.
  void quit_and_start_again() {
    auto quit = tray_entry("Quit");
    ASSERT_TRUE(quit);
    tray_host::click(session->watcher(), quit->id);
    ASSERT_EQ(session->app().wait_exit(milliseconds(5000)), 0) << session->logs();
    auto again = session->start_again();
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(tray_entry("Account")) << "the tray's menu is not there";
    take_screenshot("first-run-restart-in-tray");
  }

  // The tray's menu entry with this text, once the menu has entries.
  std::optional<tray_host::ShownEntry> tray_entry(std::string_view text) {
    std::vector<tray_host::ShownEntry> menu;
    wait_until([&] { return !(menu = tray_host::shown_menu(session->watcher())).empty(); });
    auto entry = std::find_if(menu.begin(), menu.end(), [&](const tray_host::ShownEntry& e) { return e.text == text; });
    if (entry == menu.end()) {
      ADD_FAILURE() << "no " << text << " in the tray's menu " << ::testing::PrintToString(menu);
      return std::nullopt;
    }
    return *entry;
  }

  std::unique_ptr<testing::SignInStandIn> service;
  std::unique_ptr<LocalTestBackend> backend;
  std::unique_ptr<AppSession> session;
};

TEST_F(FirstRun, TheWizardLeadsANewUserFromTheWelcomeToAChordThatWorksAfterTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(go_through_the_tutorial());
  ASSERT_NO_FATAL_FAILURE(sign_in_and_start_using());

  const auto config = session->home() / ".config";
  const auto entry = config / "autostart" / "parlune.desktop";
  ASSERT_TRUE(std::filesystem::exists(entry)) << session->logs();
  EXPECT_NE(read_file(entry).find(fmt::format("\nExec={}\n", std::filesystem::canonical(Programs{}.app).string())),
            std::string::npos)
      << read_file(entry);
  for (const char* marker : {"onboarding-complete", "signed-in"})
    EXPECT_TRUE(std::filesystem::exists(config / "com.brellwick.parlune" / marker)) << marker;

  // The core keeps its token in memory alone: after the restart it holds only one the page fetched anew.
  const std::size_t tokens_before = service->session_tokens().size();
  ASSERT_NO_FATAL_FAILURE(quit_and_start_again());
  ASSERT_TRUE(wait_until([&] { return service->session_tokens().size() > tokens_before; }, kStartLimit))
      << "the main page fetched no token at the start" << received_by(*service) << session->logs();
  auto listening = session->wait_for_pages_listening();
  ASSERT_TRUE(listening) << listening.error();

  auto editor = session->open_editor("Parlune makes every sentence better", {{14, 28}});
  ASSERT_TRUE(editor) << editor.error();
  session->x().move_pointer(kPointerX, kPointerY);
  std::size_t from = trace().mark();
  session->x().chord(kLauncherChord);
  ASSERT_TRUE(trace().wait_for("shown picker", kind_of("shown", "picker"), from)) << trace().tail() << session->logs();
  auto picker = session->wait_shown(kPicker, beside_pointer(kPicker, kPointerX, kPointerY));
  ASSERT_TRUE(picker) << "the picker never showed";
  auto clicked = session->click("picker", "rephrase", *picker);
  ASSERT_TRUE(clicked) << clicked.error();
  ASSERT_TRUE(trace().wait_for("the answer", page_text_contains("popup", "[local] every sentence"), from))
      << trace().tail() << session->logs();
  ASSERT_TRUE(trace().wait_for("rephrase:done", emitted("popup", "rephrase:done"), from));
  auto popup = session->wait_shown(kPopup, popup_on_picker(*picker));
  ASSERT_TRUE(popup) << "the popup never showed";
  take_screenshot("first-run-chord-after-restart");
  const auto sent = backend->generate_requests_about("every sentence");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(issued_by(*service, authorization_of(sent[0]), tokens_before));

  clicked = session->click("popup", "accept", *popup);
  ASSERT_TRUE(clicked) << clicked.error();
  EXPECT_TRUE(wait_until([&] { return (*editor)->text() == "Parlune makes [local] every sentence better"; }))
      << "the editor holds: " << (*editor)->text() << "\n" << session->logs();
  take_screenshot("first-run-accepted-after-restart");
}

}  // namespace
}  // namespace parlune::e2e
