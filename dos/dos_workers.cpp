/*
 * Chooses how many threads a run may use and reads files through bare descriptors. A PlainInput
 * owns its descriptor from open to destruction; read moves the file position and records failure
 * in error_, while read_at passes its own offset and changes no member. Both state methods go
 * through file_state_of, so a File and a PlainInput on one unchanged file give equal states.
 */
#include "dos/dos_workers.h"

#include "dos/dos_file.h"
#include "dos/dos_internal.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ekv::dos {

FileState internal::file_state_of(const struct stat& st) {
  FileState state;
  state.device = static_cast<uint64_t>(st.st_dev);
  state.inode = static_cast<uint64_t>(st.st_ino);
  state.size = static_cast<int64_t>(st.st_size);
  // Seconds and nanoseconds become one count, 2 s and 5 ns giving 2000000005, so changes within
  // one second can still differ.
  state.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  state.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  state.regular = S_ISREG(st.st_mode);
  state.valid = true;
  return state;
}

int worker_thread_count() {
  if (const char* text = std::getenv("EKV_THREADS"); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // "0" and "8x" fall through to the processor count; "40" gives 16, as does a number too big
    // for long, which strtol returns as LONG_MAX.
    if (*end == '\0' && value >= 1) return value > max_worker_threads ? max_worker_threads : static_cast<int>(value);
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores < 1) cores = 1;
  return cores > max_worker_threads ? max_worker_threads : cores;
}

std::unique_ptr<PlainInput> PlainInput::open(const std::string& host_path) {
  // O_NONBLOCK: a FIFO put in a file's place opens at once (and is then
  // not a regular file) instead of holding the worker, and the run's end
  // that joins it, until a writer comes. Reads of a regular file ignore it.
  const int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  return std::unique_ptr<PlainInput>(new PlainInput(fd));
}

PlainInput::~PlainInput() { ::close(fd_); }

size_t PlainInput::read(uint8_t* buffer, size_t count) {
  size_t total = 0;
  // A short read is not taken as the end, only 0 is. Once error_ is set, later calls return 0
  // without reading.
  while (total < count && !error_) {
    const ssize_t got = ::read(fd_, buffer + total, count - total);
    if (got > 0) {
      total += static_cast<size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error_ = true;
    }
  }
  return total;
}

size_t PlainInput::read_at(int64_t offset, uint8_t* buffer, size_t count) const {
  size_t total = 0;
  while (total < count) {
    // With offset 100 and 30 bytes already read, the next request starts at 130.
    const ssize_t got = ::pread(fd_, buffer + total, count - total,
                                static_cast<off_t>(offset + static_cast<int64_t>(total)));
    if (got > 0) {
      total += static_cast<size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  return total;
}

FileState PlainInput::state() const {
  struct stat st;
  // Two failed states compare equal, so valid must be checked as well.
  if (fstat(fd_, &st) != 0) return FileState{};
  return internal::file_state_of(st);
}

FileState File::state() {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return FileState{};
  return internal::file_state_of(st);
}

}  // namespace ekv::dos
