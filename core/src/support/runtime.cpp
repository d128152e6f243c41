#include "support/runtime.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

#include "parlune/shell/log.hpp"

namespace asio = boost::asio;
using boost::system::error_code;

namespace parlune::rt {

namespace {

std::size_t pool_size() {
  auto cores = static_cast<std::size_t>(std::thread::hardware_concurrency());
  return std::min<std::size_t>(4, std::max<std::size_t>(2, cores));
}

bool is_abort(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void report_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    log::failure("task failed: {}", error.what());
  } catch (...) {
    log::failure("task failed: unknown exception");
  }
}

}  // namespace

// ---- Runtime ----

Runtime& Runtime::shared() {
  // Leaked on purpose: the workers keep running while statics are destroyed at exit.
  static Runtime* const runtime = new Runtime();
  return *runtime;
}

Runtime::Runtime() : keep_running_(asio::make_work_guard(context_)) {
  auto count = pool_size();
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
}

void Runtime::work() {
  // A handler that throws would otherwise end this thread and shrink the pool for good.
  for (;;) {
    try {
      context_.run();
      return;
    } catch (const std::exception& error) {
      log::failure("worker failed: {}", error.what());
    }
  }
}

bool Runtime::runs_on_pool() noexcept {
  return context_.get_executor().running_in_this_thread();
}

std::chrono::steady_clock::time_point deadline_after(Duration limit) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  return limit >= Clock::time_point::max() - now ? Clock::time_point::max() : now + limit;
}

// ---- tasks ----

namespace detail {

struct TaskState {
  explicit TaskState(asio::io_context& context) : strand(asio::make_strand(context)) {}

  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal abort_signal;  // emitted on the strand only
  std::atomic<bool> aborted{false};
  std::atomic<bool> finished{false};
  // Told once, when the task finishes.
  std::shared_ptr<Notice> finish = std::make_shared<Notice>();
};

}  // namespace detail

namespace {

Task<void> run_unless_aborted(std::shared_ptr<detail::TaskState> state, Task<void> task) {
  // An abort that came before the first step leaves nothing to run.
  if (state->aborted.load()) co_return;
  co_await std::move(task);
}

}  // namespace

TaskHandle spawn(Task<void> task) {
  auto state = std::make_shared<detail::TaskState>(Runtime::shared().context());
  auto on_done = [state](std::exception_ptr failure) {
    if (failure && !(state->aborted.load() && is_abort(failure))) report_failure(failure);
    state->finished.store(true);
    state->finish->notify();
  };
  asio::co_spawn(state->strand, run_unless_aborted(state, std::move(task)),
                 asio::bind_cancellation_slot(state->abort_signal.slot(), std::move(on_done)));
  return TaskHandle(std::move(state));
}

void TaskHandle::abort() const {
  if (!state_ || state_->aborted.exchange(true)) return;
  // The signal belongs to the task's strand; emitting there cannot race with the task's own steps.
  asio::post(state_->strand, [state = state_] {
    if (!state->finished.load()) state->abort_signal.emit(asio::cancellation_type::terminal);
  });
}

bool TaskHandle::is_finished() const { return !state_ || state_->finished.load(); }

Task<bool> TaskHandle::finished_within(Duration limit) const {
  // The frame keeps the state: the handle may be gone before the wait ends.
  auto state = state_;
  if (!state) co_return true;
  const auto seen = state->finish->count();
  if (!state->finished.load()) (void)co_await Notice::advanced_within(state->finish, seen, limit);
  co_return state->finished.load();
}

Task<void> abort_point() {
  auto cancellation = co_await asio::this_coro::cancellation_state;
  if (cancellation.cancelled() != asio::cancellation_type::none) {
    throw boost::system::system_error(asio::error::operation_aborted);
  }
}

Task<void> sleep(Duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
  // The timer may have fired just before an abort reached the strand.
  co_await abort_point();
}

// ---- channels ----

namespace detail {

void Parking::park(std::uint64_t id, Waiter waiter) { parked_.emplace_back(id, std::move(waiter)); }

std::optional<Waiter> Parking::take(std::uint64_t id) {
  auto found = std::find_if(parked_.begin(), parked_.end(), [id](const auto& entry) { return entry.first == id; });
  if (found == parked_.end()) return std::nullopt;
  auto waiter = std::move(found->second);
  parked_.erase(found);
  return waiter;
}

std::vector<Waiter> Parking::take_all() {
  std::vector<Waiter> waiters;
  waiters.reserve(parked_.size());
  for (auto& entry : parked_) waiters.push_back(std::move(entry.second));
  parked_.clear();
  return waiters;
}

void Parking::resume(Waiter waiter, error_code error) {
  asio::post(waiter.executor, [handler = std::move(waiter.handler), error]() mutable { std::move(handler)(error); });
}

void Parking::resume_all(std::vector<Waiter> waiters) {
  for (auto& waiter : waiters) resume(std::move(waiter));
}

Task<void> ChannelBase::park_until(std::shared_ptr<ChannelBase> self, Waiters waiters,
                                   std::function<bool()> ready) {
  auto executor = co_await asio::this_coro::executor;
  auto initiate = [&](auto handler) {
    std::unique_lock lock(self->mutex_);
    if (ready()) {
      lock.unlock();
      Parking::resume(Waiter{std::move(handler), executor});
      return;
    }
    auto id = ++self->next_id_;
    // An abort emits on the task's strand, which is where this runs, so the slot is never shared.
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([channel = std::weak_ptr<ChannelBase>(self), waiters, id](asio::cancellation_type) {
        if (auto alive = channel.lock()) alive->unpark(waiters, id);
      });
    }
    self->parking(waiters).park(id, Waiter{std::move(handler), executor});
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(initiate, asio::use_awaitable);
  // A wake may already have been on its way when the abort came.
  co_await abort_point();
}

Task<bool> ChannelBase::park_before(std::shared_ptr<ChannelBase> self, Waiters waiters, std::function<bool()> ready,
                                    std::chrono::steady_clock::time_point deadline) {
  // The timer lives in this frame, but its handler may run after the frame is gone: it shares only
  // what it owns.
  auto expired = std::make_shared<std::atomic<bool>>(false);
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  timer.async_wait([self, waiters, expired](error_code error) {
    if (error) return;
    expired->store(true);
    self->wake(waiters);
  });
  for (;;) {
    {
      std::lock_guard lock(self->mutex_);
      if (ready()) co_return true;
    }
    if (expired->load()) co_return false;
    // Wakes may be spurious: the loop looks again.
    co_await park_until(self, waiters, [&] { return ready() || expired->load(); });
  }
}

void ChannelBase::wake(Waiters waiters) {
  std::vector<Waiter> woken;
  {
    std::lock_guard lock(mutex_);
    woken = parking(waiters).take_all();
  }
  Parking::resume_all(std::move(woken));
}

void ChannelBase::unpark(Waiters waiters, std::uint64_t id) {
  std::optional<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    waiter = parking(waiters).take(id);
  }
  if (waiter) Parking::resume(std::move(*waiter), asio::error::operation_aborted);
}

}  // namespace detail

// ---- notice ----

void Notice::notify() {
  {
    std::lock_guard lock(mutex_);
    count_.fetch_add(1);
  }
  wake(Waiters::Receivers);
}

Task<bool> Notice::advanced_within(std::shared_ptr<Notice> self, std::uint64_t seen, Duration limit) {
  auto* notice = self.get();
  co_return co_await park_before(std::move(self), Waiters::Receivers, [notice, seen] { return notice->count() != seen; },
                                 deadline_after(limit));
}

}  // namespace parlune::rt
