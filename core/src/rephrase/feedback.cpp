/*
 * Sends user feedback to the backend and opens the feedback page from the popup. Submission reads
 * the message and category arguments, builds a JSON body with the app version and platform, and
 * posts it to the backend's /feedback path. submit_feedback uses the compiled-in base URL, while
 * submit_feedback_to takes one as an argument.
 */
#include "rephrase/feedback.hpp"

#include "app/main_window.hpp"
#include "app/names.hpp"
#include "rephrase/backend_posts.hpp"
#include "rephrase/popup_events.hpp"
#include "support/build_settings.hpp"
#include "support/json_writer.hpp"

namespace parlune {

std::string feedback_body(std::string_view message, std::string_view category, std::string_view app_version) {
  return JsonObject()
      .add("message", message)
      .add("category", category)
      .add("appVersion", app_version)
      .add("platform", kPlatformName)
      .text();
}

rt::Task<CommandResult> submit_feedback_to(App app, const Invocation& call, std::string base_url) {
  auto message = shell::arg_string(call, "message");
  // An argument that cannot be read ends the command with its error before anything is posted.
  if (!message) co_return answer_error(message.error());
  auto category = shell::arg_string(call, "category");
  if (!category) co_return answer_error(category.error());
  auto body = feedback_body(*message, *category, app.context().identity.version);
  co_return co_await post_to_backend(app, "/feedback", std::move(body), "feedback submit failed with status",
                                     std::move(base_url));
}

rt::Task<CommandResult> submit_feedback(App app, const Invocation& call) {
  return submit_feedback_to(std::move(app), call, std::string(build::backend_base_url()));
}

CommandResult open_feedback(const App& app, const Invocation&) {
  // The popup stays visible, only at the normal window level, so the feedback page can come above it.
  if (auto popup = app.window(kPopupWindow)) (void)popup->set_always_on_top(false);
  navigate(app, "feedback", std::nullopt);
  return answer_null();
}

}  // namespace parlune
