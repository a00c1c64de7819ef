#include "base/worker_pool.h"

namespace ekv {

WorkerPool::WorkerPool(int threads) {
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run_tasks(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  cancelled_.store(true, std::memory_order_relaxed);
  task_ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  task_ready_.notify_one();
}

void WorkerPool::mark_done(std::atomic<bool>& done) {
  {
    // Under the lock, so that a waiter between its test and its sleep
    // cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    done.store(true, std::memory_order_release);
  }
  task_done_.notify_all();
}

bool WorkerPool::wait_done(const std::atomic<bool>& done, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return task_done_.wait_for(lock, timeout,
                             [&] { return done.load(std::memory_order_acquire); });
}

void WorkerPool::run_tasks() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      task_ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace ekv
