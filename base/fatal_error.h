// The one way out of a run. Every unrecoverable error (fatal_error with a
// message of base/fatal_messages.h), a Quit answer and a break all throw
// RunExit; only main catches it, prints its message on the
// message stream, settles the exit status and runs the exit handler. Tests
// catch it to observe a fatal error without ending the test process.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <string>
#include <type_traits>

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

namespace detail {

// The kind of printf conversion a value of type T prints with: 's' text,
// 'd' int (also %c), 'u' unsigned, 'l' long, 'L' unsigned long.
template <typename T>
consteval char conversion_of() {
  if constexpr (std::is_same_v<T, const char*>) {
    return 's';
  } else if constexpr (std::is_same_v<T, int>) {
    return 'd';
  } else if constexpr (std::is_same_v<T, unsigned>) {
    return 'u';
  } else if constexpr (std::is_same_v<T, long>) {
    return 'l';
  } else {
    static_assert(std::is_same_v<T, unsigned long>, "a fatal message prints text and integers");
    return 'L';
  }
}

// Whether the conversions of a printf text are, in order, those of `kinds`.
template <size_t N>
consteval bool conversions_match(const char* p, const std::array<char, N>& kinds) {
  size_t used = 0;
  for (; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    const bool is_long = *p == 'l';
    if (is_long) ++p;
    char kind = 0;
    switch (*p) {
      case 's': kind = is_long ? 0 : 's'; break;
      case 'c': kind = is_long ? 0 : 'd'; break;
      case 'd': case 'i': kind = is_long ? 'l' : 'd'; break;
      case 'u': case 'x': case 'X': kind = is_long ? 'L' : 'u'; break;
      default: return false;
    }
    if (kind == 0 || used == N || kinds[used] != kind) return false;
    ++used;
  }
  return used == N;
}

// The message formatted and thrown as RunExit with the status.
[[noreturn]] void throw_fatal(int exit_code, const char* format, ...);

}  // namespace detail

// A fatal message: its printf text and the exit status it sets. Args are
// the types of the values it prints; a text whose conversions do not match
// them does not compile. Every fatal message is in base/fatal_messages.h.
template <typename... Args>
class FatalMessage {
 public:
  consteval FatalMessage(const char* text, int exit_code) : text_(text), exit_code_(exit_code) {
    if (!detail::conversions_match(text, std::array<char, sizeof...(Args)>{
                                             detail::conversion_of<Args>()...})) {
      throw "the conversions of a fatal message do not match its argument types";
    }
  }
  constexpr const char* text() const { return text_; }
  constexpr int exit_code() const { return exit_code_; }

 private:
  const char* text_;
  int exit_code_;
};

// Ends the run with the message framed by newlines and its status (set only
// while the run's status is still 0): fatal_error(fatal::cannot_open, name).
template <typename... Args>
[[noreturn]] void fatal_error(const FatalMessage<Args...>& message,
                              std::type_identity_t<Args>... args) {
  detail::throw_fatal(message.exit_code(), message.text(), args...);
}

// Ends the run without a message, with the given status (set only while the
// status is still 0, unless force_status).
[[noreturn]] void exit_run(int exit_code, bool force_status = false);

// Ctrl-Break while break handling is active: "\nBreak signaled!\n", status 2.
[[noreturn]] void break_exit();

}  // namespace ekv
