#pragma once
// What the journeys of the real application share: a signed-in user's application on the mock
// backend (RealApplication), the same against a local test backend and a local stand-in of the sign-in
// service (LocalBackend), and the screenshots, quiet watches and timeline look-ups of their cases.
// What the application did is read from its timeline (PARLUNE_TRACE), what it did to the desktop
// from the X server, the clipboard and the editor's own files. Each case starts an application of its own with its own HOME; ctest runs each on its own virtual
// desktop (core/tests/run-under-xvfb).

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_session.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/sign_in_service.hpp"
#include "local_services.hpp"

namespace parlune::e2e {

// Near the bottom-right corner the popup would run off both edges, so it goes left of and above.
constexpr int kCornerPointerX = 1800, kCornerPointerY = 1000;
inline const std::string kNoSelectionNotice = "Select some text, then press the keyboard shortcut again.";

inline void take_screenshot(const std::string& step) {
  auto taken = screenshot(PARLUNE_E2E_SCREENSHOTS, step);
  EXPECT_TRUE(taken) << taken.error();
}

// How long a check that nothing happens watches the desktop: ten times what the slowest step it
// rules out takes (a paste 100 ms after the front application is back).
constexpr milliseconds kQuietWatch{1000};

inline bool any_since(const std::vector<TraceLine>& lines, const Trace::Match& match) {
  return std::any_of(lines.begin(), lines.end(), match);
}

// Only a test build runs page scripts and talks to local stand-ins.
constexpr bool kTestBuild =
#ifdef PARLUNE_TEST_BUILD
    true;
#else
    false;
#endif

// A signed-in user's application on the mock backend, started for the case and ended after it.
class RealApplication : public ::testing::Test {
 protected:
  virtual AppOptions options() { return {}; }

  void SetUp() override {
    auto started = AppSession::start(options());
    ASSERT_TRUE(started) << "the application did not start: " << started.error();
    session = std::move(*started);
  }
  void TearDown() override { session.reset(); }

  Trace& trace() { return session->trace(); }
  XSession& x() { return session->x(); }

  std::unique_ptr<Editor> open_editor(const std::string& text, std::optional<std::pair<int, int>> selection) {
    auto editor = session->open_editor(text, selection);
    EXPECT_TRUE(editor) << editor.error();
    return editor ? std::move(*editor) : nullptr;
  }

  void click(std::string_view page, std::string_view action, const Geometry& window) {
    auto clicked = session->click(page, action, window);
    EXPECT_TRUE(clicked) << clicked.error();
  }

  // The tray's menu as shown, once it has entries (empty when it never had any in time).
  std::vector<tray_host::ShownEntry> tray_menu() {
    std::vector<tray_host::ShownEntry> menu;
    wait_until([&] {
      menu = tray_host::shown_menu(session->watcher());
      return !menu.empty();
    });
    return menu;
  }

  std::unique_ptr<AppSession> session;
};

inline const Geometry kPickerBesidePointer = beside_pointer(kPicker, kPointerX, kPointerY);

// The application of a test build against the local test backend and a local stand-in of the
// sign-in service: the user signs in on the account page, as anyone would.
class LocalBackend : public RealApplication {
 protected:

  AppOptions options() override {
    return {.backend_url = backend->base_url(),
            .page_script = fmt::format("main={}", PARLUNE_E2E_MAIN_PAGE_PROBE),
            .sign_in = AppOptions::SignInService{service->publishable_key(), service->certificate_pem()},
            .warm_up = false};
  }

  void SetUp() override {
    if (!kTestBuild) GTEST_SKIP() << "only a test build can be pointed at local stand-ins";
    service = std::make_unique<testing::SignInStandIn>(kEmail, kCode);
    backend = std::make_unique<LocalTestBackend>();
    RealApplication::SetUp();
    if (HasFatalFailure()) return;
    sign_in();
    if (HasFatalFailure()) return;
    auto listening = session->wait_for_pages_listening();
    ASSERT_TRUE(listening) << listening.error();
  }
  void TearDown() override {
    RealApplication::TearDown();
    backend.reset();
    service.reset();
  }

  void click_main(const std::string& name) {
    auto clicked = session->click_main(name);
    ASSERT_TRUE(clicked) << clicked.error();
  }

  // A signed-out user's chord opens the account page, where the user signs in.
  void sign_in() {
    std::size_t from = trace().mark();
    x().chord(kLauncherChord);
    auto asked = trace().wait_for("the sign-in prompt", emitted("*", "app:navigate"), from);
    ASSERT_TRUE(asked) << asked.error() << session->logs();
    ASSERT_TRUE(session->wait_shown(kMain)) << "the account page opened in no window";
    auto loaded = wait_for_sign_in_client(*service);
    ASSERT_TRUE(loaded) << loaded.error() << session->logs();
    auto signed_in = sign_in_with_code(*session, *service, "sign-in");
    ASSERT_TRUE(signed_in) << signed_in.error() << session->logs();
  }

  struct Picked {
    std::unique_ptr<Editor> editor;
    std::size_t from;  // where the timeline stood before the chord
    std::optional<Geometry> picker;
  };

  // Selects `selection` of `text` in a new editor, types the launcher chord and clicks `action` in
  // the picker.
  Picked pick(std::string_view action, const std::string& text, std::pair<int, int> selection) {
    auto editor = open_editor(text, selection);
    if (!editor) return {nullptr, trace().mark(), std::nullopt};
    x().move_pointer(kPointerX, kPointerY);
    std::size_t from = trace().mark();
    x().chord(kLauncherChord);
    auto shown = trace().wait_for("shown picker", kind_of("shown", "picker"), from);
    EXPECT_TRUE(shown) << shown.error() << session->logs();
    auto picker = session->wait_shown(kPicker, kPickerBesidePointer);
    EXPECT_TRUE(picker) << "the picker never showed";
    if (picker) click("picker", action, *picker);
    EXPECT_EQ(x().active_window_pid(), editor->pid());
    return {std::move(editor), from, picker};
  }

  std::unique_ptr<testing::SignInStandIn> service;
  std::unique_ptr<LocalTestBackend> backend;
};

}  // namespace parlune::e2e
