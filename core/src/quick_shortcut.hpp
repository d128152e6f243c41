#pragma once
// The quick chord, which runs its saved action without the picker.

#include <atomic>

namespace parlune {

// Whether the quick chord is registered right now; changed by atomic exchange.
struct QuickRegistered {
  std::atomic<bool> registered{false};
};

}  // namespace parlune
