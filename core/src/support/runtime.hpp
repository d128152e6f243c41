#pragma once
// The async run-time: one io_context on a small worker pool, abortable tasks, the two channel kinds
// the modules talk through (a one-shot answer and a bounded stream), and the notice that a task waits
// on until it is told or its limit passes.
//
// Thread safety: Runtime::shared, spawn, block_on, TaskHandle, every sender, a receiver's destructor
// and Notice::notify may be used from any thread. Awaiting (sleep, send, recv, a notice) happens inside
// tasks started by spawn or block_on, which run each on its own strand; the channels and the notice
// rely on that strand to resume their waiters.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace parlune::rt {

template <class T>
using Task = boost::asio::awaitable<T>;

using Duration = std::chrono::steady_clock::duration;

// For a wait that ends only at what it waits for.
inline constexpr Duration kNoLimit = Duration::max();

// The moment `limit` from now; kNoLimit (or any limit past the clock's end) gives the clock's end.
std::chrono::steady_clock::time_point deadline_after(Duration limit);

// The process-wide io_context and the threads that run it. Created on first use and never destroyed,
// so that tasks still running at exit never meet a half-destroyed context.
class Runtime {
 public:
  static Runtime& shared();

  boost::asio::io_context& context() noexcept { return context_; }
  std::size_t thread_count() const noexcept { return workers_.size(); }
  // True on one of the pool's own threads.
  bool runs_on_pool() noexcept;

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

 private:
  Runtime();
  void work();

  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  std::vector<std::thread> workers_;
};

namespace detail {
struct TaskState;
}

// Refers to a spawned task. Dropping it leaves the task running.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  // Stops the task at its next wait; nothing after that wait runs. Safe from any thread, at any time.
  void abort() const;
  // True once the task has returned, failed or been aborted (and for a handle without a task).
  bool is_finished() const;
  // Waits at most `limit` for the task to finish, woken by the finish itself; answers is_finished().
  Task<bool> finished_within(Duration limit) const;

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// Runs the task on the pool, on a strand of its own. A failure escaping it is written to stderr.
TaskHandle spawn(Task<void> task);

Task<void> sleep(Duration duration);

// Throws operation_aborted when the current task has been aborted. A task that must send nothing once
// aborted calls this after a wait that cannot see the abort itself (a socket read that had already
// completed when the abort came).
Task<void> abort_point();

namespace detail {

// The outcome of a block_on task, handed from the pool to the waiting thread. Not std::promise: a
// promise may drop the last reference to the failure on the pool while the caller still reads it.
template <class T>
struct Handoff {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  std::mutex mutex;
  std::condition_variable done;
  std::optional<Value> value;
  std::exception_ptr failure;
  bool finished = false;
};

template <class T>
Task<void> deliver(Task<T> task, std::shared_ptr<Handoff<T>> handoff) {
  std::optional<typename Handoff<T>::Value> value;
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value.emplace();
    } else {
      value.emplace(co_await std::move(task));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::lock_guard lock(handoff->mutex);
    handoff->value = std::move(value);
    handoff->failure = std::move(failure);
    handoff->finished = true;
  }
  handoff->done.notify_one();
}

}  // namespace detail

// Runs the task on the pool and blocks the calling thread until it is done; rethrows its failure.
// Call it from outside the pool (the main thread): a pool thread blocked here is a thread lost to tasks.
template <class T>
T block_on(Task<T> task) {
  auto handoff = std::make_shared<detail::Handoff<T>>();
  boost::asio::co_spawn(boost::asio::make_strand(Runtime::shared().context()),
                        detail::deliver(std::move(task), handoff), boost::asio::detached);
  std::unique_lock lock(handoff->mutex);
  handoff->done.wait(lock, [&] { return handoff->finished; });
  if (handoff->failure) std::rethrow_exception(std::exchange(handoff->failure, nullptr));
  if constexpr (!std::is_void_v<T>) return std::move(*handoff->value);
}

// ---- channels ----

enum class RecvError { Closed, TimedOut };

namespace detail {

// A task parked on a channel: how to resume it, and where. (Not any_completion_handler: that would
// put its own cancellation state in the task's slot, in place of ours.)
struct Waiter {
  std::move_only_function<void(boost::system::error_code)> handler;
  boost::asio::any_io_executor executor;
};

// Tasks parked until a channel changes. Guarded by the owning channel's mutex.
class Parking {
 public:
  void park(std::uint64_t id, Waiter waiter);
  std::optional<Waiter> take(std::uint64_t id);
  std::vector<Waiter> take_all();
  bool empty() const { return parked_.empty(); }

  // Resumes a parked task on its own executor, never inline on the caller's thread.
  static void resume(Waiter waiter, boost::system::error_code error = {});
  static void resume_all(std::vector<Waiter> waiters);

