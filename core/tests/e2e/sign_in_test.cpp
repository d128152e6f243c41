// The account journeys against a local stand-in of the sign-in service: signing in with an e-mailed
// code (the client token in the credential store and in no file), the main page's text field and
// context menu, log out, and the main page's Content-Security-Policy.

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "journey.hpp"

namespace parlune::e2e {
namespace {

// Every file under `dir` whose bytes hold `secret`. The application still runs and may remove a file
// while the walk goes on; such a file holds nothing any more.
std::vector<std::string> files_holding(const std::filesystem::path& dir, const std::string& secret) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && read_file(it->path()).find(secret) != std::string::npos)
      found.push_back(it->path().string());
  }
  return found;
}

TEST_F(LocalBackend, SigningInWithAnEmailCodeKeepsTheClientTokenInTheCredentialStoreAlone) {
  const auto requests = service->requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    if (request.method == "OPTIONS") continue;
    EXPECT_NE(request.target.find("_is_native=1"), std::string::npos) << request.method << " " << request.target;
    EXPECT_EQ(request.headers.count("cookie"), 0u) << request.method << " " << request.target;
  }
  EXPECT_TRUE(service->unanswered().empty()) << ::testing::PrintToString(service->unanswered());
  EXPECT_TRUE(service->signed_in());

  // The page stored the client token the service handed out; later requests carried it.
  const auto clients = service->client_tokens();
  ASSERT_EQ(clients.size(), 1u) << "the page did not send its client token back: a new client for each request";
  auto stored = run_command({"secret-tool", "lookup", "key", "sign-in-client-token"});
  ASSERT_TRUE(stored) << stored.error();
  while (!stored->empty() && stored->back() == '\n') stored->pop_back();
  EXPECT_EQ(*stored, clients[0]) << "the credential store holds another client token";
  EXPECT_EQ(files_holding(session->home(), clients[0]), std::vector<std::string>{})
      << "the client token was written to a file under HOME";
}

// The web view's own menu (Back, Forward, Reload) would reload the page; a text field keeps its edit
// menu alone.
TEST_F(LocalBackend, TheMainWindowsTextFieldKeepsCutCopyAndPasteAndTheRestOfThePageHasNoMenu) {
  auto menu = tray_menu();
  auto feedback = std::find_if(menu.begin(), menu.end(), [](const auto& entry) { return entry.text == "Send Feedback"; });
  ASSERT_NE(feedback, menu.end());
  tray_host::click(session->watcher(), feedback->id);
  auto field = session->point_at_main("textarea");
  ASSERT_TRUE(field) << field.error();

  const auto menu_of_main = [&] {
    const std::size_t from = trace().mark();
    x().click(3);
    auto line = trace().wait_for("the main window's menu", kind_of("menu", "main"), from);
    EXPECT_TRUE(line) << line.error();
    return line ? line->detail : "";
  };
  const std::size_t popups = x().shown_popups();
  EXPECT_EQ(menu_of_main(), "cut copy paste");
  EXPECT_TRUE(wait_until([&] { return x().shown_popups() > popups; })) << "the text field's menu never showed";
  take_screenshot("main-text-field-menu");
  x().chord({"Escape"});
  ASSERT_TRUE(wait_until([&] { return x().shown_popups() == popups; })) << "the text field's menu did not close";

  auto main_at = session->wait_shown(kMain);
  ASSERT_TRUE(main_at);
  x().move_pointer(main_at->x + 20, main_at->y + main_at->height - 20);
  EXPECT_EQ(menu_of_main(), "none");
  EXPECT_EQ(x().shown_popups(), popups) << "a menu opened over the main page";
}

TEST_F(LocalBackend, LogOutLeavesTheCoreWithoutAToken) {
  click_main("log-out");
  ASSERT_TRUE(wait_until([&] { return main_control(trace(), "input:email").has_value(); }))
      << "the account page did not go back to the sign-in form\n" << last_page_text(trace(), "main");
  EXPECT_FALSE(service->signed_in()) << "the page did not sign out with the service";

  // Signed out, a chord asks for a sign-in again and no request reaches the backend.
  auto editor = open_editor("Nothing goes out now", {{0, 7}});
  ASSERT_TRUE(editor);
  std::size_t from = trace().mark();
  x().chord(kLauncherChord);
  auto asked = trace().wait_for("the sign-in prompt", emitted("*", "app:navigate"), from);
  ASSERT_TRUE(asked) << asked.error() << trace().tail();
  EXPECT_NE(asked->payload().find("signin_required"), std::string::npos) << asked->payload();
  EXPECT_FALSE(any_since(trace().since(from), kind_of("shown", "picker"))) << "the picker opened while signed out";
  EXPECT_TRUE(backend->generate_requests_about("Nothing").empty());
}

// The main page signed the user in with its policy in force, which refused nothing the page needs;
// a script from an origin other than the sign-in service's, put into it, is refused.
TEST_F(LocalBackend, TheMainPageRefusesAScriptFromElsewhere) {
  const std::string injected = "refused https://127.0.0.1:9/injected.js by script-src";
  auto refused = trace().wait_for("the injected script refused", page_text_contains("main", injected), 0);
  EXPECT_TRUE(refused) << refused.error();
  for (const auto& line : trace().since(0)) {
    if (line.kind == "text" && line.text().starts_with("refused ") && !line.text().starts_with(injected))
      ADD_FAILURE() << line.label << " page: " << line.text();
  }
}

}  // namespace
}  // namespace parlune::e2e
