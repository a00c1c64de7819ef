// The one way out of a run. Every unrecoverable error, a Quit answer and a
// break all throw RunExit; only main catches it, prints its message on the
// message stream, settles the exit status and runs the exit handler. Tests
// catch it to observe a fatal error without ending the test process.
#pragma once

#include <exception>
#include <string>

namespace ekv {

// Exit statuses that batch files test.
enum ExitStatus : int {
  exit_success = 0,
  exit_warning = 1,
  exit_fatal = 2,
  exit_crc_error = 3,
  exit_security = 4,
  exit_disk_full = 5,
  exit_cannot_open = 6,
  exit_user_error = 7,
  exit_no_memory = 8,
  exit_not_archive = 9,
};

class RunExit : public std::exception {
 public:
  enum class Print {
    none,      // end quietly (a Quit answer, the end of the run)
    framed,    // newline, message, newline: the fatal-error form
    as_is,     // the message exactly as given ("\nBreak signaled!\n")
  };

  RunExit(std::string message, int exit_code, Print print, bool force_status)
      : message_(std::move(message)), exit_code_(exit_code), print_(print),
        force_status_(force_status) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  // The status this exit asks for; applied only while the run's status is
  // still 0, unless force_status() says it overrides.
  int exit_code() const { return exit_code_; }
  Print print() const { return print_; }
  bool force_status() const { return force_status_; }

 private:
  std::string message_;
  int exit_code_;
  Print print_;
  bool force_status_;
};

// The status a fatal message sets, keyed by its format text; any message not
// in the table gives 2.
int exit_code_for_message(const char* format);

// printf-style; throws RunExit with the framed message and the status from
// the table.
[[noreturn]] void fatal_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Ends the run without a message, with the given status (set only while the
// status is still 0, unless force_status).
[[noreturn]] void exit_run(int exit_code, bool force_status = false);

// Ctrl-Break while break handling is active: "\nBreak signaled!\n", status 2.
[[noreturn]] void break_exit();

}  // namespace ekv
