// Page calls through the shell: routing to the command handler, the shell's own operations and the
// permission check, events to listeners, and answers that arrive exactly once.

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "parlune/shell/app.hpp"
#include "parlune/shell/headless.hpp"

namespace parlune::shell {
namespace {

using ::testing::HasSubstr;

Context test_context() {
  Context context;
  context.identity.product_name = "Parlune";
  context.identity.version = "0.4.0";
  context.identity.identifier = "com.brellwick.parlune";
  context.main_window.label = "main";
  context.main_window.visible = false;
  context.permissions.grant("plugin:event|listen", {"main", "popup", "picker"});
  context.permissions.grant("plugin:event|unlisten", {"main", "popup", "picker"});
  context.permissions.grant("plugin:event|emit", {"main"});
  context.permissions.grant("plugin:app|version", {"main"});
  context.permissions.grant("plugin:window|hide", {"popup"});
  context.permissions.grant("plugin:window|start_dragging", {"popup"});
  context.permissions.grant("plugin:opener|open_url", {"main"});
  context.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return context;
}

class PageCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    Builder builder(backend);
    builder.plugin(plugins::opener());
    builder.invoke_handler([this](const App&, Invocation& call) {
      if (call.command == "echo") {
        call.responder.resolve(std::get<Json>(call.payload));
        return true;
      }
      if (call.command == "later") {
        // Answered from another thread, after the handler returned.
        std::thread([responder = std::move(call.responder)]() mutable { responder.resolve_json("42"); }).detach();
        return true;
      }
      if (call.command == "drop") return (void)Responder(std::move(call.responder)), true;
      if (call.command == "bytes") {
        call.responder.resolve(Json(std::get<Bytes>(call.payload).size()));
        return true;
      }
      seen_unhandled.push_back(call.command);
      return false;
    });
    auto built = builder.build(test_context());
    ASSERT_TRUE(built) << built.error().message;
    app.emplace(*built);
    for (const char* label : {"popup", "picker"}) {
      WindowOptions options;
      options.label = label;
      options.visible = false;
      ASSERT_TRUE(app->create_window(options));
    }
  }

  std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
  std::optional<App> app;
  std::vector<std::string> seen_unhandled;
};

TEST_F(PageCalls, ApplicationCommandsAnswerFromEveryWindow) {
  for (const char* label : {"main", "popup", "picker"}) {
    auto answer = backend->call(label, "echo", R"({"a":1})");
    ASSERT_TRUE(answer.ok) << label << ": " << answer.error;
    EXPECT_EQ(answer.value, Json({{"a", 1}}));
  }
}

TEST_F(PageCalls, UnknownCommandIsRejectedWithItsName) {
  auto answer = backend->call("main", "no_such_command");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "command no_such_command not found");
  EXPECT_EQ(seen_unhandled, std::vector<std::string>{"no_such_command"});
}

TEST_F(PageCalls, AnswersArriveExactlyOnceFromAnyThreadAndDroppedOnesReject) {
  auto later = backend->call("main", "later");
  ASSERT_TRUE(later.ok) << later.error;
  EXPECT_EQ(later.value, 42);

  auto dropped = backend->call("main", "drop");
  EXPECT_FALSE(dropped.ok);
  EXPECT_THAT(dropped.error, HasSubstr("dropped without an answer"));
}

TEST_F(PageCalls, RawByteBodyReachesTheHandlerAsBytes) {
  auto answer = backend->call_bytes("picker", "bytes", Bytes{1, 2, 3, 4, 5});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, 5);
}

TEST_F(PageCalls, MalformedMessagesAreRejectedSayingWhatIsWrong) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string lone = "malformed call: a string holds a lone surrogate, which is not Unicode text";
  struct Case {
    std::string message;
    std::string error;
  };
  const Case cases[] = {
      {"not json", "malformed call: not valid JSON"},
      {"[]", "malformed call: not a JSON object"},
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
    auto answer = backend->post_raw("main", c.message);
    EXPECT_FALSE(answer.ok) << c.message.substr(0, 80);
    EXPECT_EQ(answer.error, c.error) << c.message.substr(0, 80);
  }
}

