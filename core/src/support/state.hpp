#pragma once
// Managed state: one object per type, created at start-up and living until exit. A lock guards one
// object and is held only to copy a value in or out, never across a wait or another lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace parlune {

// A value behind its own lock, reached only by copying in or out.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T initial) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Replaces the value and answers the one it replaced.
  T replace(T value) {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::move(value));
  }
  // Takes the value out, leaving a default one.
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }
  // Runs `f` on the value under the lock; for a single read-and-change step such as "take when it
  // matches". `f` must not wait or take another lock.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The subscribers to one kind of change: each is called at every `notify`, in the order added,
// outside the lock.
template <class... Args>
class Listeners {
 public:
  void add(std::function<void(Args...)> listener) {
    listeners_.with([&](auto& all) { all.push_back(std::move(listener)); });
  }
  void notify(Args... args) const {
    for (const auto& listener : listeners_.get()) listener(args...);
  }

 private:
  Guarded<std::vector<std::function<void(Args...)>>> listeners_;
};

// Identifiers handed out from 0 upwards; takers on several threads never share one.
struct IdCounter {
  std::atomic<std::uint64_t> next{0};
  std::uint64_t take() { return next.fetch_add(1); }
};

}  // namespace parlune
