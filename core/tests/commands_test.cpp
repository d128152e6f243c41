// The command dispatcher: exact names, argument extraction by the table's rules, the two manners of
// running, and the answer forms.

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "parlune/shell/headless.hpp"

namespace parlune {
namespace {

using ::testing::HasSubstr;
using shell::Json;

// A small table shaped like the application's: commands with and without arguments, run on the
// main thread and as tasks, for one window or for every page.
struct Fixture {
  // Each Windows value lists the window labels a command serves; every_page adds "picker", so
  // get_locale is the only command the picker may call, as the CallingWindows cases check.
  const Windows main{"main"}, popup{"popup"}, every_page{"main", "popup", "picker"};
  // The promise and its shared future form a gate that set_autostart's task waits on; set_value
  // may be called only once per Fixture, so each test that owns a Fixture opens it exactly once.
  std::promise<void> task_may_run;
  std::shared_future<void> gate = task_may_run.get_future().share();
  // Atomic because the task writes it on its own thread while the test thread reads it.
  std::atomic<std::thread::id> task_thread;

  CommandTable table{{
      main_thread_command("copy_result", popup,
                          [](const App&, const Invocation& call) -> CommandResult {
                            // html is read before text, so a body lacking both is answered with
                            // the html error first.
                            auto html = shell::arg_string(call, "html");
                            if (!html) return answer_error(html.error());
                            auto text = shell::arg_string(call, "text");
                            if (!text) return answer_error(text.error());
                            return answer_null();
                          }),
      main_thread_command("resolve_force_refresh", main,
                          [](const App&, const Invocation& call) -> CommandResult {
                            auto id = shell::arg_u64(call, "requestId");
                            if (!id) return answer_error(id.error());
                            // Yields an error for a non-string value, and an empty optional when
                            // the key is absent or null, per AnOptionalStringLeftOutBehavesAsNull.
                            auto token = shell::arg_optional_string(call, "token");
                            if (!token) return answer_error(token.error());
                            return answer_string(token->value_or("<none>"));
                          }),
      main_thread_command("shortcut_registered", main, [](const App&, const Invocation&) { return answer_bool(true); }),
      main_thread_command("get_locale", every_page, [](const App&, const Invocation&) { return answer_string("pt-BR"); }),
      main_thread_command("regenerate", popup,
                          [](const App&, const Invocation&) {
                            return answer_error(shell::Error{"no active request to regenerate"});
                          }),
      task_command("set_autostart", main,
                   [this](App, const Invocation& call) -> rt::Task<CommandResult> {
                     // Blocks until the gate opens, so a test can observe that dispatch returned
                     // before any answer existed.
                     gate.wait();
                     // Recorded so a test can compare it with the calling thread.
                     task_thread = std::this_thread::get_id();
                     // Only a JSON boolean passes; the string "true" fails here, inside the task.
                     auto enabled = shell::arg_bool(call, "enabled");
                     if (!enabled) co_return answer_error(enabled.error());
                     co_return answer_null();
                   }),
  }};
};

// An application on the headless back end with its main window; the pages' calls go to `table` when
// one is given.
std::optional<App> app_on(std::shared_ptr<shell::HeadlessBackend> backend, const CommandTable* table = nullptr) {
  // The backend is shared so the test keeps its own pointer for driving calls after the builder
  // takes it.
  shell::Builder builder(std::move(backend));
  // Without a table no handler is installed; the DispatchTask tests call dispatch_command
  // themselves instead.
  if (table)
    builder.invoke_handler([table](const App& app, Invocation& call) { return dispatch_command(*table, app, call); });
  shell::Context context;
  context.main_window.label = "main";
  auto built = builder.build(std::move(context));
  // Build failure becomes nullopt, which every caller asserts against.
  return built ? std::optional<App>(*built) : std::nullopt;
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler keeps a pointer to f.table; f is declared before app, so it is destroyed after
    // app and the pointer stays valid.
    app = app_on(backend, &f.table);
    ASSERT_TRUE(app);
    // Opened right after building, so set_autostart runs without waiting in every Dispatch test.
    f.task_may_run.set_value();
  }

  Fixture f;
  std::shared_ptr<shell::HeadlessBackend> backend = std::make_shared<shell::HeadlessBackend>();
  std::optional<App> app;
};

struct NameCase {
  const char* name;
  bool handled;
};

class Names : public Dispatch, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Names, MatchByteForByte) {
  // No body is sent, which is enough because get_locale takes no arguments.
  auto answer = backend->call("main", GetParam().name);
  if (GetParam().handled) {
    EXPECT_TRUE(answer.ok) << answer.error;
  } else {
    EXPECT_FALSE(answer.ok);
    // For the empty name this expects "command  not found", with two spaces.
    EXPECT_EQ(answer.error, std::string("command ") + GetParam().name + " not found");
  }
}

// Only the exact name matches: changed case, a leading or trailing space, a hyphen or an empty
// name are all unknown.
INSTANTIATE_TEST_SUITE_P(Table, Names,
                         ::testing::Values(NameCase{"get_locale", true}, NameCase{"Get_locale", false},
                                           NameCase{"GET_LOCALE", false}, NameCase{"get_locale ", false},
                                           NameCase{" get_locale", false}, NameCase{"get-locale", false},
                                           NameCase{"", false}));

TEST_F(Dispatch, AnswerForms) {
  EXPECT_EQ(backend->call("main", "get_locale").value, "pt-BR");
  // The answer value is JSON, so answer_bool(true) compares equal to true and answer_null to
  // nullptr.
  EXPECT_EQ(backend->call("main", "shortcut_registered").value, true);
  EXPECT_EQ(backend->call("popup", "copy_result", R"({"html":"<b>x</b>","text":"x"})").value, nullptr);
  auto failed = backend->call("popup", "regenerate");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "no active request to regenerate");
}

