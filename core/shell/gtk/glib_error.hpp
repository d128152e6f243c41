#pragma once
// GLib's errors as ours. Private to this folder.

#include <fmt/format.h>
#include <glib.h>

#include <string>
#include <string_view>

#include "parlune/shell/error.hpp"

namespace parlune::shell::gtk {

// "<doing>: <GLib's reason>", with the error freed and set back to null. A call that failed without
// setting its error gives "unknown error" as the reason.
inline std::unexpected<Error> glib_error(std::string_view doing, GError*& error) {
  std::string reason = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return fail(fmt::format("{}: {}", doing, reason));
}

}  // namespace parlune::shell::gtk
