#pragma once
// The machine's load average, printed beside a timing: other programs' work moves the figures.

#include <fstream>
#include <string>

#include <fmt/format.h>

namespace parlune::bench {

// The 1, 5 and 15 minute load averages, as the kernel gives them.
inline std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

}  // namespace parlune::bench
