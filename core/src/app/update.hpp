#pragma once
// The update that the hourly check found, and whether an installation runs.

#include <atomic>
#include <optional>
#include <string>

#include "support/state.hpp"

namespace parlune {

struct UpdateState {
  Guarded<std::optional<std::string>> version;
  std::atomic<bool> installing{false};
};

}  // namespace parlune
