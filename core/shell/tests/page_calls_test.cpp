// Page calls through the shell: routing to the command handler, the shell's own operations and the
// permission check, events to listeners, and answers that arrive exactly once.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parlune/shell/app.hpp"
#include "parlune/shell/headless.hpp"
#include "parlune/shell/pages.hpp"

namespace parlune::shell {
namespace testing {
// Defined by the build's embedded fixture table; test_context points the context's pages at it.
const PageTable& fixture_pages();
}  // namespace testing
namespace {

using ::testing::HasSubstr;

// Builds the configuration each test starts from: a hidden main window, the fixture pages, a
// permission row per shell operation listing the windows allowed to call it, the opener's URL
// patterns, a publishable key and the page policies. Only main gets the credential and sign-in
// operations, and only popup gets hide and start_dragging.
Context test_context() {
  Context context;
  context.identity.product_name = "Parlune";
  context.identity.version = "0.4.0";
  context.identity.identifier = "com.brellwick.parlune";
  context.main_window.label = "main";
  context.main_window.visible = false;
  context.pages = &testing::fixture_pages();
  // listen and unlisten are granted to all three windows, so any window may subscribe. emit is
  // granted to main alone, which ShellOperations checks by calling it from popup.
  context.permissions.grant("plugin:event|listen", {"main", "popup", "picker"});
  context.permissions.grant("plugin:event|unlisten", {"main", "popup", "picker"});
  context.permissions.grant("plugin:event|emit", {"main"});
  context.permissions.grant("plugin:app|version", {"main"});
  context.permissions.grant("plugin:window|hide", {"popup"});
  context.permissions.grant("plugin:window|start_dragging", {"popup"});
  context.permissions.grant("plugin:opener|open_url", {"main"});
  for (const char* operation : {"plugin:credentials|get_client_token", "plugin:credentials|set_client_token",
                                "plugin:credentials|delete_client_token", "plugin:sign_in|publishable_key"})
    context.permissions.grant(operation, {"main"});
  // OpenerAcceptsOnlyItsSchemes tests these patterns: four URLs pass, and file, javascript, ftp
  // and a bare "https:" are refused.
  context.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  context.sign_in_publishable_key = "pk_live_Y2xlcmsuZXhhbXBsZS5jb20k";
  // Windows without their own entry, here popup and picker, get the fallback policy, as
  // EachWindowsPagesCarryThatWindowsPolicy checks.
  context.page_policies.fallback = "default-src 'self'";
  context.page_policies.by_window.emplace("main", "default-src 'self' https://clerk.example.com");
  return context;
}

// Fixture that builds an App over a headless backend with the opener and credential-store plugins
// and a handler for four test commands. It then adds the hidden popup and picker windows beside
// main.
class PageCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    Builder builder(backend);
    builder.plugin(plugins::opener()).plugin(plugins::credential_store());
    // Returning true means the handler took the call. Returning false records the name in
    // seen_unhandled and leaves the call to be rejected as "command ... not found".
    builder.invoke_handler([this](const App&, Invocation& call) {
      if (call.command == "echo") {
        // echo answers with the JSON arguments unchanged, so the argument tests can compare the
        // answer with Json::parse of what was sent.
        call.responder.resolve(std::get<Json>(call.payload));
        return true;
      }
      if (call.command == "later") {
        // Answered from another thread, after the handler returned.
        std::thread([responder = std::move(call.responder)]() mutable { responder.resolve_json("42"); }).detach();
        return true;
      }
      // The responder is moved into a temporary that is destroyed at once without answering. The
      // test expects this to reject the call with a "dropped without an answer" error.
      if (call.command == "drop") return (void)Responder(std::move(call.responder)), true;
      if (call.command == "bytes") {
        // A raw byte body arrives as Bytes rather than Json, and the answer is its length.
        call.responder.resolve(Json(std::get<Bytes>(call.payload).size()));
        return true;
      }
      seen_unhandled.push_back(call.command);
      return false;
    });
    // Building can fail, for example when a type is managed twice or a plugin fails to initialise.
    // ASSERT_TRUE then stops SetUp and prints the message.
    auto built = builder.build(test_context());
    ASSERT_TRUE(built) << built.error().message;
    // app is optional because an App exists only once the build has succeeded.
    app.emplace(*built);
    for (const char* label : {"popup", "picker"}) {
      WindowOptions options;
      options.label = label;
      options.visible = false;
      ASSERT_TRUE(app->create_window(options));
    }
  }

