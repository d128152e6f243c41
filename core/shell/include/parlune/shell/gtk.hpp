#pragma once
// The desktop back end: GTK 3, WebKitGTK 4.1 and X11. Call on the thread that will run the loop.

#include <memory>
#include <optional>
#include <string>

#include "parlune/shell/backend.hpp"

namespace parlune::shell {

struct GtkOptions {
  // A file that receives the application's timeline (events, page loads, windows shown, page text):
  // for the end-to-end tests of a test build, never set otherwise.
  std::optional<std::string> trace_path;
};

Result<std::shared_ptr<Backend>> make_gtk_backend(GtkOptions options = {});

}  // namespace parlune::shell
