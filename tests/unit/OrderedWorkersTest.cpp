// The ordered worker queue that decoding ahead and compressing share: results come back in
// order whatever order the workers finish in, the memory handed out never overlaps and stays
// within the budget, and a failing job, a thread that cannot start and a queue dropped with
// work in it behave as the calling thread expects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "utils/OrderedWorkers.h"

namespace {

struct TResult {
  int Value = -1;
  unsigned Worker = 0;
};
using TWorkers = Tkav7zOrderedWorkers<TResult>;

// Fills each job's memory with its number; the job reads it back after a pause that makes
// later jobs finish first, so that overlapping memory or a result out of order shows.
TWorkers::TWork Checker(int n, UInt64 bytes) {
  return [n, bytes](TResult &r, unsigned worker, Byte *memory) {
    std::this_thread::sleep_for(std::chrono::microseconds((n % 7) * 300));
    for (UInt64 i = 0; i < bytes; ++i)
      if (memory[i] != static_cast<Byte>(n)) throw std::runtime_error("memory shared");
    r.Value = n;
    r.Worker = worker;
  };
}

TWorkers::TFill Filler(int n, UInt64 bytes) {
  return [n, bytes](TResult &, Byte *memory) {
    if (bytes > 0) std::memset(memory, n, bytes);
  };
}

TWorkers::TStarter FailingAfter(int started) {
  auto count = std::make_shared<int>(0);
  return [count, started](std::function<void()> body) {
    if ((*count)++ >= started) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
}

TEST(OrderedWorkers, ResultsInOrderWithinTheBudgetOnAnyThreads) {
  constexpr UInt64 kBudget = 1000;
  struct Case {
    const char *Name;
    unsigned Threads;
    TWorkers::TStarter Starter;
    unsigned MaxWorkers;  // worker numbers seen stay below it
  } cases[] = {
      {"one thread: all on the calling thread", 1, nullptr, 1},
      {"four workers", 4, nullptr, 4},
      {"no thread starts", 4, FailingAfter(0), 1},
      {"two of four start", 4, FailingAfter(2), 2},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.Name);
    TWorkers workers(c.Threads, kBudget, 6, c.Starter);
    int next = 0;
    std::set<unsigned> seen;
    // Sizes that make the ring wrap, skip its end and fill it up exactly.
    const UInt64 sizes[] = {300, 0, 450, 250, 700, 1, 999, 1000, 120, 0, 880, 64, 500, 500};
    for (int n = 0; n < static_cast<int>(std::size(sizes)); ++n) {
      const UInt64 bytes = sizes[n];
      while (!workers.Fits(bytes)) {
        ASSERT_FALSE(workers.Empty()) << "an empty queue takes any job within the budget";
        TResult r = workers.TakeFront();
        EXPECT_EQ(r.Value, next++);
        seen.insert(r.Worker);
        workers.Release();
      }
      workers.Submit(bytes, Filler(n, bytes), Checker(n, bytes));
      EXPECT_LE(workers.Held(), kBudget);
      EXPECT_LE(workers.Count(), 6u);
    }
    while (!workers.Empty()) {
      TResult r = workers.TakeFront();
      EXPECT_EQ(r.Value, next++);
      seen.insert(r.Worker);
    }
    EXPECT_EQ(next, static_cast<int>(std::size(sizes)));
    for (unsigned w : seen) EXPECT_LT(w, c.MaxWorkers);
    EXPECT_FALSE(workers.Fits(kBudget + 1));
  }
}

// The memory of a result stays the caller's until it is released or the next one is taken.
TEST(OrderedWorkers, TakenMemoryStaysUntilReleased) {
  TWorkers workers(3, 100, 8);
  workers.Submit(100, Filler(1, 100), Checker(1, 100));
  workers.TakeFront();
  EXPECT_FALSE(workers.Fits(1));
  workers.Release();
  EXPECT_TRUE(workers.Fits(100));
  EXPECT_EQ(workers.Held(), 0u);
}

// A job's failure comes out of TakeFront in its turn, after the results before it; the jobs
// after it still run and come back. What a fill raises leaves nothing queued.
TEST(OrderedWorkers, FailuresComeBackInTheirTurn) {
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    TWorkers workers(threads, 64, 8);
    workers.Submit(8, Filler(0, 8), Checker(0, 8));
    workers.Submit(8, nullptr, [](TResult &, unsigned, Byte *) { throw std::runtime_error("worker"); });
    EXPECT_THROW(workers.Submit(8, [](TResult &, Byte *) { throw std::runtime_error("fill"); },
                                Checker(9, 0)),
                 std::runtime_error);
    workers.Submit(8, Filler(2, 8), Checker(2, 8));
    EXPECT_EQ(workers.Count(), 3u);
    EXPECT_EQ(workers.TakeFront().Value, 0);
    EXPECT_THROW(workers.TakeFront(), std::runtime_error);
    EXPECT_EQ(workers.TakeFront().Value, 2);
    EXPECT_EQ(workers.Held(), 8u);
    workers.Release();
    EXPECT_EQ(workers.Held(), 0u);
  }
}

// Dropping the queue with work in it (a cancel or a failure unwinding the caller) waits for
// the running jobs and never starts those still waiting.
TEST(OrderedWorkers, DroppedQueueRunsNoMoreJobs) {
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  auto workers = std::make_unique<TWorkers>(2, 1 << 20, 64);
  for (int n = 0; n < 40; ++n)
    workers->Submit(16, nullptr, [&](TResult &, unsigned, Byte *memory) {
      ++started;
      while (!release) std::this_thread::yield();
      std::memset(memory, 0, 16);  // the memory is still there
    });
  while (started < 2) std::this_thread::yield();
  std::thread dropper([&] { workers.reset(); });
  // The dropper stops the queue, then waits for the two running jobs.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  release = true;
  dropper.join();
  EXPECT_EQ(started.load(), 2);
}

}  // namespace