TEST_F(Dispatch, EveryKeyOfACommandIsRequired) {
  auto answer = backend->call("popup", "copy_result", R"({"text":"x"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "command copy_result missing required key html");
}

TEST_F(Dispatch, ExtraKeysAreIgnored) {
  EXPECT_TRUE(backend->call("popup", "copy_result", R"({"html":"h","text":"t","unused":[1,2]})").ok);
}

TEST_F(Dispatch, AnOptionalStringLeftOutBehavesAsNull) {
  EXPECT_EQ(backend->call("main", "resolve_force_refresh", R"({"requestId":3})").value, "<none>");
  EXPECT_EQ(backend->call("main", "resolve_force_refresh", R"({"requestId":3,"token":null})").value, "<none>");
  EXPECT_EQ(backend->call("main", "resolve_force_refresh", R"({"requestId":3,"token":"t"})").value, "t");
  // A number where a string is expected fails rather than counting as absent.
  EXPECT_FALSE(backend->call("main", "resolve_force_refresh", R"({"requestId":3,"token":5})").ok);
}

TEST_F(Dispatch, ArgumentsAreTakenInTableOrder) {
  // Both keys are bad; the first key's error is the one answered.
  auto answer = backend->call("main", "resolve_force_refresh", R"({"requestId":-1,"token":5})");
  // -1 cannot be read as an unsigned 64-bit id, and the error names the key in backticks.
  EXPECT_THAT(answer.error, HasSubstr("`requestId`"));
}

struct WindowCase {
  const char* window;
  const char* command;
  bool allowed;
};

class CallingWindows : public Dispatch, public ::testing::WithParamInterface<WindowCase> {};

// Refused before the arguments are read and before a task is spawned, in the words of the shell's own
// refusal of a window's operation.
TEST_P(CallingWindows, ACommandServesOnlyTheWindowsThatCallIt) {
  const auto& c = GetParam();
  // One body carries the keys of every command; since extra keys are ignored, any allowed call
  // succeeds whichever command it names.
  auto answer = backend->call(c.window, c.command, R"({"html":"h","text":"t","requestId":1,"enabled":true})");
  if (c.allowed) {
    EXPECT_TRUE(answer.ok) << answer.error;
  } else {
    EXPECT_FALSE(answer.ok);
    // For example, "copy_result not allowed on window main".
    EXPECT_EQ(answer.error, std::string(c.command) + " not allowed on window " + c.window);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CallingWindows,
                         ::testing::Values(WindowCase{"popup", "copy_result", true},
                                           WindowCase{"main", "copy_result", false},
                                           WindowCase{"picker", "copy_result", false},
                                           WindowCase{"main", "resolve_force_refresh", true},
                                           WindowCase{"popup", "resolve_force_refresh", false},
                                           WindowCase{"main", "set_autostart", true},
                                           WindowCase{"picker", "set_autostart", false},
                                           WindowCase{"picker", "get_locale", true}));

TEST_F(Dispatch, RawByteBodyFailsACommandWithArgumentsAndRunsOneWithout) {
  // A raw byte body is not JSON, so a command that reads keys cannot extract them.
  auto with_args = backend->call_bytes("popup", "copy_result", shell::Bytes{0x01, 0x02});
  EXPECT_FALSE(with_args.ok);
  EXPECT_THAT(with_args.error, HasSubstr("raw byte body"));

  // get_locale reads no keys, so the bytes are never looked at.
  auto without = backend->call_bytes("picker", "get_locale", shell::Bytes{0x01, 0x02});
  ASSERT_TRUE(without.ok) << without.error;
  EXPECT_EQ(without.value, "pt-BR");
}

TEST(DispatchTask, ReturnsAtOnceAndTheArgumentErrorArrivesFromTheTask) {
  Fixture f;
  std::promise<std::string> reply;
  // The responder fulfils reply with the answer text, letting the test wait on it from this
  // thread.
  Invocation call{"set_autostart", Json::parse(R"({"enabled":"true"})"), "main",
                  shell::Responder("set_autostart", [&](std::string text) { reply.set_value(std::move(text)); })};
  auto app = app_on(std::make_shared<shell::HeadlessBackend>());
  ASSERT_TRUE(app);

  // The task waits at its gate, so the dispatcher must have returned before anything was answered.
  EXPECT_TRUE(dispatch_command(f.table, *app, call));
  auto answer = reply.get_future();
  // 50 ms with no reply while the gate is shut shows nothing was answered synchronously.
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  f.task_may_run.set_value();

  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The answer text is JSON, and a failure puts its message under "err".
  Json text = Json::parse(answer.get());
  EXPECT_THAT(text["err"].get<std::string>(), HasSubstr("`enabled`"));
  // Shows the task body ran on a thread other than the one that dispatched it.
  EXPECT_NE(f.task_thread.load(), std::this_thread::get_id());
}

TEST(DispatchTask, AnUnknownNameIsLeftUnanswered) {
  Fixture f;
  bool answered = false;
  // The trailing space makes the name unknown, as in the Names cases.
  Invocation call{"set_autostart ", Json::object(), "main",
                  shell::Responder("x", [&](std::string) { answered = true; })};
  auto app = app_on(std::make_shared<shell::HeadlessBackend>());
  ASSERT_TRUE(app);
  // false tells the caller the table did not take the call, and the responder stays unused.
  EXPECT_FALSE(dispatch_command(f.table, *app, call));
  EXPECT_FALSE(answered);
  EXPECT_FALSE(call.responder.answered());
  f.task_may_run.set_value();
}

}  // namespace
}  // namespace parlune
