#pragma once
// The desktop back end: GTK 3, WebKitGTK 4.1 and X11. Call on the thread that will run the loop.

#include <memory>

#include "parlune/shell/backend.hpp"

namespace parlune::shell {

Result<std::shared_ptr<Backend>> make_gtk_backend();

}  // namespace parlune::shell
