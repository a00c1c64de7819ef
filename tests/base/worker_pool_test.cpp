#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/worker_pool.h"

namespace ekv {
namespace {

// Every task handed out runs, and every mark reaches the thread that waits
// for it, whichever way the hand-outs and the workers' sleeps interleave:
// bursts, single tasks after the workers have gone to sleep, and waits that
// start before and after the mark.
TEST(WorkerPool, EveryTaskRunsAndEveryMarkIsSeenUnderBothWakePolicies) {
  for (const WorkerPool::Wake wake : {WorkerPool::Wake::every_task, WorkerPool::Wake::when_behind}) {
    for (const int threads : {1, 3, 8}) {
      WorkerPool pool(threads, wake);
      constexpr int tasks = 3000;
      std::vector<std::unique_ptr<std::atomic<bool>>> done;
      for (int i = 0; i < tasks; ++i) done.push_back(std::make_unique<std::atomic<bool>>(false));
      std::atomic<int> ran{0};
      for (int i = 0; i < tasks; ++i) {
        pool.submit([&, i] {
          if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
          ran.fetch_add(1, std::memory_order_relaxed);
          pool.mark_done(*done[i]);
        });
        // Now and then the workers run dry and sleep before the next task.
        if (i % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (i % 3 == 0) {
          const int j = i / 2;
          while (!pool.wait_done(*done[j], std::chrono::milliseconds(1000))) {
          }
        }
      }
      for (int i = 0; i < tasks; ++i) {
        ASSERT_TRUE(pool.wait_done(*done[i], std::chrono::seconds(20)))
            << "task " << i << " of " << threads << " threads";
      }
      EXPECT_EQ(ran.load(), tasks);
    }
  }
}

// Ranked tasks go ahead of plain ones, the lowest rank first and, within a
// rank, in the order given; the plain ones keep theirs. The one worker is
// held while the tasks are queued, so the order is the queue's alone.
TEST(WorkerPool, RankedTasksRunFirstLowestRankFirst) {
  WorkerPool pool(1, WorkerPool::Wake::when_behind);
  std::atomic<bool> release{false};
  std::atomic<bool> held{false};
  pool.submit([&] {
    held.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  while (!held.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  std::vector<int> order;  // written by the one worker only
  std::atomic<bool> done{false};
  const auto note = [&](int id) { return [&order, id] { order.push_back(id); }; };
  pool.submit(note(1));
  pool.submit_ranked(note(10), 5, WorkerPool::Wake::when_behind);
  pool.submit(note(2));
  pool.submit_ranked(note(11), 2, WorkerPool::Wake::every_task);
  pool.submit_ranked(note(12), 5, WorkerPool::Wake::when_behind);
  pool.submit_ranked(note(13), 2, WorkerPool::Wake::every_task);
  pool.submit([&] { pool.mark_done(done); });
  release.store(true);
  ASSERT_TRUE(pool.wait_done(done, std::chrono::seconds(20)));
  EXPECT_EQ(order, (std::vector<int>{11, 13, 10, 12, 1, 2}));
}

TEST(WorkerPool, DestroyingThePoolDropsWaitingTasksAndStopsRunningOnes) {
  std::atomic<int> started{0};
  std::atomic<bool> saw_cancel{false};
  {
    WorkerPool pool(2, WorkerPool::Wake::when_behind);
    for (int i = 0; i < 50; ++i) {
      pool.submit([&] {
        started.fetch_add(1);
        while (!pool.cancelled()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        saw_cancel.store(true);
      });
    }
    while (started.load() < 2) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_EQ(started.load(), 2);
  EXPECT_TRUE(saw_cancel.load());
}

// A pool that may grow starts a thread for a task that finds every worker
// busy, up to its limit: three tasks that each wait for all three to be
// running finish with one thread to begin with, and no fourth thread runs.
TEST(WorkerPool, GrowsForTasksThatFindEveryWorkerBusyUpToItsLimit) {
  for (const WorkerPool::Wake wake : {WorkerPool::Wake::every_task, WorkerPool::Wake::when_behind}) {
    WorkerPool pool(1, wake, 3);
    EXPECT_EQ(pool.threads(), 3);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<std::unique_ptr<std::atomic<bool>>> done;
    for (int i = 0; i < 6; ++i) done.push_back(std::make_unique<std::atomic<bool>>(false));
    for (int i = 0; i < 6; ++i) {
      pool.submit_ranked([&, i] {
        const int now = running.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // The first three meet; the others find them gone.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (i < 3 && most.load() < 3 && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::yield();
        }
        running.fetch_sub(1);
        pool.mark_done(*done[i]);
      }, i, wake);
    }
    for (int i = 0; i < 6; ++i) {
      while (!pool.wait_done(*done[i], std::chrono::milliseconds(1000))) {
      }
    }
    EXPECT_EQ(most.load(), 3);
  }
}

}  // namespace
}  // namespace ekv
