/*
 * Names an HTTP status by its code and phrase, and posts a JSON body to the backend with the held
 * token. Transport errors and non-2xx statuses both become command failures, the latter using
 * `status_with_reason`.
 */
#include "rephrase/backend_posts.hpp"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "app/launch_options.hpp"
#include "rephrase/auth.hpp"
#include "support/http.hpp"

namespace parlune {

std::string status_with_reason(std::uint16_t status) {
  namespace bhttp = boost::beast::http;
  auto known = bhttp::int_to_status(status);
  if (known == bhttp::status::unknown) return fmt::format("{} <unknown status code>", status);
  auto phrase = bhttp::obsolete_reason(known);
  // The phrase is rebuilt from its data and size so that fmt formats a standard string view.
  return fmt::format("{} {}", status, std::string_view(phrase.data(), phrase.size()));
}

rt::Task<CommandResult> post_to_backend(App app, std::string path, std::string body, std::string_view failure_text,
                                        std::string base_url) {
  // Mock mode answers everything locally: a report sent from it would reach the real backend.
  if (mock_backend_enabled(app)) co_return answer_null();
  auto status = co_await http::post_json(base_url + path, std::move(body), current_auth_token(app));
  if (!status) co_return answer_error(status.error());
  // For example, a 404 answer fails with `failure_text` followed by "404 Not Found".
  if (!http::is_success(*status))
    co_return shell::fail(fmt::format("{} {}", failure_text, status_with_reason(*status)));
  co_return answer_null();
}

}  // namespace parlune
