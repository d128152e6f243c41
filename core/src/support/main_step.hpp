#pragma once
// One short step of a task on the main thread, awaited without holding up a worker: how the capture
// and the paste, which run on the run-time, reach the windows, the keyboard and the pointer.

#include <chrono>
#include <functional>
#include <utility>

#include "parlune/shell/app.hpp"
#include "support/runtime.hpp"

namespace parlune {

// The main thread only ever runs short steps, so an answer that takes longer means its loop has ended
// or is stuck: the task gets an error instead of waiting for good.
inline constexpr rt::Duration kMainStepLimit = std::chrono::seconds(2);

// Runs `step` on the main thread (queued behind the work already there) and answers its result. The
// step outlives the task that gave up on it, so it captures what it uses by value. Pass a named step
// (std::move of a local): g++ 12 may destroy a temporary argument of co_await twice.
template <class T>
rt::Task<shell::Result<T>> on_main(shell::App app, std::move_only_function<shell::Result<T>()> step) {
  auto [sender, receiver] = rt::oneshot<shell::Result<T>>();
  auto queued = app.run_on_main(
      [step = std::move(step), sender = std::move(sender)]() mutable { (void)sender.send(step()); });
  if (!queued) co_return std::unexpected(queued.error());
  auto answer = co_await receiver.recv_for(kMainStepLimit);
  if (answer) co_return std::move(*answer);
  if (answer.error() == rt::RecvError::TimedOut)
    co_return shell::fail("the main thread did not answer in time", shell::ErrorKind::TimedOut);
  co_return shell::fail("the event loop ended before the step ran");
}

}  // namespace parlune
