// Keys and lines from standard input, the terminal state around them, and
// running a command line.
#include "dos/dos_console.h"

#include <poll.h>
#include <spawn.h>
#include <stdio_ext.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "dos/dos_signals.h"

extern char** environ;

namespace ekv::dos {

namespace {


// Puts a terminal into key-at-a-time mode without echo for its lifetime;
// the old mode comes back on every way out, a break included.
class KeyMode {
 public:
  KeyMode() : active_(isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!active_) return;
    struct termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  ~KeyMode() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
  bool active() const { return active_; }

 private:
  struct termios saved_ {};
  bool active_;
};

// Whether the C stream holds bytes of standard input not yet taken, which
// a wait on the descriptor would not see.
bool stdin_buffer_holds_input() { return stdin->_IO_read_ptr < stdin->_IO_read_end; }

// One byte of standard input: from the terminal directly in key mode,
// otherwise through the C stream. -1 at the end of input. A break before
// or during the wait for input is acted on.
int next_input_byte(bool terminal) {
  for (;;) {
    if (terminal || !stdin_buffer_holds_input()) wait_for_input(STDIN_FILENO);
    if (terminal) {
      unsigned char c;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n == 1) return c;
      if (n == 0) return -1;
      if (errno != EINTR) return -1;
    } else {
      const int c = std::getc(stdin);
      if (c != EOF) return c;
      if (!std::ferror(stdin) || errno != EINTR) return -1;
      std::clearerr(stdin);
    }
    check_break();
  }
}

int next_key(bool terminal) {
  const int c = next_input_byte(terminal);
  if (c < 0) fatal_error(fatal::read_failed);
  return c == '\r' ? '\n' : c;
}

}  // namespace

int read_key() {
  check_break();
  std::fflush(stdout);
  KeyMode mode;
  return next_key(mode.active());
}

size_t read_line(char* buffer, size_t size) {
  check_break();
  std::fflush(stdout);
  size_t kept = 0;
  bool any = false;
  for (;;) {
    const int c = next_input_byte(false);
    if (c < 0) {
      if (!any) fatal_error(fatal::read_failed);
      break;
    }
    any = true;
    if (c == '\n') break;
    if (kept + 1 < size) buffer[kept++] = static_cast<char>(c);
  }
  // A line typed on DOS ends with CR LF when it comes from a file.
  if (kept > 0 && buffer[kept - 1] == '\r') --kept;
  if (size > 0) buffer[kept] = '\0';
  return kept;
}

size_t read_hidden_line(char* buffer, size_t size, std::FILE* message_stream) {
  check_break();
  std::fflush(stdout);
  size_t kept = 0;
  {
    KeyMode mode;
    for (;;) {
      const int c = next_key(mode.active());
      if (c == '\n') break;
      if (c == '\b' || c == 0x7F) {
        if (kept > 0) --kept;
        continue;
      }
      if (kept + 1 < size) buffer[kept++] = static_cast<char>(c);
    }
  }
  if (size > 0) buffer[kept] = '\0';
  std::fputc('\n', message_stream);
  std::fflush(message_stream);
  return kept;
}

bool poll_keyboard() {
  check_break();
  if (!isatty(STDIN_FILENO)) return false;
  struct pollfd p = {STDIN_FILENO, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void flush_type_ahead() {
  check_break();
  if (!isatty(STDIN_FILENO)) return;
  __fpurge(stdin);
  tcflush(STDIN_FILENO, TCIFLUSH);
}

bool is_console(std::FILE* stream) { return stream && isatty(fileno(stream)); }

bool console_uses_utf8() {
  const char* locale = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(variable);
    if (locale && *locale) break;
    locale = nullptr;
  }
  if (!locale) return false;
  std::string text(locale);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text.find("UTF-8") != std::string::npos || text.find("UTF8") != std::string::npos;
}

int run_command_line(std::string_view text) {
  check_break();
  // The DOS command tail holds 127 bytes: the switch, "c " and the text.
  if (text.size() > 123) return -1;
  const char* comspec = std::getenv("COMSPEC");
  const std::string program = comspec && *comspec ? comspec : "/bin/sh";
  const std::string command(text);
  std::string dash_c = "-c";
  char* argv[] = {const_cast<char*>(program.c_str()), dash_c.data(),
                  const_cast<char*>(command.c_str()), nullptr};
  std::fflush(stdout);
  std::fflush(stderr);
  suspend_break_handling();
  pid_t child;
  int status = -1;
  if (posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
    int wait_status = 0;
    pid_t r;
    do {
      r = waitpid(child, &wait_status, 0);
    } while (r < 0 && errno == EINTR);
    if (r == child) status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  }
  resume_break_handling();
  check_break();
  return status;
}

}  // namespace ekv::dos
