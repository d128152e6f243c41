#include "app/launch_options.hpp"

#include <fstream>
#include <iterator>

namespace parlune {

LaunchOptions parse_launch_options(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  for (const auto& argument : arguments)
    if (argument == "--mock-backend") options.mock_backend = true;
  return options;
}

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return arguments;
}

bool mock_backend_enabled(const shell::App& app) { return app.state<LaunchState>().get().mock_backend; }

}  // namespace parlune