  // Shared with the Builder, so the test drives page calls, listeners and the event pump through
  // the same backend the app uses.
  std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
  std::optional<App> app;
  std::vector<std::string> seen_unhandled;
};

TEST_F(PageCalls, ApplicationCommandsAnswerFromEveryWindow) {
  for (const char* label : {"main", "popup", "picker"}) {
    // Commands without a plugin prefix go to the invoke handler from any window; test_context
    // grants no permission row for echo.
    auto answer = backend->call(label, "echo", R"({"a":1})");
    ASSERT_TRUE(answer.ok) << label << ": " << answer.error;
    EXPECT_EQ(answer.value, Json({{"a", 1}}));
  }
}

TEST_F(PageCalls, UnknownCommandIsRejectedWithItsName) {
  auto answer = backend->call("main", "no_such_command");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "command no_such_command not found");
  // The handler is asked first, so the unknown name is recorded there before the call is rejected.
  EXPECT_EQ(seen_unhandled, std::vector<std::string>{"no_such_command"});
}

TEST_F(PageCalls, AnswersArriveExactlyOnceFromAnyThreadAndDroppedOnesReject) {
  // call returns with the answer, so the 42 that the detached thread sent is seen here.
  auto later = backend->call("main", "later");
  ASSERT_TRUE(later.ok) << later.error;
  EXPECT_EQ(later.value, 42);

  auto dropped = backend->call("main", "drop");
  EXPECT_FALSE(dropped.ok);
  EXPECT_THAT(dropped.error, HasSubstr("dropped without an answer"));
}

TEST_F(PageCalls, RawByteBodyReachesTheHandlerAsBytes) {
  // The five bytes reach the handler as Bytes, and it answers with their count, 5.
  auto answer = backend->call_bytes("picker", "bytes", Bytes{1, 2, 3, 4, 5});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, 5);
}

TEST_F(PageCalls, MalformedMessagesAreRejectedSayingWhatIsWrong) {
  // 100000 nested arrays, far past the 64-level bound named in the expected error.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string lone = "malformed call: a string holds a lone surrogate, which is not Unicode text";
  struct Case {
    std::string message;
    std::string error;
  };
  const Case cases[] = {
      {"not json", "malformed call: not valid JSON"},
      {R"({"cmd":"echo","args":{}} trailing)", "malformed call: not valid JSON"},
      {std::string(R"({"cmd":"echo","args":{}})") + '\0', "malformed call: not valid JSON"},
      {R"({"cmd":"echo","args":{"text":"a)" + std::string("\xff\xfe") + "\"}}", "malformed call: not valid JSON"},
      {R"({"cmd":"echo","args":{"text":"a)" + std::string("\xc3") + "\"}}", "malformed call: not valid JSON"},
      {R"({"cmd":"echo","args":{"text":"tab	inside"}})", "malformed call: not valid JSON"},
      {R"({"cmd":"echo","args":{"text":"unended}})", "malformed call: not valid JSON"},
      {R"({"cmd":"echo","args":{"text":"ends in half a character)" + std::string("\xe7"), "malformed call: not valid JSON"},
      {R"({"cmd":"echo","args":{"n":01}})", "malformed call: not valid JSON"},
      {"[]", "malformed call: not a JSON object"},
      {R"({"cmd":"echo","cmd":"later","args":{}})", "malformed call: a key is given twice"},
      {R"({"cmd":"echo","args":{"a":1},"args":{"b":2}})", "malformed call: a key is given twice"},
      {R"({"cmd":"echo","\u0063md":"later"})", "malformed call: a key is given twice"},
      {R"({"args":{}})", "malformed call: no command name"},
      {R"({"cmd":"bytes","bytes":"@@@"})", "malformed call: the byte body is not base64"},
      {R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":)" + deep + "}}",
       "malformed call: nested deeper than 64 levels"},
      {R"({"cmd":"echo","args":{"text":"a\ud800b"}})", lone},
      {R"({"cmd":"echo","args":{"text":"\udc00"}})", lone},
      {R"({"cmd":"echo","args":{"text":"\ud83d\u0041"}})", lone},
      {R"({"cmd":"echo","args":{"text":"\ud83d)", lone},
      {R"({"cmd":"echo","args":{"text":")" + std::string(kPageCallLimit, 'a') + "\"}}",
       "malformed call: larger than 134217728 bytes"},
  };
  for (const auto& c : cases) {
    // post_raw sends the whole message text as it is, so the shell's parser sees the malformed
    // input directly.
    auto answer = backend->post_raw("main", c.message);
    EXPECT_FALSE(answer.ok) << c.message.substr(0, 80);
    EXPECT_EQ(answer.error, c.error) << c.message.substr(0, 80);
  }
}

