#include "local_services.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

namespace parlune::e2e {

// The handler calls answer() on the server's thread; renewed_ is declared before server_, so it is
// built before any request can reach it.
LocalTestBackend::LocalTestBackend()
    : server_([this](const testing::ReceivedRequest& request) { return answer(request); }) {}

// Matches the raw body, not the parsed text, so the word counts wherever it appears in the JSON,
// "mode" included.
std::vector<testing::ReceivedRequest> LocalTestBackend::generate_requests_about(const std::string& word) const {
  std::vector<testing::ReceivedRequest> found;
  for (auto& request : server_.requests())
    if (request.target == "/generate" && request.body.find(word) != std::string::npos) found.push_back(request);
  return found;
}

testing::ScriptedAnswer LocalTestBackend::answer(const testing::ReceivedRequest& request) {
  // Parsed without exceptions: a body that is not JSON is not an object, so text is "" and the
  // answer is the "[local] " piece alone.
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  const std::string text = body.is_object() ? body.value("text", "") : "";
  auto error = [](std::uint16_t status, const char* code) {
    return testing::ScriptedAnswer{.status = status,
                                   .headers = {{"Content-Type", "application/json"}},
                                   .pieces = {fmt::format(R"({{"error":"{}"}})", code)},
                                   .framing = testing::ScriptedAnswer::Framing::content_length};
  };
  // The checks run in this order, so "renew fails" gets the 500 and leaves the one refusal for a
  // later request.
  if (text.find("fails") != std::string::npos) return error(500, "the test backend failed");
  // exchange returns the old flag, so only the first "renew" request in this backend's life gets
  // the 401 and the retry falls through to the cases below; atomic because answer() runs on the
  // server's thread.
  if (text.find("renew") != std::string::npos && !renewed_.exchange(true)) return error(401, "token expired");
  if (text.find("huge") != std::string::npos) return huge();
  if (body.is_object() && body.value("mode", "") == "explain") return explanation(text);
  testing::ScriptedAnswer streamed{.headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .pieces = {"[local] "}};
  // Each piece ends just after its space; with no space left, find gives npos, min clamps it to
  // size - 1 and end is size. "to be" gives "to " then "be"; an empty text adds nothing.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size() - 1) + 1;
    streamed.pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  // Pieces further apart than a frame: the core sends the text that arrives within one frame as one
  // event, and the popup is to see the answer grow.
  streamed.before_piece = [](std::size_t) { std::this_thread::sleep_for(milliseconds(50)); };
  return streamed;
}

const std::string& huge_answer() {
  static const std::string text = [] {
    std::string line = "A huge answer streams into the popup, which goes on painting until the user accepts it.";
    // Pads or cuts the sentence to 99 characters, so with its newline each line is 100 bytes and
    // the text is exactly 200,000 lines.
    line.resize(99, '.');
    line += '\n';
    std::string whole;
    whole.reserve(20'000'000);
    while (whole.size() < 20'000'000) whole += line;
    return whole;
  }();
  return text;
}

// The whole huge answer, as fast as the server writes it, in pieces of 64 KiB.
testing::ScriptedAnswer LocalTestBackend::huge() {
  testing::ScriptedAnswer streamed{.headers = {{"Content-Type", "text/plain; charset=utf-8"}}};
  const std::string& text = huge_answer();
  constexpr std::size_t kPiece = 64 * 1024;
  // 20,000,000 bytes make 305 full pieces and a last one of 11,520 bytes, since substr stops at
  // the end; with no before_piece they go back to back.
  for (std::size_t at = 0; at < text.size(); at += kPiece) streamed.pieces.push_back(text.substr(at, kPiece));
  return streamed;
}

// A dictionary entry for a text of up to three words, else a passage's summary and key points; cut into
// pieces that are not JSON on their own, since the popup may read the result only once whole.
testing::ScriptedAnswer LocalTestBackend::explanation(const std::string& text) {
  // Counts spaces, so "a b c" is 3 words and gets the dictionary entry; a double space adds a word
  // and an empty text counts as one.
  const auto words = std::count(text.begin(), text.end(), ' ') + 1;
  const nlohmann::json dictionary{{"kind", "dictionary"},
                                  {"definition", "[local] What \"" + text + "\" means, in one sentence."},
                                  {"usage", {"A first sentence that uses it.", "A second one."}}};
  const nlohmann::json passage{
      {"kind", "passage"},
      {"summary", "[local] The passage \"" + text + "\" explained in one sentence."},
      {"keyPoints",
       {"The first point the passage makes.",
        "A second point, a little longer than the first, so that it takes two lines.", "The last point."}}};
  const std::string result = (words <= 3 ? dictionary : passage).dump();
  testing::ScriptedAnswer streamed{
      .headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Language", "en"}}};
  constexpr std::size_t kPieces = 6;
  // The size is a sixth plus one, so there are at most six pieces: a 300-byte result gives 51-byte
  // pieces at 0, 51, …, 255, the last 45 bytes.
  const std::size_t size = result.size() / kPieces + 1;
  for (std::size_t start = 0; start < result.size(); start += size) streamed.pieces.push_back(result.substr(start, size));
  streamed.before_piece = [](std::size_t) { std::this_thread::sleep_for(milliseconds(150)); };
  return streamed;
}

std::string authorization_of(const testing::ReceivedRequest& request) {
  const auto found = request.headers.find("authorization");
  return found == request.headers.end() ? "" : found->second;
}

// The first ask comes once the main page has fetched and run the service's script, which takes as long
// as a page's start on a loaded machine.
std::expected<void, std::string> wait_for_sign_in_client(const testing::SignInStandIn& service) {
  const bool asked = wait_until(
      [&] {
        const auto requests = service.requests();
        return std::any_of(requests.begin(), requests.end(), [](const testing::ReceivedRequest& r) {
          return r.method == "GET" && r.target.starts_with("/v1/client?");
        });
      },
      milliseconds(20000));
  if (!asked) return std::unexpected("the main page never asked the sign-in service for its client");
  return {};
}

std::expected<void, std::string> sign_in_with_code(AppSession& session, const testing::SignInStandIn& service,
                                                   std::string_view step) {
  Trace& trace = session.trace();
  const std::size_t from = trace.mark();
  auto screenshot_of = [&](std::string_view view) -> std::expected<void, std::string> {
    auto taken = screenshot(PARLUNE_E2E_SCREENSHOTS, fmt::format("{}-{}", step, view));
    if (!taken) return std::unexpected(taken.error());
    return {};
  };
  if (auto typed = session.type_into_main("input:email", kEmail); !typed) return typed;
  session.x().chord({"Return"});
  if (auto sent = trace.wait_for("the code view", page_text_contains("main", "We sent a code to"), from); !sent)
    return std::unexpected(sent.error() + received_by(service));
  if (auto taken = screenshot_of("code-sent"); !taken) return taken;
  // The page moves the focus to the code field itself.
  if (auto typed = session.type_into_focused_main("input:code", kCode); !typed) return typed;
  session.x().chord({"Return"});
  if (auto signed_in = trace.wait_for("the signed-in row", page_text_contains("main", "Signed in as"), from); !signed_in)
    return std::unexpected(signed_in.error() + received_by(service));
  // The last screenshot's result is the sign-in's, so a failed screenshot fails it although the
  // user is signed in.
  return screenshot_of("signed-in");
}

std::string received_by(const testing::SignInStandIn& service) {
  std::string text = "\nthe sign-in service received:";
  for (const auto& r : service.requests())
    text += fmt::format("\n  {} {} {}", r.method, r.target.substr(0, r.target.find('?')), r.body);
  return text;
}

::testing::AssertionResult issued_by(const testing::SignInStandIn& service, const std::string& authorization,
                                     std::size_t first_token) {
  // Tokens before first_token are skipped; past the end nothing matches, and the min keeps the
  // count in the message at 0.
  const auto tokens = service.session_tokens();
  for (std::size_t i = first_token; i < tokens.size(); ++i)
    if (authorization == "Bearer " + tokens[i]) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << authorization << "\" is none of the "
                                       << tokens.size() - std::min(first_token, tokens.size())
                                       << " session tokens the stand-in issued from its token " << first_token;
}

}  // namespace parlune::e2e
