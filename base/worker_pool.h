// A fixed set of threads that run tasks in the order they were given. The
// main thread hands out work that can be done ahead (packing or decoding a
// member) and later waits for each result in its own order; whatever a task
// produces stays in the task's own record until the main thread takes it.
// Destroying the pool drops the tasks not yet started, tells running ones
// to stop (cancelled()) and joins every thread, so that no worker outlives
// the scope that made it, whichever way that scope is left.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ekv {

class WorkerPool {
 public:
  // When a task arrives while workers sleep: every_task wakes one for it;
  // when_behind lets it wait for a worker that is awake, as long as no more
  // tasks wait than workers are awake (each then finds one when it is done).
  // For many short tasks, where waking a sleeping worker for each costs the
  // thread that hands them out more than the wait costs.
  enum class Wake { every_task, when_behind };
  // `threads` start at once; with `most_threads` above that, another is
  // started, up to that many, for a task that would wake a sleeping worker
  // when none sleeps (the segments of a large file in a run of few files).
  explicit WorkerPool(int threads, Wake wake = Wake::every_task, int most_threads = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The threads that may run the tasks (some perhaps not started yet).
  int threads() const { return most_threads_; }
  void submit(std::function<void()> task);
  // A task that goes ahead of every task submitted without a rank: those
  // of lower rank first, in the order given among equal ranks; it wakes a
  // sleeping worker as `wake` says. For the files packed ahead and the
  // segments of the large ones, ranked in the order the main thread takes
  // them: a segment a worker reaches only after the files waiting would be
  // done by the file's own thread, and a file that waits for every segment
  // of the files before it would begin last.
  void submit_ranked(std::function<void()> task, int64_t rank, Wake wake);
  // Set once the pool is being destroyed: a long task polls it and stops.
  bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  // A task ends by marking its record done; the main thread waits for the
  // mark up to `timeout` at a time (so that it can poll for a break) and
  // returns whether it is set.
  void mark_done(std::atomic<bool>& done);
  bool wait_done(const std::atomic<bool>& done, std::chrono::milliseconds timeout);
  // Likewise, but the wait also ends when any task has marked its record
  // since marks() gave `seen` (so that the waiter can hand out more work
  // while the one it waits for is still being done).
  uint64_t marks() const { return marks_.load(std::memory_order_seq_cst); }
  bool wait_done_or_marked(const std::atomic<bool>& done, uint64_t seen,
                           std::chrono::milliseconds timeout);

 private:
  void run_tasks();
  // Under the lock, after a task was queued: whether a sleeping worker is
  // to be woken for it.
  bool wakes_for_new_task(Wake wake) const;
  // Under the lock, after a task was queued: wakes a worker for it, or
  // starts one, as the policy says.
  void find_worker_for_new_task(Wake wake, std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable task_ready_;
  std::condition_variable task_done_;
  std::deque<std::function<void()>> tasks_;
  std::multimap<int64_t, std::function<void()>> ranked_;
  const Wake wake_;
  int sleeping_ = 0;  // workers waiting for a task
  // Of those, the ones woken that have not yet run: a task arriving
  // meanwhile finds no sleeper in them.
  int wakes_pending_ = 0;
  // Threads in wait_done: mark_done takes the lock only while there are any.
  std::atomic<int> done_waiters_{0};
  std::atomic<uint64_t> marks_{0};  // records marked done so far
  bool stopping_ = false;
  std::atomic<bool> cancelled_{false};
  const int most_threads_;
  std::vector<std::thread> threads_;  // added to only under the lock, before stopping_
};

}  // namespace ekv
