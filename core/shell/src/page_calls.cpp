// Page calls: the routing of a page's message to the application's commands or to the shell's own
// operations, each of those checked against the calling window's permissions before it runs.

#include <fmt/format.h>

#include "app_core.hpp"
#include "page_message.hpp"

namespace parlune::shell::detail {

// The reply is first wrapped to answer on the main thread; the message is then read, calls named
// "plugin:..." go to shell_operation, and all others go to the application's command handler,
// which answers through the invocation's responder.
void AppCore::page_message(std::string_view window_label, std::span<char> message, Responder::Reply reply) {
  // Answers may come from any thread; the page is answered on the main thread.
  auto backend_ref = backend;
  // On the main thread the reply runs at once; elsewhere the reply and the text are moved into a
  // task posted to the backend, so the caller never blocks on the page.
  Responder::Reply to_main = [backend_ref, reply = std::move(reply)](std::string text) mutable {
    if (backend_ref->is_main_thread()) {
      reply(std::move(text));
      return;
    }
    backend_ref->post([reply = std::move(reply), text = std::move(text)]() mutable { reply(std::move(text)); });
  };

  // The message is overwritten while it is read, so it is not used again after this.
  auto call = read_page_call(message);
  if (!call) {
    // No command name could be read, so the rejection carries "<malformed>" in its place.
    Responder("<malformed>", std::move(to_main)).reject(call.error().message);
    return;
  }
  Responder responder(call->command, std::move(to_main));
  // Any name with this prefix is routed to the shell and never reaches the command handler,
  // whether or not the shell knows it.
  if (call->command.starts_with("plugin:")) {
    shell_operation(window_label, call->command, std::move(call->payload), std::move(responder));
    return;
  }
  Invocation invocation{call->command, std::move(call->payload), std::string(window_label), std::move(responder)};
  // A missing handler and a handler returning false are both answered "not found"; a handler
  // returning true is left to answer through the responder itself.
  bool handled = command_handler && command_handler(handle(), invocation);
  if (!handled) invocation.responder.reject(fmt::format("command {} not found", invocation.command));
}

namespace {

// Bundles what an operation needs; it holds references only and lives just for one run inside
// shell_operation.
struct OperationCall {
  AppCore& core;
  const std::shared_ptr<WindowRecord>& window;
  const Invocation& invocation;
};

using Operation = Result<Json> (*)(OperationCall&);

// Success of a Result<void> becomes JSON null, so the page always gets a value; an error passes
// through unchanged.
Result<Json> from(Result<void> done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

// Wraps a successful value in Json; an error passes through unchanged.
template <class T>
Result<Json> from(Result<T> value) {
  if (!value) return std::unexpected(value.error());
  return Json(*value);
}

// The "event" argument is read before the lock is taken, so a missing argument fails without
// touching the window; the listened set is changed only under the window's mutex. Erasing an event
// that was never listened to does nothing.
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

// An absent payload becomes the text "null"; a present one is serialised compactly, with bytes
// that are not UTF-8 replaced by U+FFFD.
Result<std::string> payload_text(const Invocation& invocation) {
  auto payload = arg_json(invocation, "payload");
  if (!payload) return std::unexpected(payload.error());
  return *payload ? (*payload)->dump(-1, ' ', false, Json::error_handler_t::replace) : std::string("null");
}

// Both arguments are read before either is checked, so when both fail the error about the event is
// the one reported. The emit is given no target.
Result<Json> emit_all(OperationCall& call) {
  auto event = arg_string(call.invocation, "event");
  auto payload = payload_text(call.invocation);
  if (!event) return std::unexpected(event.error());
  if (!payload) return std::unexpected(payload.error());
  return from(call.core.emit(std::nullopt, *event, std::move(*payload)));
}

// Errors are reported in the order target, event, payload, whatever the order in which they were
// read.
Result<Json> emit_to(OperationCall& call) {
  auto target = arg_string(call.invocation, "target");
  auto event = arg_string(call.invocation, "event");
  auto payload = payload_text(call.invocation);
  if (!target) return std::unexpected(target.error());
  if (!event) return std::unexpected(event.error());
  if (!payload) return std::unexpected(payload.error());
  return from(call.core.emit(*target, *event, std::move(*payload)));
}

// A facility the application did not provide is answered "<command> is not available" rather than
// "not found".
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

// Looked up by exact name; an operation must also be granted to the calling window in the
// permission table before it can run.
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
       // A failure of the backend is passed on; otherwise the position becomes {"x", "y"}.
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
       // The answer is the bare value of the check, with no error path of its own.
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

}  // namespace

// Steps in order: find the operation, find the window, check the permission, then run. An unknown
// operation or window is answered "not found" before permissions are consulted.
void AppCore::shell_operation(std::string_view window_label, std::string_view operation, Payload payload,
                              Responder responder) {
  Operation run = nullptr;
  for (const auto& [name, body] : kOperations)
    if (name == operation) run = body;
  // Credential calls have no entry in the table; they are recognised by name and handed to
  // credential_calls.
  const bool store_call = is_credential_call(operation);
  auto window = find_window(window_label);
  // A window label with no record is treated as an unknown command, so an operation never runs
  // without a window.
  if ((!run && !store_call) || !window) {
    responder.reject(fmt::format("command {} not found", operation));
    return;
  }
  // Every shell operation is checked against the calling window's row before it runs.
  if (!context.permissions.allows(operation, window_label)) {
    responder.reject(not_allowed(operation, window_label).message);
    return;
  }
  // The invocation carries an empty Responder; the real one stays here and is answered with the
  // operation's result, or handed to credential_calls for a store call.
  Invocation invocation{std::string(operation), std::move(payload), std::string(window_label), Responder()};
  if (store_call) return credential_calls.run(invocation, handle().facility<CredentialStore>(), std::move(responder));
  OperationCall call{*this, window, invocation};
  // The result is answered exactly once: resolved with the JSON value or rejected with the error's
  // message.
  auto answer = run(call);
  if (answer)
    responder.resolve(*answer);
  else
    responder.reject(answer.error().message);
}

}  // namespace parlune::shell::detail
