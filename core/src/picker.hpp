#pragma once
// The capture that waits for the picker's answer.

#include <cstdint>
#include <optional>
#include <string>

#include "state.hpp"

namespace parlune {

struct Pick {
  std::string text;
  std::uint64_t request_id = 0;
  double x = 0;  // the capture point, top-left origin
  double y = 0;
  bool tutorial = false;
};

struct PendingPick : Guarded<std::optional<Pick>> {};

}  // namespace parlune
