// Ctrl-Break as SIGINT, SIGTERM and SIGHUP.
#include "dos/dos_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"

namespace ekv::dos {

namespace {

// The one piece of program-wide state in dos/: a signal handler can reach
// nothing else. Bit 0: a break was recorded; bit 1: a break was acted on
// (later ones are ignored); bits 8 and up: how deep break handling is
// suspended. Lock-free, so the handler may touch it.
std::atomic<unsigned> break_state{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

constexpr unsigned kRecorded = 1;
constexpr unsigned kActedOn = 2;
constexpr unsigned kSuspendStep = 256;

// A break also puts a byte into this pipe, so that a wait for input that
// began a moment before the signal (or on another thread than the one the
// signal reached) still wakes: the wait watches the pipe with the input.
int break_pipe[2] = {-1, -1};

void record_break(int) {
  break_state.fetch_or(kRecorded);
  const int saved_errno = errno;
  const char byte = 1;
  if (break_pipe[1] >= 0) {
    ssize_t ignored = ::write(break_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void drain_break_pipe() {
  char bytes[64];
  while (::read(break_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void install_break_handlers() {
  break_state.store(0);
  if (break_pipe[0] < 0 && pipe2(break_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    fatal_error(fatal::signal_failed);
  }
  drain_break_pipe();
  struct sigaction action = {};
  action.sa_handler = record_break;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking console read returns, so it can act at once.
  action.sa_flags = 0;
  if (sigaction(SIGINT, &action, nullptr) != 0 || sigaction(SIGTERM, &action, nullptr) != 0 ||
      sigaction(SIGHUP, &action, nullptr) != 0) {
    fatal_error(fatal::signal_failed);
  }
  // A write to a closed pipe fails (EPIPE) instead of ending the process,
  // as a failed write does on DOS: the run then reports it and cleans up.
  signal(SIGPIPE, SIG_IGN);
  // Likewise a write past a file-size limit fails (EFBIG) instead of killing
  // the process, so it ends as a full disk does, with the archive unchanged.
  signal(SIGXFSZ, SIG_IGN);
}

void suspend_break_handling() { break_state.fetch_add(kSuspendStep); }

void resume_break_handling() {
  unsigned state = break_state.load();
  while (state >= kSuspendStep &&
         !break_state.compare_exchange_weak(state, state - kSuspendStep)) {
  }
}

bool break_recorded() { return (break_state.load() & kRecorded) != 0; }

void check_break() {
  unsigned state = break_state.load();
  for (;;) {
    if (!(state & kRecorded) || (state & kActedOn) || state >= kSuspendStep) return;
    if (break_state.compare_exchange_weak(state, (state & ~kRecorded) | kActedOn)) break;
  }
  ekv::break_exit();
}

void wait_for_input(int fd) {
  for (;;) {
    check_break();
    struct pollfd watched[2] = {{fd, POLLIN, 0}, {break_pipe[0], POLLIN, 0}};
    const int ready = poll(watched, break_pipe[0] >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;  // the read that follows reports the fault
    }
    if (watched[1].revents) drain_break_pipe();
    // Input, its end or an error: the read that follows tells which.
    if (watched[0].revents) {
      check_break();
      return;
    }
  }
}

}  // namespace ekv::dos
