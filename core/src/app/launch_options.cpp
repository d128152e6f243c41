/*
 * Reads the arguments once into LaunchOptions; the mock-backend flag is later answered from the
 * application's managed LaunchState.
 */
#include "app/launch_options.hpp"

namespace parlune {

LaunchOptions parse_launch_options(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  for (const auto& argument : arguments)
    if (argument == "--mock-backend") options.mock_backend = true;
  return options;
}

bool mock_backend_enabled(const shell::App& app) { return app.state<LaunchState>().get().mock_backend; }

}  // namespace parlune