 private:
  std::vector<std::pair<std::uint64_t, Waiter>> parked_;
};

// The part of a channel (and of a notice) that does not depend on its item type: the lock and the
// parked tasks.
class ChannelBase : public std::enable_shared_from_this<ChannelBase> {
 public:
  virtual ~ChannelBase() = default;

  // Whether a task is parked waiting to receive; lets a test act only once one is.
  bool receiver_parked() {
    std::lock_guard lock(mutex_);
    return !receivers_.empty();
  }

 protected:
  enum class Waiters { Receivers, Senders };

  // Parks the calling task among `waiters` until woken, unless `ready` (checked under the lock) already
  // holds. Wakes may be spurious: callers check their state again. Throws operation_aborted on abort.
  static Task<void> park_until(std::shared_ptr<ChannelBase> self, Waiters waiters,
                               std::function<bool()> ready);
  // As park_until, giving up at `deadline`: answers whether `ready` held, and wakes for nothing else.
  static Task<bool> park_before(std::shared_ptr<ChannelBase> self, Waiters waiters, std::function<bool()> ready,
                                std::chrono::steady_clock::time_point deadline);
  void wake(Waiters waiters);

  // Expects the lock to be held.
  Parking& parking(Waiters waiters) { return waiters == Waiters::Receivers ? receivers_ : senders_; }

  std::mutex mutex_;
  std::condition_variable room_;  // for senders that block a thread instead of a task

 private:
  void unpark(Waiters waiters, std::uint64_t id);

  Parking receivers_;
  Parking senders_;
  std::uint64_t next_id_ = 0;
};

// A queue of at most `capacity` items between one receiving end and one sending side.
template <class T>
class Channel : public ChannelBase {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  enum class Push { Sent, Full, Closed };

  // Moves from `value` only when it was sent.
  Push try_push(T& value) {
    std::vector<Waiter> woken;
    {
      std::lock_guard lock(mutex_);
      if (!receiver_alive_) return Push::Closed;
      if (queue_.size() >= capacity_) return Push::Full;
      queue_.push_back(std::move(value));
      woken = parking(Waiters::Receivers).take_all();
    }
    Parking::resume_all(std::move(woken));
    return Push::Sent;
  }

  static Task<bool> push(std::shared_ptr<Channel> self, T value) {
    for (;;) {
      switch (self->try_push(value)) {
        case Push::Sent: co_return true;
        case Push::Closed: co_return false;
        case Push::Full: break;
      }
      co_await park_until(self, Waiters::Senders, [&] { return self->has_room_or_closed(); });
    }
  }

  bool blocking_push(T value) {
    std::vector<Waiter> woken;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return has_room_or_closed(); });
      if (!receiver_alive_) return false;
      queue_.push_back(std::move(value));
      woken = parking(Waiters::Receivers).take_all();
    }
    Parking::resume_all(std::move(woken));
    return true;
  }

  static Task<std::optional<T>> pop(std::shared_ptr<Channel> self) {
    for (;;) {
      auto taken = self->take();
      if (taken.value || taken.closed) co_return std::move(taken.value);
      co_await park_until(self, Waiters::Receivers, [&] { return self->has_item_or_closed(); });
    }
  }

  static Task<std::expected<T, RecvError>> pop_for(std::shared_ptr<Channel> self, Duration limit) {
    const auto deadline = deadline_after(limit);
    for (;;) {
      auto taken = self->take();
      if (taken.value) co_return std::move(*taken.value);
      if (taken.closed) co_return std::unexpected(RecvError::Closed);
      if (!co_await park_before(self, Waiters::Receivers, [&] { return self->has_item_or_closed(); }, deadline))
        co_return std::unexpected(RecvError::TimedOut);
    }
  }

  void close_sending() {
    {
      std::lock_guard lock(mutex_);
      senders_gone_ = true;
    }
    wake(Waiters::Receivers);
  }

  void close_receiving() {
    std::deque<T> unread;
    {
      std::lock_guard lock(mutex_);
      receiver_alive_ = false;
      unread.swap(queue_);
    }
    room_.notify_all();
    wake(Waiters::Senders);
  }

 private:
  struct Taken {
    std::optional<T> value;
    bool closed = false;
  };

  Taken take() {
    Taken taken;
    std::vector<Waiter> woken;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        taken.closed = senders_gone_;
        return taken;
      }
      taken.value.emplace(std::move(queue_.front()));
      queue_.pop_front();
      woken = parking(Waiters::Senders).take_all();
    }
    room_.notify_all();
    Parking::resume_all(std::move(woken));
    return taken;
  }

  // Both expect the lock to be held.
  bool has_item_or_closed() const { return !queue_.empty() || senders_gone_; }
  bool has_room_or_closed() const { return !receiver_alive_ || queue_.size() < capacity_; }

  std::deque<T> queue_;
  const std::size_t capacity_;
  bool senders_gone_ = false;
  bool receiver_alive_ = true;
};

