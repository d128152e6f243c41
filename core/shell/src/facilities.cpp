/*
 * Holds the back-end-independent parts of the facilities: polling waits on the clipboard's
 * counters, the opener's default refusal to open accessibility settings, and URL scope matching.
 */
#include "parlune/shell/facilities.hpp"

#include <thread>

namespace parlune::shell {

namespace {

// Looks at `count` every millisecond until it differs from `baseline` or `limit` has passed.
template <class Count>
bool poll_until_changed(Count count, std::uint64_t baseline, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The count is checked before the deadline, so a change already present returns true even with a
  // zero limit.
  while (count() == baseline) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

bool Clipboard::wait_for_change(std::uint64_t baseline, std::chrono::milliseconds limit) {
  return poll_until_changed([this] { return change_count(); }, baseline, limit);
}

bool Clipboard::wait_for_served(std::uint64_t baseline, std::chrono::milliseconds limit) {
  return poll_until_changed([this] { return served_count(); }, baseline, limit);
}

// This base version always fails with the fixed kNoAccessibilitySettings message.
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
