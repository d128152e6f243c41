// The opener: URLs within the configured scope go to the desktop's default handler through GIO.

#include <fmt/format.h>
#include <gio/gio.h>

#include "glib_error.hpp"
#include "gtk_facilities.hpp"

namespace parlune::shell::gtk {
namespace {

class GioOpener final : public Opener {
 public:
  explicit GioOpener(std::vector<std::string> scope) : scope_(std::move(scope)) {}

  Result<void> open_url(std::string_view url) override {
    if (!url_in_scope(url, scope_)) return fail(fmt::format("the URL {} is not allowed by the opener's scope", url));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, &error))
      return glib_error(fmt::format("could not open {}", url), error);
    return {};
  }

 private:
  std::vector<std::string> scope_;
};

}  // namespace

Result<std::shared_ptr<Opener>> make_opener(std::vector<std::string> scope) {
  return std::make_shared<GioOpener>(std::move(scope));
}

}  // namespace parlune::shell::gtk