// Owns one end of a channel and closes that end when dropped.
template <class T>
class ChannelEnd {
 public:
  enum class Side { Sending, Receiving };

  ChannelEnd(std::shared_ptr<Channel<T>> channel, Side side) : channel_(std::move(channel)), side_(side) {}
  ChannelEnd(ChannelEnd&& other) noexcept = default;
  ChannelEnd& operator=(ChannelEnd&& other) noexcept {
    if (this != &other) {
      close();
      channel_ = std::move(other.channel_);
      side_ = other.side_;
    }
    return *this;
  }
  ~ChannelEnd() { close(); }

  const std::shared_ptr<Channel<T>>& channel() const { return channel_; }

  void close() {
    if (!channel_) return;
    if (side_ == Side::Sending) {
      channel_->close_sending();
    } else {
      channel_->close_receiving();
    }
    channel_.reset();
  }

 private:
  std::shared_ptr<Channel<T>> channel_;
  Side side_;
};

}  // namespace detail

// ---- one-shot channel: one value, sent at most once ----

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::Channel<T>> channel)
      : end_(std::move(channel), detail::ChannelEnd<T>::Side::Sending) {}

  // Never waits. False when the receiver is gone or a value was already sent.
  bool send(T value) {
    auto channel = end_.channel();
    if (!channel) return false;
    bool sent = channel->try_push(value) == detail::Channel<T>::Push::Sent;
    end_.close();
    return sent;
  }

 private:
  detail::ChannelEnd<T> end_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::Channel<T>> channel)
      : end_(std::move(channel), detail::ChannelEnd<T>::Side::Receiving) {}

  // The value, or nullopt when the sender was dropped without sending.
  Task<std::optional<T>> recv() { return detail::Channel<T>::pop(end_.channel()); }
  // As recv, waiting at most `limit`.
  Task<std::expected<T, RecvError>> recv_for(Duration limit) {
    return detail::Channel<T>::pop_for(end_.channel(), limit);
  }

 private:
  detail::ChannelEnd<T> end_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto channel = std::make_shared<detail::Channel<T>>(1);
  return {OneshotSender<T>(channel), OneshotReceiver<T>(channel)};
}

// ---- bounded channel: a stream of values with back-pressure ----

// Copies share one sending side; the channel closes when the last copy is dropped.
template <class T>
class BoundedSender {
 public:
  explicit BoundedSender(std::shared_ptr<detail::Channel<T>> channel)
      : end_(std::make_shared<detail::ChannelEnd<T>>(std::move(channel),
                                                     detail::ChannelEnd<T>::Side::Sending)) {}

  // Waits for room. False when the receiver is gone.
  Task<bool> send(T value) { return detail::Channel<T>::push(end_->channel(), std::move(value)); }
  // Blocks the calling thread for room; for callers outside the pool.
  bool blocking_send(T value) { return end_->channel()->blocking_push(std::move(value)); }

 private:
  std::shared_ptr<detail::ChannelEnd<T>> end_;
};

template <class T>
class BoundedReceiver {
 public:
  explicit BoundedReceiver(std::shared_ptr<detail::Channel<T>> channel)
      : end_(std::move(channel), detail::ChannelEnd<T>::Side::Receiving) {}

  // The next value, or nullopt once every sender is gone and the queue is empty.
  Task<std::optional<T>> recv() { return detail::Channel<T>::pop(end_.channel()); }

 private:
  detail::ChannelEnd<T> end_;
};

// A capacity of 0 is taken as 1: a send only ever waits for room, never for a receiver.
template <class T>
std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded(std::size_t capacity) {
  auto channel = std::make_shared<detail::Channel<T>>(capacity);
  return {BoundedSender<T>(channel), BoundedReceiver<T>(channel)};
}

// ---- notice: something tasks wait for ----

// A count of happenings that tasks can wait on: notify() advances it and wakes every waiting task. A
// waiter reads count() first, then looks at what it waits for, and only then waits for the count to
// move past what it read: a notification that comes between the look and the wait is not missed.
// Safe from any thread; the wait itself runs inside a task.
class Notice : public detail::ChannelBase {
 public:
  std::uint64_t count() const { return count_.load(); }
  void notify();
  // Waits until count() differs from `seen`, for at most `limit` (kNoLimit: as long as it takes);
  // answers whether it did. Throws operation_aborted when the task is aborted meanwhile.
  static Task<bool> advanced_within(std::shared_ptr<Notice> self, std::uint64_t seen, Duration limit);

 private:
  std::atomic<std::uint64_t> count_{0};  // changed under the lock, so that a waiter parks on a current value
};

}  // namespace parlune::rt
