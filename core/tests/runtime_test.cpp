/*
 * Exercises the coroutine runtime: its shared thread pool, spawning and aborting tasks, the Notice
 * wakeup, the one-shot and bounded channels, and block_on. Tasks start with spawn and are watched
 * through their TaskHandle, while the test thread either polls with eventually or waits with
 * block_on, which returns the task's value or rethrows its failure. Many cases park a task at a
 * wait that could only end after an hour or never, so an early finish proves that an abort or a
 * notification ended it. Probe flags and atomics, passed in by shared_ptr, carry what a pool task
 * did back to the test thread.
 */
#include "support/runtime.hpp"

#include <boost/asio/post.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/eventually.hpp"

namespace parlune::rt {
namespace {

using namespace std::chrono_literals;

using parlune::testing::eventually;
using parlune::testing::stays_true;

// Marks both sides of one wait, so a test can tell where a task stopped.
struct Probe {
  // Set just before the wait begins; tests poll it so they act only once the task has reached its
  // wait.
  std::atomic<bool> waiting{false};
  // Set only if the wait returned normally, so it stays false when an abort ended the task at the
  // wait.
  std::atomic<bool> after_wait{false};
};

// Takes the wait as a ready-made Task, so every case can wrap its own kind of wait between the two
// probe flags unchanged.
Task<void> around(std::shared_ptr<Probe> probe, Task<void> wait) {
  probe->waiting = true;
  co_await std::move(wait);
  probe->after_wait = true;
}

// Waits no test ever ends except by an abort: their counterparts stay alive in `keep`.
template <class Receiver>
Task<void> receive(Receiver rx) {
  co_await rx.recv();
}

Task<void> receive_for_an_hour(OneshotReceiver<int> rx) { co_await rx.recv_for(1h); }

// Used on a channel of capacity one that is already full, so this send parks for room that never
// comes while the receiver sits unread in `keep`.
Task<void> send_one(BoundedSender<int> tx) { co_await tx.send(2); }

// Asks for a count past the current one; nothing ever notifies this notice, so only the hour or an
// abort could end the wait.
Task<void> notice_for_an_hour(std::shared_ptr<Notice> notice) {
  (void)co_await Notice::advanced_within(notice, notice->count(), 1h);
}

// Parks on no timer or channel: it reposts itself to its executor each round, so an abort has to
// take effect at an ordinary co_await.
Task<void> yield_forever() {
  auto executor = co_await boost::asio::this_coro::executor;
  for (;;) co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

// The pool is one process-wide object of two to four threads; the test thread is not one of them,
// while a task run through block_on is.
TEST(RuntimeTest, IsOneSmallPoolShared) {
  auto& runtime = Runtime::shared();
  EXPECT_EQ(&runtime, &Runtime::shared());
  EXPECT_GE(runtime.thread_count(), 2u);
  EXPECT_LE(runtime.thread_count(), 4u);
  EXPECT_FALSE(runtime.runs_on_pool());
  auto on_pool = [](Runtime& runtime) -> Task<bool> { co_return runtime.runs_on_pool(); };
  EXPECT_TRUE(block_on(on_pool(runtime)));
}

// ---- spawn and abort ----

TEST(SpawnTest, RunsTaskOnPool) {
  // Held by shared_ptr so the task can write the flag whenever it runs, independent of this stack
  // frame.
  auto on_pool = std::make_shared<std::atomic<bool>>(false);
  auto task = [](std::shared_ptr<std::atomic<bool>> on_pool) -> Task<void> {
    // The flag is written after resuming from the sleep, so it reports the thread the task
    // continued on, not only where it started.
    co_await sleep(1ms);
    *on_pool = Runtime::shared().runs_on_pool();
  };
  auto handle = spawn(task(on_pool));
  ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
  EXPECT_TRUE(*on_pool);
}

TEST(SpawnTest, DroppingHandleDoesNotAbort) {
  auto [tx, rx] = oneshot<int>();
  auto got = std::make_shared<std::atomic<int>>(0);
  auto task = [](OneshotReceiver<int> rx, std::shared_ptr<std::atomic<int>> got) -> Task<void> {
    auto value = co_await rx.recv();
    *got = value.value_or(-1);
  };
  { auto dropped = spawn(task(std::move(rx), got)); }
  // The handle is already destroyed, yet the task still receives 7: dropping a handle leaves its
  // task running.
  EXPECT_TRUE(tx.send(7));
  EXPECT_TRUE(eventually([&] { return got->load() == 7; }));
}

TEST(SpawnTest, AbortOfFinishedOrEmptyHandleIsHarmless) {
  auto handle = spawn([]() -> Task<void> { co_return; }());
  ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
  // Aborting a task that already ended, and aborting twice, must neither throw nor change the
  // finished state.
  handle.abort();
  handle.abort();

  // A default-built handle counts as finished and ignores abort.
  TaskHandle empty;
  empty.abort();
  EXPECT_TRUE(empty.is_finished());
}

TEST(SpawnTest, AbortRightAfterSpawnStopsTheTask) {
  auto probe = std::make_shared<Probe>();
  // The abort follows spawn at once, possibly before the task first runs; the probe then shows the
  // hour sleep never returned normally.
  auto handle = spawn(around(probe, sleep(1h)));
  handle.abort();
  ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
  EXPECT_FALSE(probe->after_wait);
}

// The bounded wait for a task's end: it gives up at its limit while the task runs on, and wakes at
// the end itself (with an hour's limit, nothing else could end the wait).
TEST(SpawnTest, FinishedWithinWakesAtTheTasksEnd) {
  auto running = spawn(sleep(1h));
  // Gives up after 20 ms and returns false while the hour-long sleep keeps running.
  EXPECT_FALSE(block_on(running.finished_within(20ms)));
  // The thread holds its own copy of the handle and aborts the task about 20 ms later.
  std::jthread stopper([running] {
    std::this_thread::sleep_for(20ms);
    running.abort();
  });
  // With an hour's limit, this returns true only because the abort ended the task and its end woke
  // the wait.
  EXPECT_TRUE(block_on(running.finished_within(1h)));

  EXPECT_TRUE(block_on(running.finished_within(1h))) << "an ended task answers at once";
  // A default-built handle has nothing to wait for, so it answers true at once.
  EXPECT_TRUE(block_on(TaskHandle{}.finished_within(1h)));
}

// ---- notice ----

// The bounded wait for a notice: it gives up at its limit, wakes at the notification itself (with an
// hour's limit nothing else could end it), and misses none that came after the count was read.
TEST(NoticeTest, WaitWakesAtTheNotificationOrGivesUpAtItsLimit) {
  auto notice = std::make_shared<Notice>();
  const auto start = std::chrono::steady_clock::now();
  // Nothing notifies, so this runs to its full 30 ms and reports false; the next line checks it
  // did not return early.
  EXPECT_FALSE(block_on(Notice::advanced_within(notice, notice->count(), 30ms)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  // The count is read before the notifier starts, so the notify 20 ms later advances past `seen`
  // and wakes this wait.
  const auto seen = notice->count();
  std::jthread notifier([notice] {
    std::this_thread::sleep_for(20ms);
    notice->notify();
  });
  EXPECT_TRUE(block_on(Notice::advanced_within(notice, seen, 1h)));

  const auto before = notice->count();
  // The notify comes before the wait starts but after `before` was read, so the wait finds the
  // count already advanced and returns true at once.
  notice->notify();
  EXPECT_TRUE(block_on(Notice::advanced_within(notice, before, 1h))) << "a notification before the wait";
  EXPECT_TRUE(block_on(Notice::advanced_within(notice, before, kNoLimit)));
  // With a zero limit and the current count, the wait gives up at once rather than blocking.
  EXPECT_FALSE(block_on(Notice::advanced_within(notice, notice->count(), 0ms)));
}

// Every task waiting on a notice wakes at one notification.
TEST(NoticeTest, OneNotificationWakesEveryWaiter) {
  auto notice = std::make_shared<Notice>();
  auto woken = std::make_shared<std::atomic<int>>(0);
  auto waiter = [](std::shared_ptr<Notice> notice, std::shared_ptr<std::atomic<int>> woken) -> Task<void> {
    if (co_await Notice::advanced_within(notice, 0, 1h)) ++*woken;
  };
  std::vector<TaskHandle> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(spawn(waiter(notice, woken)));
  // Only some of the three may have parked when the notify comes; a waiter arriving later finds
  // the count already past 0 and also returns true.
  ASSERT_TRUE(eventually([&] { return notice->receiver_parked(); }));
  notice->notify();
  EXPECT_TRUE(eventually([&] { return woken->load() == 3; }));
}

struct WaitCase {
  const char* name;
  // Builds the wait; whatever must outlive it goes into `keep`.
  std::function<Task<void>(std::shared_ptr<void>& keep)> make;
};

// Each entry yields a task parked at a different kind of wait; the channel's other end is kept in
// `keep` so the wait cannot end by the channel closing instead.
const WaitCase kWaits[] = {
    {"sleep", [](std::shared_ptr<void>&) { return sleep(1h); }},
    {"oneshot_recv",
     [](std::shared_ptr<void>& keep) {
       auto [tx, rx] = oneshot<int>();
       keep = std::make_shared<OneshotSender<int>>(std::move(tx));
       return receive(std::move(rx));
     }},
    {"oneshot_recv_for",
     [](std::shared_ptr<void>& keep) {
       auto [tx, rx] = oneshot<int>();
       keep = std::make_shared<OneshotSender<int>>(std::move(tx));
       return receive_for_an_hour(std::move(rx));
     }},
    {"bounded_recv",
     [](std::shared_ptr<void>& keep) {
       auto [tx, rx] = bounded<int>(4);
       keep = std::make_shared<BoundedSender<int>>(std::move(tx));
       return receive(std::move(rx));
     }},
    {"bounded_send_when_full",
     [](std::shared_ptr<void>& keep) {
       auto [tx, rx] = bounded<int>(1);
       // The test thread fills the single slot before the task exists, so the task's send has to
       // park.
       EXPECT_TRUE(tx.blocking_send(1));
       // The receiver is kept alive, unread, so the parked send is neither refused nor given room.
       keep = std::make_shared<BoundedReceiver<int>>(std::move(rx));
       return send_one(std::move(tx));
     }},
    {"notice_advanced_within",
     [](std::shared_ptr<void>& keep) {
       auto notice = std::make_shared<Notice>();
       keep = notice;
       return notice_for_an_hour(notice);
     }},
    {"any_co_await", [](std::shared_ptr<void>&) { return yield_forever(); }},
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const WaitCase& wait, std::ostream* out) { *out << wait.name; }

enum class AbortFrom { calling_thread, other_thread, pool_task };

std::string abort_case_name(const ::testing::TestParamInfo<std::tuple<WaitCase, AbortFrom>>& info) {
  const char* origins[] = {"calling_thread", "other_thread", "pool_task"};
  // Indexes `origins` by the enum's underlying value, so that array must list the names in
  // AbortFrom's declared order.
  return std::string(std::get<0>(info.param).name) + "_from_" + origins[static_cast<int>(std::get<1>(info.param))];
}

void abort_from(AbortFrom origin, const TaskHandle& handle) {
  switch (origin) {
    case AbortFrom::calling_thread:
      handle.abort();
      break;
    case AbortFrom::other_thread:
      // The thread gets its own copy of the handle and is joined, so the abort has been issued
      // before abort_from returns.
      std::thread([handle] { handle.abort(); }).join();
      break;
    case AbortFrom::pool_task:
      // Issues the abort from another pool task and returns without waiting for it; the caller's
      // eventually covers the delay.
      spawn([](TaskHandle handle) -> Task<void> {
        handle.abort();
        co_return;
      }(handle));
      break;
  }
}

class AbortTest : public ::testing::TestWithParam<std::tuple<WaitCase, AbortFrom>> {};

TEST_P(AbortTest, StopsTaskAtItsWait) {
  auto [wait, origin] = GetParam();
  auto probe = std::make_shared<Probe>();
  std::shared_ptr<void> keep;
  auto handle = spawn(around(probe, wait.make(keep)));
  // Waiting for the probe makes the abort land at the wait itself, not before the task reached it.
  ASSERT_TRUE(eventually([&] { return probe->waiting.load(); }));

  abort_from(origin, handle);

  // Every wait here lasts an hour or forever: only the abort can have finished the task.
  ASSERT_TRUE(eventually([&] { return handle.is_finished(); }));
  EXPECT_FALSE(probe->after_wait);
}

INSTANTIATE_TEST_SUITE_P(Waits, AbortTest,
                         ::testing::Combine(::testing::ValuesIn(kWaits),
                                            ::testing::Values(AbortFrom::calling_thread, AbortFrom::other_thread,
                                                              AbortFrom::pool_task)),
                         abort_case_name);

struct FailureCase {
  const char* name;
  std::function<Task<void>()> body;
  // When true, the test aborts the task once it reaches its wait.
  bool abort;
  // Empty means nothing may be written to stderr at all.
  std::string expected;  // the stderr line, or empty
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class FailureReportTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailureReportTest, WritesOneLineUnlessAborted) {
  const auto& failure = GetParam();
  auto probe = std::make_shared<Probe>();
  ::testing::internal::CaptureStderr();
  // Capture starts before spawn, so a line written later by a pool thread is caught.
  auto handle = spawn(around(probe, failure.body()));
  if (failure.abort) {
    EXPECT_TRUE(eventually([&] { return probe->waiting.load(); }));
    handle.abort();
  }
  // Capture is stopped before any assertion, so a failed assertion cannot leave stderr captured
  // for later tests.
  bool finished = eventually([&] { return handle.is_finished(); });
  auto written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(finished);
  EXPECT_EQ(written, failure.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureReportTest,
    ::testing::Values(
        FailureCase{"std_exception",
                    []() -> Task<void> {
                      co_await sleep(1ms);
                      throw std::runtime_error("disk full");
                    },
                    false, "task failed: disk full\n"},
        FailureCase{"other_exception",
                    []() -> Task<void> {
                      co_await sleep(1ms);
                      throw 42;
                    },
                    false, "task failed: unknown exception\n"},
        // Only an abort makes operation_aborted silent; a socket closed under a task is still news.
        FailureCase{"operation_aborted_without_abort",
                    []() -> Task<void> {
                      co_await sleep(1ms);
                      throw boost::system::system_error(boost::asio::error::operation_aborted, "read");
                    },
                    false,
                    std::string("task failed: ") +
                        boost::system::system_error(boost::asio::error::operation_aborted, "read").what() + "\n"},
        FailureCase{"aborted", []() -> Task<void> { co_await sleep(1h); }, true, ""},
        FailureCase{"returned", []() -> Task<void> { co_await sleep(1ms); }, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpawnTest, ManyTasksRunAndAbortIndependently) {
  constexpr int kTasks = 200;
  auto counted = std::make_shared<std::atomic<int>>(0);
  auto task = [](Duration wait, std::shared_ptr<std::atomic<int>> counted) -> Task<void> {
    co_await sleep(wait);
    ++*counted;
  };
  std::vector<TaskHandle> handles;
  // Even indices sleep 1 ms and odd ones an hour; the next line aborts every odd one, so with 200
  // tasks exactly 100 increments happen.
  for (int i = 0; i < kTasks; ++i) handles.push_back(spawn(task(i % 2 == 0 ? 1ms : Duration(1h), counted)));
  for (int i = 1; i < kTasks; i += 2) handles[i].abort();

  ASSERT_TRUE(eventually([&] {
    return std::all_of(handles.begin(), handles.end(), [](const auto& handle) { return handle.is_finished(); });
  }));
  EXPECT_EQ(counted->load(), kTasks / 2);
}

// ---- one-shot channel ----

enum class SenderAct { send_value, drop, nothing };

// A channel made as oneshot() and bounded() make theirs, but held by the test as well, so that it
// can act once a receiver has parked: then the waiting path runs, not the one for a ready value.
std::shared_ptr<detail::Channel<int>> watched_channel(std::size_t capacity) {
  return std::make_shared<detail::Channel<int>>(capacity);
}
// Polls until a receiver is parked on the channel; returns false if eventually gives up first.
bool receiver_parks(const std::shared_ptr<detail::Channel<int>>& channel) {
  return eventually([&] { return channel->receiver_parked(); });
}

// Does to the sender on `channel` what a case asks, now or, from another thread, once the receiver
// has parked.
class SenderScript {
 public:
  // With `later` the act runs on a separate thread once the receiver has parked; otherwise it runs
  // here, before the receive starts.
  SenderScript(std::shared_ptr<detail::Channel<int>> channel, SenderAct act, bool later)
      : tx_(OneshotSender<int>(channel)), act_(act) {
    if (later) {
      thread_ = std::jthread([this, channel] {
        EXPECT_TRUE(receiver_parks(channel));
        run();
      });
    } else {
      run();
    }
  }

 private:
  void run() {
    if (act_ == SenderAct::send_value) {
      EXPECT_TRUE(tx_->send(7));
    } else if (act_ == SenderAct::drop) {
      // Destroying the only sender closes the channel; with `nothing`, the sender stays alive
      // until the script itself is destroyed.
      tx_.reset();
    }
  }

  std::optional<OneshotSender<int>> tx_;
  SenderAct act_;
  std::jthread thread_;  // last, so it is joined before the sender goes
};

struct OneshotCase {
  const char* name;
  SenderAct act;
  bool later;
  std::optional<int> expected;
};

void PrintTo(const OneshotCase& oneshot_case, std::ostream* out) { *out << oneshot_case.name; }

class OneshotRecvTest : public ::testing::TestWithParam<OneshotCase> {};

TEST_P(OneshotRecvTest, GivesValueOrNulloptWhenSenderDropped) {
  const auto& oneshot_case = GetParam();
  auto channel = watched_channel(1);
  OneshotReceiver<int> rx(channel);
  SenderScript script(channel, oneshot_case.act, oneshot_case.later);
  // In the later cases the receive parks first, which is what lets the script's thread act.
  EXPECT_EQ(block_on(rx.recv()), oneshot_case.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneshotRecvTest,
                         ::testing::Values(OneshotCase{"sent_before", SenderAct::send_value, false, 7},
                                           OneshotCase{"sent_while_waiting", SenderAct::send_value, true, 7},
                                           OneshotCase{"dropped_before", SenderAct::drop, false, std::nullopt},
                                           OneshotCase{"dropped_while_waiting", SenderAct::drop, true,
                                                       std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

struct OneshotDeadlineCase {
  const char* name;
  SenderAct act;
  bool later;
  Duration limit;
  std::expected<int, RecvError> expected;
};

void PrintTo(const OneshotDeadlineCase& deadline_case, std::ostream* out) { *out << deadline_case.name; }

class OneshotDeadlineTest : public ::testing::TestWithParam<OneshotDeadlineCase> {};

TEST_P(OneshotDeadlineTest, TellsValueClosedAndTimedOutApart) {
  const auto& deadline_case = GetParam();
  auto channel = watched_channel(1);
  OneshotReceiver<int> rx(channel);
  SenderScript script(channel, deadline_case.act, deadline_case.later);
  EXPECT_EQ(block_on(rx.recv_for(deadline_case.limit)), deadline_case.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneshotDeadlineTest,
    ::testing::Values(
        OneshotDeadlineCase{"sent_before", SenderAct::send_value, false, 1h, 7},
        OneshotDeadlineCase{"sent_while_waiting", SenderAct::send_value, true, 1h, 7},
        OneshotDeadlineCase{"sent_before_zero_limit", SenderAct::send_value, false, 0s, 7},
        OneshotDeadlineCase{"dropped_while_waiting", SenderAct::drop, true, 1h,
                            std::unexpected(RecvError::Closed)},
        OneshotDeadlineCase{"nothing_sent", SenderAct::nothing, false, 20ms,
                            std::unexpected(RecvError::TimedOut)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OneshotTest, SendIsRefusedWhenReceiverGoneOrAlreadySent) {
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_TRUE(tx.send(1));
    // A second send is refused even though the first value is still unread; the next line shows
    // the first one is kept.
    EXPECT_FALSE(tx.send(2));
    EXPECT_EQ(block_on(rx.recv()), 1);
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto gone = std::move(rx); }
    // The receiver was destroyed in the block above, so the send is refused.
    EXPECT_FALSE(tx.send(1));
  }
}

TEST(OneshotTest, CarriesMoveOnlyValues) {
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  EXPECT_TRUE(tx.send(std::make_unique<int>(5)));
  auto got = block_on(rx.recv());
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 5);
}

// ---- bounded channel ----

Task<std::vector<int>> drain(BoundedReceiver<int>& rx) {
  // Takes the receiver by reference, so the caller must keep it alive until the returned task
  // completes; it collects until recv yields nullopt.
  std::vector<int> items;
  while (auto item = co_await rx.recv()) items.push_back(*item);
  co_return items;
}

// Counts only sends that were accepted and stops at the first refused one.
Task<void> produce(BoundedSender<int> tx, int count, std::shared_ptr<std::atomic<int>> sent) {
  for (int i = 0; i < count; ++i) {
    if (!co_await tx.send(i)) co_return;
    ++*sent;
  }
}

TEST(BoundedTest, DeliversInOrderThenClosesWhenSenderDropped) {
  auto [tx, rx] = bounded<int>(4);
  // The handle is discarded at once; the task runs on, and its sender goes when produce returns,
  // which is what ends drain.
  spawn(produce(std::move(tx), 100, std::make_shared<std::atomic<int>>(0)));
  std::vector<int> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(block_on(drain(rx)), expected);
}

TEST(BoundedTest, SenderWaitsForRoomAndStopsWhenReceiverGone) {
  auto [tx, rx] = bounded<int>(2);
  auto sent = std::make_shared<std::atomic<int>>(0);
  auto producer = spawn(produce(std::move(tx), 5, sent));

  // With capacity 2, exactly two sends complete while no one reads.
  ASSERT_TRUE(eventually([&] { return sent->load() == 2; }));
  // The third item must keep waiting for room.
  EXPECT_TRUE(stays_true([&] { return sent->load() == 2; }));

  // Reading item 0 frees one slot, so the third send completes and `sent` reaches 3.
  EXPECT_EQ(block_on(rx.recv()), 0);
  EXPECT_TRUE(eventually([&] { return sent->load() == 3; }));

  { auto gone = std::move(rx); }
  // With the receiver gone the fourth send is refused, produce returns, and `sent` stays at 3.
  ASSERT_TRUE(eventually([&] { return producer.is_finished(); }));
  EXPECT_EQ(sent->load(), 3);
}

TEST(BoundedTest, StaysOpenWhileAnyCopyOfTheSenderLives) {
  auto channel = watched_channel(4);
  BoundedSender<int> tx(channel);
  BoundedReceiver<int> rx(channel);
  {
    // The copy goes at the end of this block; the channel stays open because `tx` still lives.
    auto copy = tx;
    EXPECT_TRUE(copy.blocking_send(1));
  }
  EXPECT_TRUE(tx.blocking_send(2));
  EXPECT_EQ(block_on(rx.recv()), 1);
  EXPECT_EQ(block_on(rx.recv()), 2);

  // The last sender goes while the receiver waits: the wait ends with nullopt.
  std::optional<BoundedSender<int>> last(std::move(tx));
  // Drops the last sender only after the receiver has parked, so the closing path is the one that
  // wakes a waiting receive.
  std::jthread dropper([&] {
    EXPECT_TRUE(receiver_parks(channel));
    last.reset();
  });
  EXPECT_EQ(block_on(rx.recv()), std::nullopt);
}

TEST(BoundedTest, BlockingSendWaitsForRoomAndIsRefusedWhenReceiverGone) {
  auto [tx, rx] = bounded<int>(1);
  // The thread sends through its own copy; with capacity 1, its second and third sends each wait
  // until the test thread reads.
  std::jthread feeder([tx]() mutable {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tx.blocking_send(i));
  });
  EXPECT_EQ(block_on(rx.recv()), 0);
  EXPECT_EQ(block_on(rx.recv()), 1);
  EXPECT_EQ(block_on(rx.recv()), 2);
  // Joined before the receiver goes, so all three sends were accepted while it still existed.
  feeder.join();

  { auto gone = std::move(rx); }
  // The original `tx` still exists, yet the send is refused because the receiver is gone.
  EXPECT_FALSE(tx.blocking_send(3));
}

TEST(BoundedTest, ManySendersConcurrently) {
  constexpr int kSenders = 64;
  constexpr int kEach = 10;
  auto [tx, rx] = bounded<int>(4);
  auto task = [](BoundedSender<int> tx, int first) -> Task<void> {
    for (int i = first; i < first + kEach; ++i) co_await tx.send(i);
  };
  // Each task gets its own copy of the sender and sends its own block of ten numbers: 64 × 10
  // gives the distinct values 0 to 639.
  for (int s = 0; s < kSenders; ++s) spawn(task(tx, s * kEach));
  { auto last_here = std::move(tx); }

  // drain ends only when every copy of the sender is gone, after each task's last send.
  auto items = block_on(drain(rx));
  // Tasks interleave in no fixed order, so the items are sorted before comparing.
  std::sort(items.begin(), items.end());
  std::vector<int> expected(kSenders * kEach);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(items, expected);
}

// ---- block_on ----

TEST(BlockOnTest, ReturnsTheTaskValue) {
  EXPECT_EQ(block_on([]() -> Task<int> { co_return 42; }()), 42);
  EXPECT_EQ(block_on([]() -> Task<std::string> {
              co_await sleep(1ms);
              co_return "after a wait";
            }()),
            "after a wait");
  // block_on also hands back a move-only result.
  auto boxed = block_on([]() -> Task<std::unique_ptr<int>> { co_return std::make_unique<int>(3); }());
  ASSERT_TRUE(boxed);
  EXPECT_EQ(*boxed, 3);

  auto ran = std::make_shared<std::atomic<bool>>(false);
  block_on([](std::shared_ptr<std::atomic<bool>> ran) -> Task<void> {
    co_await sleep(1ms);
    *ran = true;
  }(ran));
  EXPECT_TRUE(*ran);
}

TEST(BlockOnTest, RethrowsTheTaskFailure) {
  auto failing = []() -> Task<int> {
    co_await sleep(1ms);
    throw std::runtime_error("no answer");
  };
  try {
    // The exception thrown inside the task after its sleep must come out of block_on on this
    // thread.
    block_on(failing());
    FAIL() << "expected the failure to reach the caller";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "no answer");
  }
}

TEST(BlockOnTest, ManyCallersAtOnce) {
  constexpr int kCallers = 16;
  std::vector<int> results(kCallers, -1);
  {
    // The jthreads join when this block ends, so every result is written before the check below
    // reads it.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&results, i] {
        // Sixteen threads call block_on at once, each with its own task; each must get back its
        // own square.
        results[i] = block_on([](int i) -> Task<int> {
          co_await sleep(1ms);
          co_return i * i;
        }(i));
      });
    }
  }
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(results[i], i * i);
}

}  // namespace
}  // namespace parlune::rt
