#pragma once
// The application that was in front when the selection was captured.

#include <cstdint>
#include <optional>

#include "parlune/shell/app.hpp"
#include "support/state.hpp"

namespace parlune {

struct PreviousApp : Guarded<std::optional<std::int32_t>> {};

PreviousApp& previous_app_state(const shell::App& app);

// Stores the front application's process identifier; with no front application the earlier value stays.
void remember_front_app(const shell::App& app);

}  // namespace parlune
