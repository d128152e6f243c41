#pragma once
// Waiting in tests for what another thread does: only a safety net against a hang, generous so that a
// slow or sanitized run never trips it.

#include <chrono>
#include <functional>
#include <thread>

namespace parlune::testing {

// Polls `done` every millisecond, running `between` before each poll (e.g. pumping the main-thread
// queue), until it holds or `limit` has passed; answers whether it held.
inline bool eventually(const std::function<bool()>& done, const std::function<void()>& between = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (between) between();
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace parlune::testing