// A call is read in place, strings decoded where they stand: every value arrives as the JSON text
// says, whatever its escapes, numbers or size.
TEST_F(PageCalls, ArgumentsArriveAsTheirJsonSays) {
  // Whole escaped lines are added until the string reaches 4 << 20 = 4194304 bytes, so the last
  // echo case checks that a large string full of escapes is decoded whole.
  std::string large;
  while (large.size() < (4u << 20)) large += R"(a line with \"quotes\", a tab \t and an \u00e9\n)";
  const std::string cases[] = {
      R"({"text":"plain"})",
      R"({"text":"\"\\\/\b\f\n\r\t \u00e9 \u20ac \ud83d\ude00 nul:\u0000:end"})",
      R"({"text":"é € 😀 written as they are"})",
      R"({"text":"","list":[],"object":{}})",
      R"({"n":[0,-0,1,-1,9007199254740993,18446744073709551615,-9223372036854775808,1.5,-2.5e-3,1E300]})",
      R"({"n":[18446744073709551616,0.1,123456789012345678901234567890]})",
      R"({"nested":[[1,[2,[3,{"k":[true,false,null]}]]]]})",
      R"({"twice":1,"twice":2})",
      R"(  {  "spaced" :  [ 1 , 2 ]  }  )",
      R"({"text":")" + large + R"("})",
  };
  for (const auto& args : cases) {
    auto answer = backend->call("main", "echo", args);
    ASSERT_TRUE(answer.ok) << args.substr(0, 80) << ": " << answer.error;
    // The reference is Json::parse of the same text, so whatever it makes of the repeated key or
    // the numbers past 64 bits is what the shell must match.
    EXPECT_EQ(answer.value, Json::parse(args)) << args.substr(0, 80);
  }
}

TEST_F(PageCalls, TheBoundsCountStructureNotText) {
  // Brackets, quotes and a whole surrogate pair inside a string are text, not structure.
  for (std::string text : {std::string(1000, '['), std::string(R"(\"[{)"), std::string(R"(\ud83d\ude00 \\u)")}) {
    // The command is unknown on purpose: "not found" can only come after the message has parsed.
    auto answer = backend->post_raw("main", R"({"cmd":"no_such","args":{"text":")" + text + "\"}}");
    EXPECT_EQ(answer.error, "command no_such not found") << text;
  }
  // The call object itself and its arguments take two of the levels.
  const std::string deepest = std::string(kPageCallDepth - 2, '[') + std::string(kPageCallDepth - 2, ']');
  auto nested = backend->post_raw("main", R"({"cmd":"no_such","args":{"x":)" + deepest + "}}");
  EXPECT_EQ(nested.error, "command no_such not found");
}

// One permission row: the calling window, the shell operation, its JSON arguments, and whether the
// grants in test_context allow it.
struct OperationCase {
  const char* window;
  const char* operation;
  const char* args;
  bool allowed;
};

class ShellOperations : public PageCalls, public ::testing::WithParamInterface<OperationCase> {};

// A refusal names both the operation and the calling window. Allowed rows only need to succeed, so
// their args must be valid for the operation.
TEST_P(ShellOperations, AreCheckedAgainstTheCallingWindowsRow) {
  const auto& c = GetParam();
  auto answer = backend->call(c.window, c.operation, c.args);
  if (c.allowed) {
    EXPECT_TRUE(answer.ok) << answer.error;
  } else {
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, std::string(c.operation) + " not allowed on window " + c.window);
  }
}

