// Ctrl-Break as SIGINT, SIGTERM and SIGHUP.
#include "dos/dos_signals.h"

#include <signal.h>

#include <atomic>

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

void record_break(int) { break_state.fetch_or(kRecorded); }

}  // namespace

void install_break_handlers() {
  break_state.store(0);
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

}  // namespace ekv::dos
