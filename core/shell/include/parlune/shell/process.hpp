#pragma once
// This process as the system sees it.

#include <string>
#include <vector>

namespace parlune::shell {

// The process arguments from /proc/self/cmdline, the program path first; none when it cannot be read.
std::vector<std::string> process_arguments();

}  // namespace parlune::shell
