// The self-extractor: a program written in front of an archive. When run it
// finds the archive behind its own bytes (the first valid header within the
// first 25000 bytes, as every reader of the format does) and extracts, tests
// or lists its members.
//
// Two variants come from this one source: the full module (garbled members
// with a password, text members, method 4) and the small one, LITEX
// (EKV_SFX_LITE), which refuses garbled and text members and method 4, as
// the program does when it writes one.
//
// The same source also builds as an ordinary library for the fuzz target and
// the unit tests; there the request names every descriptor, so nothing
// touches the process's own files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ekv::sfx {

enum class Action { extract, test, list };

struct Request {
  Action action = Action::extract;
  bool assume_yes = false;  // -y: no question before overwriting
  int archive_fd = -1;      // the self-extractor's own file
  int in_fd = 0;            // answers and the password
  int out_fd = 1;           // messages; -1 drops them
  int dir_fd = -100;        // where members go (the current directory)
  // The TZ variable, or null: dates are local times of that zone.
  const char* tz = nullptr;
  // The wait before "Bad file data or bad password": it slows the guessing
  // of passwords (the fuzz target waits for nothing).
  int bad_password_pause = 5;
};

// Exit statuses, as the program's own.
enum Status : int {
  status_ok = 0,
  status_warning = 1,
  status_fatal = 2,
  status_crc_error = 3,
  status_disk_full = 5,
  status_cannot_open = 6,
  status_user_error = 7,
  status_no_memory = 8,
  status_not_archive = 9,
};

// Reads the archive behind the module and carries out the request; returns
// the exit status.
int run_request(const Request& request);

// For the break handler (Ctrl-C, SIGTERM, SIGHUP): deletes the file that a
// run is writing, if any. Uses only system calls, so a signal handler may
// call it at any moment.
void break_cleanup();

// The module's command line: -? usage, -t test, -l list, -y assume yes.
int sfx_main(int argc, char** argv, char** envp);

}  // namespace ekv::sfx
