/*
 * Reads the process's own command line from /proc/self/cmdline and splits it at NUL bytes into
 * separate arguments.
 */
#include "parlune/shell/process.hpp"

#include <fstream>
#include <iterator>

namespace parlune::shell {

std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  // The NUL closing the last argument adds no empty entry, because the loop stops once start
  // reaches the end; an empty argument in the middle does give one. An unreadable file gives no
  // arguments.
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return arguments;
}

}  // namespace parlune::shell
