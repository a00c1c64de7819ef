/*
 * Runs queued functions on worker threads and lets other threads sleep until a task marks its
 * record. A submit queues the task under the lock, then wakes a sleeper or starts a thread while
 * the limit allows; run_tasks takes ranked tasks first. One mutex guards both queues, the sleep
 * counts and the stop flag, while the done marks and their counters are atomics.
 */
#include "base/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace ekv {

WorkerPool::WorkerPool(int threads, Wake wake, int most_threads)
    : wake_(wake), most_threads_(std::max(threads, most_threads)) {
  threads_.reserve(static_cast<size_t>(most_threads_));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run_tasks(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    tasks_.clear();
    ranked_.clear();
  }
  cancelled_.store(true, std::memory_order_relaxed);
  task_ready_.notify_all();
  // No thread is added once stopping_ is set.
  for (std::thread& thread : threads_) thread.join();
}

bool WorkerPool::wakes_for_new_task(Wake wake) const {
  // With 4 threads, 3 of them sleeping and 1 of those already woken, 4 - (3 - 1) = 2 count as
  // awake; under when_behind a third waiting task is then the first to cause a wake.
  const size_t awake = threads_.size() - static_cast<size_t>(sleeping_ - wakes_pending_);
  return wake == Wake::every_task || tasks_.size() + ranked_.size() > awake;
}

void WorkerPool::find_worker_for_new_task(Wake wake, std::unique_lock<std::mutex>& lock) {
  if (!wakes_for_new_task(wake)) return;
  if (sleeping_ > wakes_pending_) {
    // Counted here because the woken worker lowers sleeping_ only once it has the lock again;
    // until then another submit would count on the same sleeper.
    ++wakes_pending_;
    lock.unlock();
    task_ready_.notify_one();
    return;
  }
  if (stopping_ || threads_.size() >= static_cast<size_t>(most_threads_)) return;
  try {
    threads_.emplace_back([this] { run_tasks(); });
  } catch (const std::system_error&) {
    // No thread to be had: the workers there are do the task.
  }
}

void WorkerPool::submit(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  find_worker_for_new_task(wake_, lock);
}

void WorkerPool::submit_ranked(std::function<void()> task, int64_t rank, Wake wake_now) {
  std::unique_lock<std::mutex> lock(mutex_);
  // After the tasks of the same rank already waiting.
  ranked_.emplace_hint(ranked_.upper_bound(rank), rank, std::move(task));
  find_worker_for_new_task(wake_now, lock);
}

void WorkerPool::mark_done(std::atomic<bool>& done) {
  // A waiter counts itself before it tests the mark: either it sees the
  // mark, or this sees it and wakes it through the lock, which it holds
  // between its test and its sleep.
  done.store(true, std::memory_order_seq_cst);
  // Raised after the mark is set, so a waiter released by the new count already finds the record
  // marked.
  marks_.fetch_add(1, std::memory_order_seq_cst);
  if (done_waiters_.load(std::memory_order_seq_cst) == 0) return;
  { std::lock_guard<std::mutex> lock(mutex_); }
  task_done_.notify_all();
}

bool WorkerPool::wait_done(const std::atomic<bool>& done, std::chrono::milliseconds timeout) {
  done_waiters_.fetch_add(1, std::memory_order_seq_cst);
  bool marked;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    marked = task_done_.wait_for(lock, timeout,
                                 [&] { return done.load(std::memory_order_seq_cst); });
  }
  done_waiters_.fetch_sub(1, std::memory_order_relaxed);
  return marked;
}

bool WorkerPool::wait_done_or_marked(const std::atomic<bool>& done, uint64_t seen,
                                     std::chrono::milliseconds timeout) {
  done_waiters_.fetch_add(1, std::memory_order_seq_cst);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    task_done_.wait_for(lock, timeout, [&] {
      return done.load(std::memory_order_seq_cst) ||
             marks_.load(std::memory_order_seq_cst) != seen;
    });
  }
  done_waiters_.fetch_sub(1, std::memory_order_relaxed);
  // Reads the mark again, since the wait may have ended because some other record was marked.
  return done.load(std::memory_order_seq_cst);
}

void WorkerPool::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopping_ && tasks_.empty() && ranked_.empty()) {
        ++sleeping_;
        task_ready_.wait(lock);
        --sleeping_;
        // The test keeps the count from going below zero when a worker wakes without having been
        // picked, as in a spurious wakeup.
        if (wakes_pending_ > 0) --wakes_pending_;
      }
      if (stopping_) return;
      if (!ranked_.empty()) {
        task = std::move(ranked_.begin()->second);
        ranked_.erase(ranked_.begin());
      } else {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    // Runs without the lock, so a task may itself submit work or call mark_done. An exception that
    // leaves the task would end the process through std::terminate, so tasks must catch their own.
    task();
  }
}

}  // namespace ekv
