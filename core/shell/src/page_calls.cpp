// Page calls: the message a page posts, the routing to the application's commands, and the shell's
// own operations, each checked against the calling window's permissions before it runs.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app_core.hpp"
#include "json_in_place.hpp"
#include "parlune/shell/base64.hpp"

namespace parlune::shell::detail {

namespace {

struct PageCall {
  std::string command;
  Payload payload;
};

std::optional<unsigned> hex4(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text.substr(0, 4)) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

bool is_high_surrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xD800 && *unit <= 0xDBFF; }
bool is_low_surrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xDC00 && *unit <= 0xDFFF; }

// What the JSON parser would only call invalid, said plainly, and what must not reach it at all: a
// message past the size bound, or nesting past the depth bound (the copies and the text of a JSON
// value recurse once per level, so a deep one overflows the stack). One pass over the text,
// stepping over strings; anything else malformed is left to the parser.
std::optional<std::string> call_problem(std::string_view message) {
  if (message.size() > kPageCallLimit) return fmt::format("larger than {} bytes", kPageCallLimit);
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      if ((c == '[' || c == '{') && ++depth > kPageCallDepth)
        return fmt::format("nested deeper than {} levels", kPageCallDepth);
      if ((c == ']' || c == '}') && depth > 0) --depth;
    } else if (c == '"') {
      in_string = false;
    } else if (c == '\\' && i + 1 < message.size() && message[i + 1] == 'u') {
      auto unit = hex4(message.substr(i + 2));
      // A JavaScript string may hold half of a pair, which is no Unicode text at all.
      if (is_high_surrogate(unit)) {
        if (message.substr(i + 6, 2) != "\\u" || !is_low_surrogate(hex4(message.substr(i + 8))))
          return std::string("a string holds a lone surrogate, which is not Unicode text");
        i += 6;
      } else if (is_low_surrogate(unit)) {
        return std::string("a string holds a lone surrogate, which is not Unicode text");
      }
      i += 5;
    } else if (c == '\\') {
      ++i;
    }
  }
  return std::nullopt;
}

Result<PageCall> parse_call(std::span<char> message) {
  if (auto problem = call_problem(std::string_view(message.data(), message.size())))
    return fail("malformed call: " + *problem);
  auto read = parse_json_in_place(message, kPageCallDepth);
  if (!read) return fail("malformed call: not valid JSON");
  Json& parsed = *read;
  if (!parsed.is_object()) return fail("malformed call: not a JSON object");
  auto cmd = parsed.find("cmd");
  if (cmd == parsed.end() || !cmd->is_string()) return fail("malformed call: no command name");
  PageCall call{cmd->get<std::string>(), Json::object()};
  if (auto bytes = parsed.find("bytes"); bytes != parsed.end()) {
    auto decoded = bytes->is_string() ? decode_base64(bytes->get_ref<const std::string&>()) : std::nullopt;
    if (!decoded) return fail("malformed call: the byte body is not base64");
    call.payload = std::move(*decoded);
  } else if (auto args = parsed.find("args"); args != parsed.end()) {
    call.payload = std::move(*args);
  }
  return call;
}

}  // namespace

void AppCore::page_message(std::string_view window_label, std::span<char> message, Responder::Reply reply) {
  // Answers may come from any thread; the page is answered on the main thread.
  auto backend_ref = backend;
  Responder::Reply to_main = [backend_ref, reply = std::move(reply)](std::string text) mutable {
    if (backend_ref->is_main_thread()) {
      reply(std::move(text));
      return;
    }
    backend_ref->post([reply = std::move(reply), text = std::move(text)]() mutable { reply(std::move(text)); });
  };

  auto call = parse_call(message);
  if (!call) {
    Responder("<malformed>", std::move(to_main)).reject(call.error().message);
    return;
  }
  Responder responder(call->command, std::move(to_main));
  if (call->command.starts_with("plugin:")) {
    shell_operation(window_label, call->command, std::move(call->payload), std::move(responder));
    return;
  }
  Invocation invocation{call->command, std::move(call->payload), std::string(window_label), std::move(responder)};
  bool handled = command_handler && command_handler(handle(), invocation);
  if (!handled) invocation.responder.reject(fmt::format("command {} not found", invocation.command));
}

