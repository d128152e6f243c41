#pragma once
// A notice of the small windows' hides, for a task that waits until one of them is gone (a restart
// would take the popup down with the answer in it).

#include <memory>

#include "support/runtime.hpp"

namespace parlune {

// Advances each time the popup or the picker hides.
struct WindowHides {
  const std::shared_ptr<rt::Notice> notice = std::make_shared<rt::Notice>();
};

}  // namespace parlune
