/*
 * Runs a table of fatal errors, each raised by a small function, and compares the caught RunExit
 * with the expected text, exit status, framed printing and unforced status.
 */
#include <gtest/gtest.h>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"

namespace ekv {
namespace {

RunExit caught(void (*raise)()) {
  try {
    raise();
  } catch (const RunExit& exit) {
    return exit;
  }
  ADD_FAILURE() << "no RunExit";
  // ADD_FAILURE records the failure but doesn't leave the function, so a value must still be
  // returned; its Print::none also fails the caller's check for framed.
  return RunExit("", -1, RunExit::Print::none, false);
}

TEST(FatalError, ThrowsTheFormattedMessageWithTheStatusOfItsEntry) {
  struct Case {
    // A plain function pointer suffices because the lambdas capture nothing; each carries its own
    // arguments, such as "100% odd", whose percent sign must come through unchanged.
    void (*raise)();
    const char* message;
    int exit_code;
  } const cases[] = {
      {[] { fatal_error(fatal::disk_full); }, "Can't write file. Disk full?", exit_disk_full},
      {[] { fatal_error(fatal::cannot_open, "A.EKV"); }, "Can't open A.EKV", exit_cannot_open},
      {[] { fatal_error(fatal::cannot_seek, -1L); }, "Can't seek to position -1 in file",
       exit_fatal},
      {[] { fatal_error(fatal::errors_found, 3); }, "Found     3 error(s)!", exit_fatal},
      {[] { fatal_error(fatal::command_not_available, 'W'); }, "Command W is not yet available",
       exit_fatal},
      {[] { fatal_error(fatal::unexpected_failure, "100% odd"); }, "100% odd", exit_fatal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunExit exit = caught(c.raise);
    EXPECT_EQ(exit.message(), c.message);
    EXPECT_EQ(exit.exit_code(), c.exit_code);
    EXPECT_EQ(exit.print(), RunExit::Print::framed);
    EXPECT_FALSE(exit.force_status());
  }
}

}  // namespace
}  // namespace ekv
