// The console through the real dos/ input: a child process answers from a
// pseudo-terminal (keys and lines as typed) or from piped standard input.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cmdline/options.h"
#include "console/pager.h"
#include "console/query.h"
#include "console_test_support.h"

namespace ekv::console {
namespace {

using testing::Child;
using Wiring = testing::Child::Wiring;

// Kept apart from 0, 1 and 2, so that an answer cannot be confused with a plain return, Quit or a
// fatal end.
constexpr int kYes = 10;
constexpr int kNo = 11;

int as_status(bool yes) { return yes ? kYes : kNo; }

TEST(TerminalQuery, LineTypedAtTheTerminal) {
  // The body runs in the child process, and its return value is the status that finish() reports.
  // No scripted input is set, so the console reads the real one.
  Child child(Wiring::terminal, [] {
    cmdline::Options options;
    Console console(options, stdout);
    return as_status(query(console, blank_refused, query_overwrite, "Overwrite? "));
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for("Overwrite? "));
  // Enter sends a carriage return, which the terminal passes on as a newline in line mode.
  child.type("yess\r");
  ASSERT_TRUE(child.wait_for("\aYes, No, or Quit? "));
  child.type("ye\r");
  EXPECT_EQ(child.finish(), kYes);
  // The terminal echoes the line as it is typed.
  EXPECT_NE(child.output().find("ye"), std::string::npos);
}

TEST(TerminalQuery, SingleKeysAtTheTerminal) {
  Child child(Wiring::terminal, [] {
    cmdline::Options options;
    options.single_key_answers = 1;
    Console console(options, stdout);
    bool first = query(console, blank_refused, query_overwrite, "Overwrite? ");
    bool second = query(console, blank_refused, query_overwrite, "Overwrite? ");
    std::printf("[%d%d]", first, second);
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for("Overwrite? "));
  // Typing must wait until the child has switched the terminal to single keys; an earlier key
  // would be echoed by the terminal and spoil the exact comparison below.
  ASSERT_TRUE(child.wait_for_key_mode());
  child.type("x");
  ASSERT_TRUE(child.wait_for("\a"));
  // Needed again after the refusal, before the next key is typed.
  ASSERT_TRUE(child.wait_for_key_mode());
  child.type("a");
  EXPECT_EQ(child.finish(), 0);
  // Keys are read without echo: only the accepted key is written back; the
  // second question answers itself from Always.
  EXPECT_EQ(child.output(), "Overwrite? \aa\r\nOverwrite? YES\r\n[11]");
}

TEST(TerminalQuery, EnterAsASingleKey) {
  Child child(Wiring::terminal, [] {
    cmdline::Options options;
    options.single_key_answers = 1;
    Console console(options, stdout);
    return as_status(pause_prompt(console));
  });
  ASSERT_TRUE(child.wait_for("Press ENTER to continue: "));
  ASSERT_TRUE(child.wait_for_key_mode());
  // In key mode the carriage return may arrive unchanged, and it has to count as Enter too.
  child.type("\r");
  EXPECT_EQ(child.finish(), kYes);
}

TEST(TerminalQuery, QuitEndsWithStatusOne) {
  Child child(Wiring::terminal, [] {
    cmdline::Options options;
    Console console(options, stdout);
    query(console, blank_refused, query_search_case, "Search? ");
    // Reached only if query returns; Quit must end the child with status 1 before that.
    return 0;
  });
  ASSERT_TRUE(child.wait_for("Search? "));
  child.type("q\r");
  EXPECT_EQ(child.finish(), 1);
}

TEST(PipedQuery, AnswersFromStandardInput) {
  Child child(Wiring::pipes, [] {
    cmdline::Options options;
    Console console(options, stdout);
    bool first = query(console, blank_refused, query_overwrite, "A? ");
    bool second = query(console, blank_refused, query_overwrite, "B? ");
    // kYes only for No followed by Yes; any other pair gives 1.
    return first || !second ? 1 : kYes;
  });
  // The first line ends in "\r\n", and the carriage return must not become part of the answer; the
  // second has leading blanks to skip.
  child.type("n\r\n  yes\n");
  child.close_input();
  EXPECT_EQ(child.finish(), kYes);
  EXPECT_EQ(child.output(), "A? B? ");
}

TEST(PipedQuery, SingleKeysFromStandardInput) {
  Child child(Wiring::pipes, [] {
    cmdline::Options options;
    options.single_key_answers = 1;
    Console console(options, stdout);
    return as_status(query(console, blank_refused, query_overwrite, "A? "));
  });
  // As a single key, "?" is refused with BEL; it does not list the answers as it does in line
  // mode.
  child.type("?n");
  child.close_input();
  EXPECT_EQ(child.finish(), kNo);
  EXPECT_EQ(child.output(), "A? \an\n");
}

TEST(PipedQuery, EndOfInputIsFatal) {
  for (bool single_key : {false, true}) {
    Child child(Wiring::pipes, [single_key] {
      cmdline::Options options;
      options.single_key_answers = single_key;
      Console console(options, stdout);
      query(console, blank_means_yes, query_overwrite, "A? ");
      return 0;
    });
    child.close_input();
    // Status 2 also proves that the end of input was not taken for a blank line, which would mean
    // yes here. The message starts on a new line, after the open prompt.
    EXPECT_EQ(child.finish(), 2);
    EXPECT_EQ(child.output(), "A? \nCan't read file or unexpected end of file\n");
  }
}

TEST(PipedQuery, CommandRunsThroughTheCommandProcessor) {
  Child child(Wiring::pipes, [] {
    // Done inside the child, so the test program's own environment stays as it is and a COMSPEC
    // set there has no effect on the command.
    unsetenv("COMSPEC");
    cmdline::Options options;
    Console console(options, stdout);
    return as_status(query(console, blank_refused, query_append, "A? "));
  });
  // "ran-42" in the output shows that a shell worked out the arithmetic. The "y" after the command
  // must still be there for the repeated question.
  child.type("command\n  echo ran-$((6*7))  \ny\n");
  child.close_input();
  EXPECT_EQ(child.finish(), kYes);
  EXPECT_EQ(child.output(), "A? COMMAND> ran-42\nA? ");
}

TEST(TerminalPaging, PauseAtTheTerminalOnlyWithATerminal) {
  // The same body runs twice, so only the wiring can make the difference.
  auto body = [] {
    cmdline::Options options;
    options.pause_screens = 1;
    Console console(options, stdout);
    std::string text;
    for (int i = 1; i <= 30; ++i) text += "line " + std::to_string(i) + "\n";
    // Here kYes stands for a false result from print_paged, which is what both runs expect.
    return print_paged(console, text) ? kNo : kYes;
  };
  Child terminal(Wiring::terminal, body);
  // The pause comes after 24 of the 30 lines; the other six appear only once Enter has been typed.
  ASSERT_TRUE(terminal.wait_for("line 24\r\nPress ENTER to continue: "));
  terminal.type("\r");
  ASSERT_TRUE(terminal.wait_for("line 30\r\n"));
  EXPECT_EQ(terminal.finish(), kYes);

  Child piped(Wiring::pipes, body);
  // With the input closed, a pause would meet the end of input and end the child with another
  // status than kYes.
  piped.close_input();
  EXPECT_EQ(piped.finish(), kYes);
  EXPECT_EQ(piped.output().find("Press ENTER"), std::string::npos);
}

}  // namespace
}  // namespace ekv::console
