#include "parlune/shell/facilities.hpp"

namespace parlune::shell {

Result<void> Opener::open_accessibility_settings() { return fail(std::string(kNoAccessibilitySettings)); }

bool url_in_scope(std::string_view url, const std::vector<std::string>& scope) {
  for (std::string_view pattern : scope) {
    if (pattern.ends_with('*')) {
      std::string_view prefix = pattern.substr(0, pattern.size() - 1);
      if (url.starts_with(prefix) && url.size() > prefix.size()) return true;
    } else if (url == pattern) {
      return true;
    }
  }
  return false;
}

}  // namespace parlune::shell
