#pragma once
// The local stand-ins that a test build talks to instead of the real services: a test backend that
// answers generation requests, and the sign-in service's stand-in (fixtures/sign_in_service.hpp), with
// the sign-in a user makes against it on the main page's account form.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app_session.hpp"
#include "fixtures/sign_in_service.hpp"
#include "fixtures/test_server.hpp"

namespace parlune::e2e {

// 20 MB of answer in lines of a hundred bytes, so that the editor lays it out line by line.
const std::string& huge_answer();

// The local test backend: answers each generation request by the text selected for it, streamed word
// by word after "[local] ". A text with "fails" in it gets a 500; one with "renew" in it is refused once
// as an expired token, the first time it comes; one with "huge" is answered with huge_answer(). An
// explanation is the structured result a real backend gives, streamed in pieces.
class LocalTestBackend {
 public:
  LocalTestBackend();

  std::string base_url() const { return server_.base_url(); }
  std::vector<testing::ReceivedRequest> generate_requests_about(const std::string& word) const;

 private:
  testing::ScriptedAnswer answer(const testing::ReceivedRequest& request);
  static testing::ScriptedAnswer explanation(const std::string& text);
  static testing::ScriptedAnswer huge();

  std::atomic<bool> renewed_{false};
  testing::TestServer server_;  // last: it answers from its own thread as soon as it is built
};

std::string authorization_of(const testing::ReceivedRequest& request);

// The one account the stand-in knows, and the code it "sent".
inline const std::string kEmail = "e2e.user@example.com";
inline const std::string kCode = "424242";

// Until the page's script has loaded the service's client, it could not send a code.
std::expected<void, std::string> wait_for_sign_in_client(const testing::SignInStandIn& service);

// On the account form the main page shows, types the e-mail and then the code into their fields, each
// confirmed with Enter, as anyone would; returns once the page says who is signed in. The screenshots
// of the code view and the signed-in view are "<step>-code-sent" and "<step>-signed-in".
std::expected<void, std::string> sign_in_with_code(AppSession& session, const testing::SignInStandIn& service,
                                                   std::string_view step);

// What the stand-in received, for the message of a failed step.
std::string received_by(const testing::SignInStandIn& service);

// Whether `authorization` is "Bearer " and a session token the stand-in issued, counting from its
// `first_token`-th one.
::testing::AssertionResult issued_by(const testing::SignInStandIn& service, const std::string& authorization,
                                     std::size_t first_token = 0);

}  // namespace parlune::e2e
