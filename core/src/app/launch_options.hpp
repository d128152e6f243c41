#pragma once
// The command line, read once at start-up into managed state.

#include <string>
#include <vector>

#include "parlune/shell/app.hpp"
#include "support/state.hpp"

namespace parlune {

struct LaunchOptions {
  // "--mock-backend": requests are echoed locally instead of calling the backend.
  bool mock_backend = false;
};

// The options the application runs with; managed, so that each application (and test) has its own.
struct LaunchState : Guarded<LaunchOptions> {};

// An option is on when any argument, the program path included, is exactly its flag; compared as
// bytes, so an argument that is not valid text simply never matches.
LaunchOptions parse_launch_options(const std::vector<std::string>& arguments);

bool mock_backend_enabled(const shell::App& app);

}  // namespace parlune