// Each operation is tried from a window inside its grant and from one outside it. picker may
// listen because listen is granted to every window. emit, version, the credential and sign-in
// operations belong to main alone, and hide belongs to popup.
INSTANTIATE_TEST_SUITE_P(
    Table, ShellOperations,
    ::testing::Values(OperationCase{"popup", "plugin:window|hide", "{}", true},
                      OperationCase{"picker", "plugin:window|hide", "{}", false},
                      OperationCase{"main", "plugin:window|hide", "{}", false},
                      OperationCase{"popup", "plugin:event|emit", R"({"event":"x"})", false},
                      OperationCase{"main", "plugin:event|emit", R"({"event":"x"})", true},
                      OperationCase{"picker", "plugin:event|listen", R"({"event":"x"})", true},
                      OperationCase{"picker", "plugin:app|version", "{}", false},
                      OperationCase{"main", "plugin:app|version", "{}", true},
                      OperationCase{"main", "plugin:credentials|get_client_token", "{}", true},
                      OperationCase{"popup", "plugin:credentials|get_client_token", "{}", false},
                      OperationCase{"picker", "plugin:credentials|set_client_token", R"({"token":"t"})", false},
                      OperationCase{"popup", "plugin:credentials|delete_client_token", "{}", false},
                      OperationCase{"picker", "plugin:sign_in|publishable_key", "{}", false}));

// ---- the sign-in operations of the main page ----

TEST_F(PageCalls, TheClientTokenIsStoredReadAndDeletedUnderTheShellsOwnKey) {
  // A secret the page never wrote; the checks below show that the token operations neither read,
  // replace nor delete it.
  backend->with_system([](auto& s) { s.secrets["other-secret"] = "not the page's"; });
  auto empty = backend->call("main", "plugin:credentials|get_client_token");
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_EQ(empty.value, Json(nullptr)) << "nothing stored reads as null";

  // Setting the token twice keeps only the latest one under a single key, so two entries remain:
  // the other secret and the token.
  ASSERT_TRUE(backend->call("main", "plugin:credentials|set_client_token", R"({"token":"first"})").ok);
  auto stored = backend->call("main", "plugin:credentials|set_client_token", R"({"token":"client.jwt.2"})");
  ASSERT_TRUE(stored.ok) << stored.error;
  EXPECT_EQ(stored.value, Json(nullptr));
  EXPECT_EQ(backend->call("main", "plugin:credentials|get_client_token").value, Json("client.jwt.2"));
  auto secrets = backend->with_system([](auto& s) { return s.secrets; });
  EXPECT_EQ(secrets.size(), 2u) << "the token went under a second key";
  EXPECT_EQ(secrets.at("other-secret"), "not the page's");

  // After a delete only the other secret remains, and a second delete still succeeds when nothing
  // is stored.
  auto deleted = backend->call("main", "plugin:credentials|delete_client_token");
  ASSERT_TRUE(deleted.ok) << deleted.error;
  EXPECT_EQ(backend->call("main", "plugin:credentials|get_client_token").value, Json(nullptr));
  EXPECT_TRUE(backend->call("main", "plugin:credentials|delete_client_token").ok) << "deleting twice is fine";
  EXPECT_EQ(backend->with_system([](auto& s) { return s.secrets; }),
            (std::map<std::string, std::string>{{"other-secret", "not the page's"}}));
}

// A refused set of arguments and a fragment its error must contain. The args value TOO_LONG is
// replaced by a token built at run time.
struct BadTokenCase {
  const char* args;
  const char* error;
};

class ClientTokenArguments : public PageCalls, public ::testing::WithParamInterface<BadTokenCase> {};

TEST_P(ClientTokenArguments, AreRefusedBeforeTheStoreIsTouched) {
  // TOO_LONG becomes a token of 16 * 1024 + 1 = 16385 bytes, one past the limit that
  // AClientTokenAtTheLimitIsKept accepts.
  const std::string args = GetParam().args == std::string_view("TOO_LONG")
                               ? Json{{"token", std::string(16 * 1024 + 1, 'k')}}.dump()
                               : GetParam().args;
  auto answer = backend->call("main", "plugin:credentials|set_client_token", args);
  EXPECT_FALSE(answer.ok);
  EXPECT_THAT(answer.error, HasSubstr(GetParam().error));
  // The store is still empty, so each refusal happens before anything is written.
  EXPECT_TRUE(backend->with_system([](auto& s) { return s.secrets.empty(); }));
}

INSTANTIATE_TEST_SUITE_P(Table, ClientTokenArguments,
                         ::testing::Values(BadTokenCase{"{}", "token"}, BadTokenCase{R"({"token":null})", "token"},
                                           BadTokenCase{R"({"token":7})", "expected a string"},
                                           BadTokenCase{"TOO_LONG", "longer than 16384 bytes"},
                                           BadTokenCase{R"({"token":"nul\u0000after"})", "holds a NUL character"}));

