// Services for worker threads, which pack or decode members ahead of the
// run: the number of threads the run may use, and a plain read-only file
// that touches nothing of the program (no sharing rules, no fault
// injection, no break polling), so that a worker can read a file while the
// main thread does everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "dos/file_identity.h"

namespace ekv::dos {

// Workers a run may keep busy: the value of EKV_THREADS when it is a number
// from 1 up, else the processors this process may run on
// (sched_getaffinity); never more than max_worker_threads. 1 means that
// nothing is done ahead.
inline constexpr int max_worker_threads = 16;
int worker_thread_count();

class PlainInput {
 public:
  // Opens a host path for reading; null when it cannot be opened.
  static std::unique_ptr<PlainInput> open(const std::string& host_path);
  ~PlainInput();
  PlainInput(const PlainInput&) = delete;
  PlainInput& operator=(const PlainInput&) = delete;

  // Reads up to count bytes; fewer only at the end or on an error.
  size_t read(uint8_t* buffer, size_t count);
  // The same from a byte offset (pread), without moving the file position:
  // threads may read one PlainInput at once.
  size_t read_at(int64_t offset, uint8_t* buffer, size_t count) const;
  // read() has failed (read_at reports a failure as a short count only).
  bool error() const { return error_; }
  // The open file's state now.
  FileState state() const;

 private:
  explicit PlainInput(int fd) : fd_(fd) {}
  int fd_;
  bool error_ = false;
};

}  // namespace ekv::dos
