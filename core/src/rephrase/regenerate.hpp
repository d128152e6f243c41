#pragma once
// Running the current request again, as a new request that knows the result it replaces.

#include "app/commands.hpp"

namespace parlune {

CommandResult regenerate(const App& app, const Invocation& call);

}  // namespace parlune
