// The application scheme: every request under parlune:// is answered from the page host of the
// window whose view asked, so that several back ends in one process each serve their own pages, and
// carries that window's Content-Security-Policy.

#include <fmt/format.h>

#include "gtk_shell.hpp"

namespace parlune::shell::gtk {

namespace {

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view mime,
                 std::string body, const std::string& policy = {}) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, guint(status), reason);
  webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
  if (!policy.empty()) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  WebWindow* window = WebWindow::of_view(webkit_uri_scheme_request_get_web_view(request));
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!window || !path) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no window serves this request");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string_view page = path;
  auto served = window->host().serve_page(window->label(),
                                          page.starts_with('/') ? std::string(page) : fmt::format("/{}", page));
  if (!served) {
    finish_with(request, 404, "Not Found", "text/plain", served.error().message);
    return;
  }
  finish_with(request, 200, "OK", served->mime, std::move(served->body), served->content_security_policy);
}

}  // namespace

void register_page_scheme() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace parlune::shell::gtk
