/*
 * Turns each way of ending a run into a thrown RunExit, so destructors run on the way to whoever
 * catches it.
 */
#include "base/fatal_error.h"

#include <cstdarg>

#include "base/format_text.h"

namespace ekv {

namespace detail {

void throw_fatal(int exit_code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Formatted before the throw, while args is still open; RunExit then owns the finished string.
  std::string message = vformat_text(format, args);
  va_end(args);
  throw RunExit(std::move(message), exit_code, RunExit::Print::framed, false);
}

}  // namespace detail

void exit_run(int exit_code, bool force_status) {
  throw RunExit(std::string(), exit_code, RunExit::Print::none, force_status);
}

void break_exit() {
  throw RunExit("\nBreak signaled!\n", exit_fatal, RunExit::Print::as_is, false);
}

}  // namespace ekv