namespace {

struct OperationCall {
  AppCore& core;
  const std::shared_ptr<WindowRecord>& window;
  const Invocation& invocation;
};

using Operation = Result<Json> (*)(OperationCall&);

Result<Json> from(Result<void> done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

template <class T>
Result<Json> from(Result<T> value) {
  if (!value) return std::unexpected(value.error());
  return Json(*value);
}

Result<Json> listen(OperationCall& call, bool subscribe) {
  auto event = arg_string(call.invocation, "event");
  if (!event) return std::unexpected(event.error());
  std::lock_guard lock(call.window->mutex);
  if (subscribe)
    call.window->listened_events.insert(*event);
  else
    call.window->listened_events.erase(*event);
  return Json(nullptr);
}

Result<std::string> payload_text(const Invocation& invocation) {
  auto payload = arg_json(invocation, "payload");
  if (!payload) return std::unexpected(payload.error());
  return *payload ? (*payload)->dump(-1, ' ', false, Json::error_handler_t::replace) : std::string("null");
}

Result<Json> emit_all(OperationCall& call) {
  auto event = arg_string(call.invocation, "event");
  auto payload = payload_text(call.invocation);
  if (!event) return std::unexpected(event.error());
  if (!payload) return std::unexpected(payload.error());
  return from(call.core.emit(std::nullopt, *event, std::move(*payload)));
}

Result<Json> emit_to(OperationCall& call) {
  auto target = arg_string(call.invocation, "target");
  auto event = arg_string(call.invocation, "event");
  auto payload = payload_text(call.invocation);
  if (!target) return std::unexpected(target.error());
  if (!event) return std::unexpected(event.error());
  if (!payload) return std::unexpected(payload.error());
  return from(call.core.emit(*target, *event, std::move(*payload)));
}

template <class F>
Result<Json> with_facility(OperationCall& call, auto use) {
  auto facility = App(call.core.shared_from_this()).facility<F>();
  if (!facility) return fail(fmt::format("{} is not available", call.invocation.command));
  return use(*facility);
}

Result<Json> open_url(OperationCall& call) {
  auto url = arg_string(call.invocation, "url");
  if (!url) return std::unexpected(url.error());
  return with_facility<Opener>(call, [&](Opener& opener) { return from(opener.open_url(*url)); });
}

const std::pair<std::string_view, Operation> kOperations[] = {
    {"plugin:event|listen", [](OperationCall& c) { return listen(c, true); }},
    {"plugin:event|unlisten", [](OperationCall& c) { return listen(c, false); }},
    {"plugin:event|emit", emit_all},
    {"plugin:event|emit_to", emit_to},
    {"plugin:app|version", [](OperationCall& c) { return Result<Json>(c.core.context.identity.version); }},
    {"plugin:app|name", [](OperationCall& c) { return Result<Json>(c.core.context.identity.product_name); }},
    {"plugin:app|identifier", [](OperationCall& c) { return Result<Json>(c.core.context.identity.identifier); }},
    {"plugin:window|hide", [](OperationCall& c) { return from(c.window->backend->hide()); }},
    {"plugin:window|start_dragging", [](OperationCall& c) { return from(c.window->backend->start_dragging()); }},
    {"plugin:window|is_visible", [](OperationCall& c) { return from(c.window->backend->is_visible()); }},
    {"plugin:window|scale_factor", [](OperationCall& c) { return from(c.window->backend->scale_factor()); }},
    {"plugin:window|outer_position",
     [](OperationCall& c) -> Result<Json> {
       auto p = c.window->backend->outer_position();
       if (!p) return std::unexpected(p.error());
       return Json{{"x", p->x}, {"y", p->y}};
     }},
    {"plugin:window|outer_size",
     [](OperationCall& c) -> Result<Json> {
       auto s = c.window->backend->outer_size();
       if (!s) return std::unexpected(s.error());
       return Json{{"width", s->width}, {"height", s->height}};
     }},
    {"plugin:accessibility|check",
     [](OperationCall& c) {
       return with_facility<Permissions>(c, [](Permissions& p) { return Result<Json>(p.accessibility_trusted()); });
     }},
    {"plugin:accessibility|request",
     [](OperationCall& c) {
       return with_facility<Permissions>(c, [](Permissions& p) { return Result<Json>(p.request_accessibility()); });
     }},
    {"plugin:opener|open_url", open_url},
    {"plugin:clipboard|read_text",
     [](OperationCall& c) {
       return with_facility<Clipboard>(c, [](Clipboard& clipboard) { return from(clipboard.read_text()); });
     }},
    {"plugin:sign_in|publishable_key",
     [](OperationCall& c) { return Result<Json>(c.core.context.sign_in_publishable_key); }},
};

// ---- the credential store ----

// The one secret a page may keep: the sign-in service's client token. The key is the shell's, so a
// page cannot read or overwrite any other secret of the store.
constexpr std::string_view kClientTokenKey = "sign-in-client-token";
// Far above the few kilobytes a client token takes, and low enough that a page cannot fill the store.
constexpr std::size_t kClientTokenLimit = 16 * 1024;

using StoreCall = std::move_only_function<Result<Json>(CredentialStore&)>;

// Runs tasks one after another, in the order they were posted, on a thread of its own. The thread
// holds the queue itself, so it may outlive the worker at the end of the process.
class SerialWorker {
 public:
  SerialWorker() {
    std::thread([state = state_] {
      for (;;) {
        std::move_only_function<void()> task;
        {
          std::unique_lock lock(state->mutex);
          state->ready.wait(lock, [&] { return !state->tasks.empty(); });
          task = std::move(state->tasks.front());
          state->tasks.pop_front();
        }
        task();
      }
    }).detach();
  }

  void post(std::move_only_function<void()> task) {
    {
      std::lock_guard lock(state_->mutex);
      state_->tasks.push_back(std::move(task));
    }
    state_->ready.notify_one();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::move_only_function<void()>> tasks;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The store may wait on the session bus (for a Secret Service that never answers, until the bus's
// time-out), so its calls leave the main thread; they run in the order the page made them, so that
// a later token is never overwritten by an earlier one.
void run_off_main(OperationCall& call, Responder responder, StoreCall body) {
  static SerialWorker worker;
  auto store = App(call.core.shared_from_this()).facility<CredentialStore>();
  if (!store) {
    responder.reject(fmt::format("{} is not available", call.invocation.command));
    return;
  }
  worker.post([store = std::move(store), responder = std::move(responder), body = std::move(body)]() mutable {
    auto answer = body(*store);
    if (answer)
      responder.resolve(*answer);
    else
      responder.reject(answer.error().message);
  });
}

void get_client_token(OperationCall& call, Responder responder) {
  run_off_main(call, std::move(responder), [](CredentialStore& store) -> Result<Json> {
    auto token = store.get(kClientTokenKey);
    if (!token) return std::unexpected(token.error());
    return *token ? Json(**token) : Json(nullptr);
  });
}

void set_client_token(OperationCall& call, Responder responder) {
  auto token = arg_string(call.invocation, "token");
  if (!token) return responder.reject(token.error().message);
  if (token->size() > kClientTokenLimit)
    return responder.reject(
        invalid_argument(call.invocation, "token", fmt::format("longer than {} bytes", kClientTokenLimit)).message);
  run_off_main(call, std::move(responder), [token = std::move(*token)](CredentialStore& store) {
    return from(store.set(kClientTokenKey, token));
  });
}

void delete_client_token(OperationCall& call, Responder responder) {
  run_off_main(call, std::move(responder),
               [](CredentialStore& store) { return from(store.remove(kClientTokenKey)); });
}

using DeferredOperation = void (*)(OperationCall&, Responder);

// Operations that answer later, from another thread.
const std::pair<std::string_view, DeferredOperation> kDeferredOperations[] = {
    {"plugin:credentials|get_client_token", get_client_token},
    {"plugin:credentials|set_client_token", set_client_token},
    {"plugin:credentials|delete_client_token", delete_client_token},
};

}  // namespace

void AppCore::shell_operation(std::string_view window_label, std::string_view operation, Payload payload,
                              Responder responder) {
  Operation run = nullptr;
  for (const auto& [name, body] : kOperations)
    if (name == operation) run = body;
  DeferredOperation run_later = nullptr;
  for (const auto& [name, body] : kDeferredOperations)
    if (name == operation) run_later = body;
  auto window = find_window(window_label);
  if ((!run && !run_later) || !window) {
    responder.reject(fmt::format("command {} not found", operation));
    return;
  }
  // Every shell operation is checked against the calling window's row before it runs.
  if (!context.permissions.allows(operation, window_label)) {
    responder.reject(fmt::format("{} not allowed on window {}", operation, window_label));
    return;
  }
  Invocation invocation{std::string(operation), std::move(payload), std::string(window_label), Responder()};
  OperationCall call{*this, window, invocation};
  if (run_later) return run_later(call, std::move(responder));
  auto answer = run(call);
  if (answer)
    responder.resolve(*answer);
  else
    responder.reject(answer.error().message);
}

}  // namespace parlune::shell::detail