TEST_F(PageCalls, AClientTokenAtTheLimitIsKept) {
  // Exactly 16384 bytes, the limit itself, is stored and read back unchanged.
  const std::string token(16 * 1024, 'k');
  ASSERT_TRUE(backend->call("main", "plugin:credentials|set_client_token", Json{{"token", token}}.dump()).ok);
  EXPECT_EQ(backend->call("main", "plugin:credentials|get_client_token").value, Json(token));
}

TEST_F(PageCalls, AStoreThatFailsRejectsEachCallWithItsReason) {
  // credentials_error makes the headless store fail with this text, which reaches the page
  // unchanged as the error of get and delete.
  backend->with_system([](auto& s) { s.credentials_error = "no Secret Service is available to read a secret"; });
  for (const char* operation : {"plugin:credentials|get_client_token", "plugin:credentials|delete_client_token"}) {
    auto answer = backend->call("main", operation);
    EXPECT_FALSE(answer.ok) << operation;
    EXPECT_EQ(answer.error, "no Secret Service is available to read a secret") << operation;
  }
  auto set = backend->call("main", "plugin:credentials|set_client_token", R"({"token":"secret-value"})");
  EXPECT_FALSE(set.ok);
  // The set error may carry the store's reason, but it must not contain the token value.
  EXPECT_EQ(set.error.find("secret-value"), std::string::npos) << "the error repeats the secret: " << set.error;
}

TEST_F(PageCalls, TheMainPageReadsThePublishableKey) {
  // The key comes from the context's sign_in_publishable_key, and only main has the permission to
  // read it.
  auto key = backend->call("main", "plugin:sign_in|publishable_key");
  ASSERT_TRUE(key.ok) << key.error;
  EXPECT_EQ(key.value, Json("pk_live_Y2xlcmsuZXhhbXBsZS5jb20k"));
}

TEST_F(PageCalls, EachWindowsPagesCarryThatWindowsPolicy) {
  // main has its own entry in by_window, while popup and picker get the fallback. Both an HTML
  // page and a script asset carry the policy.
  for (const auto& [label, policy] : {std::pair{"main", "default-src 'self' https://clerk.example.com"},
                                      std::pair{"popup", "default-src 'self'"}, std::pair{"picker", "default-src 'self'"}}) {
    for (const char* path : {"/index.html", "/assets/main-T3st01.js"}) {
      auto served = backend->load_page(label, path);
      ASSERT_TRUE(served) << label << path << ": " << served.error().message;
      EXPECT_EQ(served->content_security_policy, policy) << label << path;
    }
  }
  // A path that is not in the table is not served.
  EXPECT_FALSE(backend->load_page("main", "/no-such-page.html"));
}

TEST_F(PageCalls, PopupHidesItselfThroughItsOperation) {
  // The popup starts hidden, so it is shown first; its own hide operation then hides it.
  ASSERT_TRUE(app->window("popup")->show());
  ASSERT_TRUE(backend->call("popup", "plugin:window|hide").ok);
  EXPECT_FALSE(backend->window_state("popup")->visible);
}

// start_dragging fails on a hidden window and never reaches the backend: drag_calls counts only
// the one call made while the window was shown.
TEST_F(PageCalls, OnlyAShownWindowCanBeDragged) {
  auto hidden = backend->call("popup", "plugin:window|start_dragging");
  EXPECT_FALSE(hidden.ok);
  EXPECT_EQ(hidden.error, "the window popup is not shown");
  EXPECT_EQ(backend->window_state("popup")->drag_calls, 0);

  ASSERT_TRUE(app->window("popup")->show());
  EXPECT_TRUE(backend->call("popup", "plugin:window|start_dragging").ok);
  ASSERT_TRUE(app->window("popup")->hide());
  EXPECT_FALSE(backend->call("popup", "plugin:window|start_dragging").ok);
  EXPECT_EQ(backend->window_state("popup")->drag_calls, 1);
}

TEST_F(PageCalls, UnknownShellOperationIsNotFound) {
  // An unknown operation under a known plugin prefix gets the same "not found" error as an unknown
  // command, not a permission error.
  auto answer = backend->call("main", "plugin:window|explode");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "command plugin:window|explode not found");
}