TEST_F(PageCalls, TheBoundsCountStructureNotText) {
  // Brackets, quotes and a whole surrogate pair inside a string are text, not structure.
  for (std::string text : {std::string(1000, '['), std::string(R"(\"[{)"), std::string(R"(\ud83d\ude00 \\u)")}) {
    auto answer = backend->post_raw("main", R"({"cmd":"no_such","args":{"text":")" + text + "\"}}");
    EXPECT_EQ(answer.error, "command no_such not found") << text;
  }
  // The call object itself and its arguments take two of the levels.
  const std::string deepest = std::string(kPageCallDepth - 2, '[') + std::string(kPageCallDepth - 2, ']');
  auto nested = backend->post_raw("main", R"({"cmd":"no_such","args":{"x":)" + deepest + "}}");
  EXPECT_EQ(nested.error, "command no_such not found");
}

struct OperationCase {
  const char* window;
  const char* operation;
  const char* args;
  bool allowed;
};

class ShellOperations : public PageCalls, public ::testing::WithParamInterface<OperationCase> {};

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

INSTANTIATE_TEST_SUITE_P(
    Table, ShellOperations,
    ::testing::Values(OperationCase{"popup", "plugin:window|hide", "{}", true},
                      OperationCase{"picker", "plugin:window|hide", "{}", false},
                      OperationCase{"main", "plugin:window|hide", "{}", false},
                      OperationCase{"popup", "plugin:event|emit", R"({"event":"x"})", false},
                      OperationCase{"main", "plugin:event|emit", R"({"event":"x"})", true},
                      OperationCase{"picker", "plugin:event|listen", R"({"event":"x"})", true},
                      OperationCase{"picker", "plugin:app|version", "{}", false},
                      OperationCase{"main", "plugin:app|version", "{}", true}));

TEST_F(PageCalls, PopupHidesItselfThroughItsOperation) {
  ASSERT_TRUE(app->window("popup")->show());
  ASSERT_TRUE(backend->call("popup", "plugin:window|hide").ok);
  EXPECT_FALSE(backend->window_state("popup")->visible);
}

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
  EXPECT_EQ(opened.size(), 4u);
}

TEST_F(PageCalls, EventsReachOnlyListeningWindowsOfTheirTarget) {
  backend->listen("popup", "rephrase:chunk");
  backend->listen("picker", "rephrase:chunk");
  ASSERT_TRUE(app->emit_to("popup", "rephrase:chunk", R"({"requestId":0,"text":"a"})"));
  ASSERT_TRUE(app->emit("main:hidden", "null"));  // nobody listens
  backend->pump();

  auto popup = backend->window_state("popup")->delivered;
  ASSERT_EQ(popup.size(), 1u);
  EXPECT_EQ(popup[0], (std::pair<std::string, std::string>{"rephrase:chunk", R"({"requestId":0,"text":"a"})"}));
  EXPECT_TRUE(backend->window_state("picker")->delivered.empty());

  auto log = backend->emitted();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, std::optional<std::string>("popup"));
  EXPECT_EQ(log[1].target, std::nullopt);
}

TEST_F(PageCalls, UnlistenStopsDelivery) {
  backend->listen("main", "app:navigate");
  ASSERT_TRUE(backend->call("main", "plugin:event|unlisten", R"({"event":"app:navigate"})").ok);
  ASSERT_TRUE(app->emit("app:navigate", "{}"));
  backend->pump();
  EXPECT_TRUE(backend->window_state("main")->delivered.empty());
}

TEST_F(PageCalls, EmitFromAWorkerIsDeliveredOnTheMainThread) {
  backend->listen("main", "update:available");
  std::thread([&] { ASSERT_TRUE(app->emit_to("main", "update:available", "{}")); }).join();
  EXPECT_TRUE(backend->window_state("main")->delivered.empty());  // queued, not yet run
  backend->pump();
  EXPECT_EQ(backend->window_state("main")->delivered.size(), 1u);
}

TEST_F(PageCalls, MainWindowComesFromTheConfigurationHidden) {
  auto main = backend->window_state("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(main->visible);
}

TEST(Builder, RefusesASecondObjectOfOneType) {
  auto backend = std::make_shared<HeadlessBackend>();
  Builder builder(backend);
  builder.manage(std::make_shared<int>(1)).manage(std::make_shared<int>(2));
  auto built = builder.build(test_context());
  ASSERT_FALSE(built);
  EXPECT_THAT(built.error().message, HasSubstr("managed twice"));
}

TEST(Builder, InitialisesPluginsInOrderAndStopsAtAFailure) {
  auto backend = std::make_shared<HeadlessBackend>();
  std::vector<std::string> order;
  Builder builder(backend);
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
