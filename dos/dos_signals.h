// Ctrl-Break: SIGINT, and SIGTERM and SIGHUP handled the same way, so that
// a kill or a closed terminal also ends in a consistent state. The handler
// only records the signal; poll_keyboard, every blocking console read and
// check_break act on it by calling ekv::break_exit(), unless break handling
// is suspended. Once acted on, further breaks are ignored, so that the exit
// handler can finish its cleaning up.
#pragma once

namespace ekv::dos {

// Installs the handlers and forgets any earlier break (once at start-up;
// tests call it again to start clean). SIGPIPE is ignored, so a write to a
// closed pipe fails like any other write instead of ending the process.
void install_break_handlers();

// Suspends and resumes acting on breaks (nested: resume undoes one
// suspend). A break arriving meanwhile is recorded, and acted on at the
// first check after the last resume.
void suspend_break_handling();
void resume_break_handling();

// Whether a break was recorded and not yet acted on.
bool break_recorded();

// Acts on a recorded break: ekv::break_exit() when handling is active.
void check_break();

// Waits until the descriptor has input (or its end, or an error), acting on
// a break that is recorded before or during the wait.
void wait_for_input(int fd);

}  // namespace ekv::dos