TEST_F(PageCalls, OpenerAcceptsOnlyItsSchemes) {
  for (const char* url : {"https://example.com/", "http://example.com/", "mailto:a@b.c", "tel:+100"})
    EXPECT_TRUE(backend->call("main", "plugin:opener|open_url", Json{{"url", url}}.dump()).ok) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "https:", "ftp://example.com/"})
    EXPECT_FALSE(backend->call("main", "plugin:opener|open_url", Json{{"url", url}}.dump()).ok) << url;
  auto opened = backend->with_system([](auto& s) { return s.opened_urls; });
  // Only the four accepted URLs reached the system opener; the refused ones were never opened.
  EXPECT_EQ(opened.size(), 4u);
}

TEST_F(PageCalls, EventsReachOnlyListeningWindowsOfTheirTarget) {
  backend->listen("popup", "rephrase:chunk");
  backend->listen("picker", "rephrase:chunk");
  // emit_to targets one window, so picker gets nothing even though it listens. emit without a
  // target goes to every listener, and here there are none.
  ASSERT_TRUE(app->emit_to("popup", "rephrase:chunk", R"({"requestId":0,"text":"a"})"));
  ASSERT_TRUE(app->emit("main:hidden", "null"));  // nobody listens
  // Emitted events are queued and delivered only when pump runs.
  backend->pump();

  auto popup = backend->window_state("popup")->delivered;
  ASSERT_EQ(popup.size(), 1u);
  EXPECT_EQ(popup[0], (std::pair<std::string, std::string>{"rephrase:chunk", R"({"requestId":0,"text":"a"})"}));
  EXPECT_TRUE(backend->window_state("picker")->delivered.empty());

  // The backend logs every emitted event with its target, std::nullopt for an untargeted one, even
  // when no window receives it.
  auto log = backend->emitted();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, std::optional<std::string>("popup"));
  EXPECT_EQ(log[1].target, std::nullopt);
}

TEST_F(PageCalls, UnlistenStopsDelivery) {
  backend->listen("main", "app:navigate");
  // unlisten arrives as a page call, so it goes through the permission check, which main passes.
  ASSERT_TRUE(backend->call("main", "plugin:event|unlisten", R"({"event":"app:navigate"})").ok);
  ASSERT_TRUE(app->emit("app:navigate", "{}"));
  backend->pump();
  EXPECT_TRUE(backend->window_state("main")->delivered.empty());
}

TEST_F(PageCalls, EmitFromAWorkerIsDeliveredOnTheMainThread) {
  backend->listen("main", "update:available");
  // The worker thread only queues the event; delivery waits for the pump on the test's thread.
  std::thread([&] { ASSERT_TRUE(app->emit_to("main", "update:available", "{}")); }).join();
  EXPECT_TRUE(backend->window_state("main")->delivered.empty());  // queued, not yet run
  backend->pump();
  EXPECT_EQ(backend->window_state("main")->delivered.size(), 1u);
}

TEST_F(PageCalls, MainWindowComesFromTheConfigurationHidden) {
  // Because context.main_window.visible is false, the window exists but stays hidden.
  auto main = backend->window_state("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->visible);
}

TEST(Builder, RefusesASecondObjectOfOneType) {
  auto backend = std::make_shared<HeadlessBackend>();
  Builder builder(backend);
  // Both objects are shared_ptr<int>, and one type may be managed only once, so the build fails
  // with "managed twice".
  builder.manage(std::make_shared<int>(1)).manage(std::make_shared<int>(2));
  auto built = builder.build(test_context());
  ASSERT_FALSE(built);
  EXPECT_THAT(built.error().message, HasSubstr("managed twice"));
}

TEST(Builder, InitialisesPluginsInOrderAndStopsAtAFailure) {
  auto backend = std::make_shared<HeadlessBackend>();
  std::vector<std::string> order;
  Builder builder(backend);
  // Each plugin records its name when initialised. The second one fails, so the third never runs,
  // and the error names the failing plugin and its reason.
  builder.plugin(Plugin{"first", [&](const App&) -> Result<void> { return order.push_back("first"), Result<void>{}; }})
      .plugin(Plugin{"second", [&](const App&) -> Result<void> {
                       order.push_back("second");
                       return fail("no display");
                     }})
      .plugin(Plugin{"third", [&](const App&) -> Result<void> { return order.push_back("third"), Result<void>{}; }});
  auto built = builder.build(test_context());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message, "plugin second failed to initialise: no display");
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace parlune::shell
