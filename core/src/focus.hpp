#pragma once
// The application that was in front when the selection was captured.

#include <cstdint>
#include <optional>

#include "state.hpp"

namespace parlune {

struct PreviousApp : Guarded<std::optional<std::int32_t>> {};

}  // namespace parlune
