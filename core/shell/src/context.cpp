/*
 * Answers two lookups from the context: which windows an operation is granted to, and which page
 * policy a window gets.
 */
#include "parlune/shell/context.hpp"

#include <algorithm>

namespace parlune::shell {

void PermissionTable::grant(std::string operation, std::vector<std::string> windows) {
  // Repeated grants append, and duplicate labels do not change what allows returns.
  auto& granted = windows_by_operation_[std::move(operation)];
  granted.insert(granted.end(), windows.begin(), windows.end());
}

bool PermissionTable::allows(std::string_view operation, std::string_view window_label) const {
  auto found = windows_by_operation_.find(operation);
  if (found == windows_by_operation_.end()) return false;
  // An unknown operation allows nothing, and a window label must match exactly.
  return std::find(found->second.begin(), found->second.end(), window_label) != found->second.end();
}

// A window without its own entry gets the fallback policy.
const std::string& PagePolicies::for_window(std::string_view label) const {
  auto found = by_window.find(label);
  return found == by_window.end() ? fallback : found->second;
}

}  // namespace parlune::shell
