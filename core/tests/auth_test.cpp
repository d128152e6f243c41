// The token commands, the answer to a forced refresh, the refresh loop and the sign-in prompt.

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/pipeline_fixture.hpp"
#include "rephrase/auth.hpp"
#include "support/files.hpp"

namespace parlune {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class Auth : public testing::PipelineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(t.app); }
  // token() reads the AuthToken state that the commands below write.
  std::optional<std::string> token() { return app().state<AuthToken>().get(); }
};

TEST_F(Auth, StoringAndClearingTheToken) {
  // Storing a token, even an empty one, also writes the signed-in marker.
  ASSERT_TRUE(backend().call("main", "refresh_auth_token", R"({"token":""})").ok);
  EXPECT_EQ(token(), "");  // an empty token is a token
  EXPECT_TRUE(marker_exists("signed-in"));

  ASSERT_TRUE(backend().call("main", "clear_auth_token").ok);
  // A second clear still succeeds and emits auth:signed-out again, which is why two events are
  // counted below.
  ASSERT_TRUE(backend().call("main", "clear_auth_token").ok);
  EXPECT_EQ(token(), std::nullopt);
  EXPECT_FALSE(marker_exists("signed-in"));
  auto signed_out = events("auth:signed-out");
  ASSERT_EQ(signed_out.size(), 2u);
  EXPECT_EQ(signed_out[0].target, "main");
  EXPECT_EQ(signed_out[0].payload, "null");
}

TEST_F(Auth, AForcedRefreshIsAnsweredOnce) {
  auto [sender, receiver] = rt::oneshot<std::optional<std::string>>();
  // A waiter for request 7 is put into the table directly. Resolving must hand it the token,
  // remove the entry and store the token.
  app().state<PendingRefreshes>().with([&](auto& table) { table.emplace(7, std::move(sender)); });

  ASSERT_TRUE(backend().call("main", "resolve_force_refresh", R"({"requestId":7,"token":"fresh"})").ok);
  EXPECT_TRUE(app().state<PendingRefreshes>().with([](auto& table) { return table.empty(); }));
  auto delivered = rt::block_on(receiver.recv());
  ASSERT_TRUE(delivered);
  EXPECT_EQ(*delivered, std::optional<std::string>("fresh"));
  EXPECT_EQ(token(), "fresh");

  // Nobody waits any more: the token is still stored; null changes nothing.
  ASSERT_TRUE(backend().call("main", "resolve_force_refresh", R"({"requestId":7,"token":"again"})").ok);
  EXPECT_EQ(token(), "again");
  // Request 8 has no waiter, and an answer with the token missing or null leaves the stored
  // "again" in place.
  ASSERT_TRUE(backend().call("main", "resolve_force_refresh", R"({"requestId":8})").ok);
  ASSERT_TRUE(backend().call("main", "resolve_force_refresh", R"({"requestId":8,"token":null})").ok);
  EXPECT_EQ(token(), "again");
}

TEST_F(Auth, ANullAnswerDeliversNoToken) {
  auto [sender, receiver] = rt::oneshot<std::optional<std::string>>();
  app().state<PendingRefreshes>().with([&](auto& table) { table.emplace(1, std::move(sender)); });
  // A null token reaches the waiter as nullopt and stores nothing, so the token stays unset.
  ASSERT_TRUE(backend().call("main", "resolve_force_refresh", R"({"requestId":1,"token":null})").ok);
  auto delivered = rt::block_on(receiver.recv());
  ASSERT_TRUE(delivered);
  EXPECT_EQ(*delivered, std::nullopt);
  EXPECT_EQ(token(), std::nullopt);
}

TEST_F(Auth, TheRefreshLoopAsksOnlyWhileSignedIn) {
  // The loop runs with 20ms and must send no auth:refresh-request while no token is stored. Later,
  // at least two requests show it keeps asking once one is.
  auto loop = rt::spawn(token_refresh_loop(app(), 20ms));
  EXPECT_TRUE(stays_true([&] { return events("auth:refresh-request").empty(); }));

  app().state<AuthToken>().set("t");
  ASSERT_TRUE(eventually([&] { return events("auth:refresh-request").size() >= 2; }));
  EXPECT_EQ(events("auth:refresh-request")[0].target, "main");

  // Signed out, it stops asking; signed in again, it asks again.
  app().state<AuthToken>().set(std::nullopt);
  (void)stays_true([] { return true; });  // an ask already on its way arrives meanwhile
  // Counted after the settling wait, so any later increase can only come from a new ask.
  const std::size_t asked = events("auth:refresh-request").size();
  EXPECT_TRUE(stays_true([&] { return events("auth:refresh-request").size() == asked; }));
  app().state<AuthToken>().set("t2");
  ASSERT_TRUE(eventually([&] { return events("auth:refresh-request").size() >= asked + 2; }));
  // Aborted so the spawned loop does not outlive the test's application.
  loop.abort();
}

TEST_F(Auth, TheSignInPromptOpensTheAccountPage) {
  // Called before the popup window exists. After pump, the account page has been asked for with
  // signin_required and the main window is visible.
  prompt_sign_in(app());  // before the popup exists
  backend().pump();
  EXPECT_THAT(payloads("app:navigate"), ElementsAre(R"({"page":"account","reason":"signin_required"})"));
  EXPECT_TRUE(backend().window_state("main")->visible);
}

}  // namespace
}  // namespace parlune
