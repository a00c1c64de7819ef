// Queries answered from scripted input: every answer word and key, the
// blank-answer rules, the query memory and the ways a run ends.
#include "console/query.h"

#include <gtest/gtest.h>

#include "cmdline/options.h"
#include "console_test_support.h"

namespace ekv::console {
namespace {

using testing::CapturedStream;
using testing::ScriptedInput;
using namespace std::string_view_literals;

// Runs a console on scripted input and captured output. options and out come before console
// because its constructor uses them.
struct Fixture {
  explicit Fixture(std::string script) : input(std::move(script)), console(options, out.get()) {
    // The console keeps a pointer to this member, so a copied or moved Fixture would still point
    // at the old object's input.
    console.input = &input;
  }
  cmdline::Options options;
  CapturedStream out;
  ScriptedInput input;
  Console console;
};

enum class Outcome { yes, no };

struct Case {
  const char* what;
  bool single_key;
  // Type 0 takes only Yes, No and Quit; the rows with type 6 show the longer list as well.
  int query_type;
  int blank_rule;
  // A view keeps its length, so the script with a zero byte is not cut off there as a plain C
  // string would be.
  std::string_view script;
  Outcome outcome;
  const char* output;  // everything written, the prompt "P? " included
};

// A refused line gives BEL and a short question in place of the prompt: "YESS" yields "\aYes, No,
// or Quit? ", then "y" is accepted. That text names three answers even where the type takes more.
// A refused key gives BEL alone, so "asgcy" with type 0 writes four BELs before the echoed y.
constexpr Case kCases[] = {
    // Line mode: any prefix of a word, upper or lower case, after blanks.
    {"Y", false, 6, blank_refused, "Y\n", Outcome::yes, "P? "},
    {"ye", false, 6, blank_refused, "ye\n", Outcome::yes, "P? "},
    {"yes after blanks", false, 6, blank_refused, "   yes\n", Outcome::yes, "P? "},
    {"n", false, 6, blank_refused, "n\n", Outcome::no, "P? "},
    {"NO", false, 0, blank_refused, "NO\n", Outcome::no, "P? "},
    {"YESS is refused", false, 6, blank_refused, "YESS\ny\n", Outcome::yes,
     "P? \aYes, No, or Quit? "},
    {"NOPE is refused", false, 6, blank_refused, "nope\nn\n", Outcome::no,
     "P? \aYes, No, or Quit? "},
    {"? lists every answer", false, 6, blank_refused, "?\ny\n", Outcome::yes,
     "P? Yes, No, Quit, Always, Skip, Global, Command? "},
    {"? for type 0 lists three", false, 0, blank_refused, "?\nn\n", Outcome::no,
     "P? Yes, No, or Quit? "},
    {"type 0 refuses ALWAYS", false, 0, blank_refused, "a\ny\n", Outcome::yes,
     "P? \aYes, No, or Quit? "},
    {"type 0 refuses SKIP, GLOBAL, COMMAND", false, 0, blank_refused, "s\ng\nc\nn\n",
     Outcome::no, "P? \aYes, No, or Quit? \aYes, No, or Quit? \aYes, No, or Quit? "},
    {"blank means yes", false, 12, blank_means_yes, "\n", Outcome::yes, "P? "},
    {"blanks only mean yes", false, 12, blank_means_yes, "   \n", Outcome::yes, "P? "},
    {"blank means no", false, 6, blank_means_no, "\n", Outcome::no, "P? "},
    {"blank refused", false, 6, blank_refused, "\ny\n", Outcome::yes, "P? \aYes, No, or Quit? "},
    // Single keys (-jyy): echo and newline, BEL for refused keys.
    {"key y", true, 6, blank_refused, "y", Outcome::yes, "P? y\n"},
    {"key N", true, 6, blank_refused, "N", Outcome::no, "P? N\n"},
    {"key x refused", true, 6, blank_refused, "xn", Outcome::no, "P? \an\n"},
    {"zero key refused", true, 6, blank_refused, "\0y"sv, Outcome::yes,
     "P? \ay\n"},
    {"Enter means yes", true, 12, blank_means_yes, "\r", Outcome::yes, "P? \n"},
    {"Enter means no", true, 6, blank_means_no, "\n", Outcome::no, "P? \n"},
    {"Enter refused", true, 6, blank_refused, "\ny", Outcome::yes, "P? \ay\n"},
    {"type 0 refuses A S G C keys", true, 0, blank_refused, "asgcy", Outcome::yes,
     "P? \a\a\a\ay\n"},
};

TEST(Query, AnswersTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Fixture f(std::string(c.script));
    f.options.single_key_answers = c.single_key;
    // The blank rule goes before the query type here, the reverse of their order in Case; both are
    // plain ints, so the compiler would not notice a swap.
    bool yes = query(f.console, c.blank_rule, c.query_type, "P? ");
    EXPECT_EQ(yes, c.outcome == Outcome::yes);
    EXPECT_EQ(f.out.text(), c.output);
    // Leftover input would mean that query had settled on an answer too early, for example on the
    // refused first line.
    EXPECT_TRUE(f.input.all_read());
    // The only Global answers in the table are refused ones, so none of the rows may switch this
    // on.
    EXPECT_EQ(f.options.assume_yes, 0);
  }
}

TEST(Query, RefusedAnswersDiscardTypeAhead) {
  Fixture lines("bad\ny\n");
  query(lines.console, blank_refused, 6, "P? ");
  // Exactly one flush: the refusal causes it, while asking and accepting cause none when
  // flush_before_query is off. The scripted input counts flushes but keeps its script, so the
  // second answer is still read.
  EXPECT_EQ(lines.input.flushes, 1);

  Fixture keys("xy");
  keys.options.single_key_answers = 1;
  query(keys.console, blank_refused, 6, "P? ");
  EXPECT_EQ(keys.input.flushes, 1);
}

TEST(Query, FlushBeforeQueryDiscardsTypeAhead) {
  Fixture f("y\n");
  f.options.flush_before_query = 1;
  query(f.console, blank_refused, 6, "P? ");
  // The only answer is accepted, so this flush comes from the option and not from a refusal.
  EXPECT_EQ(f.input.flushes, 1);
}

TEST(Query, AlwaysAndSkipAreRememberedPerType) {
  for (bool single_key : {false, true}) {
    SCOPED_TRACE(single_key ? "single key" : "line mode");
    // A new console for each pass starts with an empty memory, so the answers of line mode cannot
    // leak into single-key mode.
    Fixture f(single_key ? "as" : "always\nskip\n");
    f.options.single_key_answers = single_key;
    EXPECT_TRUE(query(f.console, blank_refused, query_overwrite, "Overwrite? "));
    // Skip answers No now and for later questions of its type, as Always does with Yes.
    EXPECT_FALSE(query(f.console, blank_refused, query_make_dir, "Create? "));
    // Later questions of those types answer themselves without reading.
    EXPECT_TRUE(query(f.console, blank_refused, query_overwrite, "Overwrite? "));
    EXPECT_FALSE(query(f.console, blank_refused, query_make_dir, "Create? "));
    EXPECT_TRUE(f.input.all_read());
    // Only single-key mode writes the answer back; with typed lines the echo is the terminal's
    // work, and there is none here.
    std::string echo_a = single_key ? "a\n" : "";
    std::string echo_s = single_key ? "s\n" : "";
    // A remembered answer still shows the prompt, followed by YES or NO and a newline, so the user
    // can see what was decided.
    EXPECT_EQ(f.out.text(), "Overwrite? " + echo_a + "Create? " + echo_s +
                                "Overwrite? YES\nCreate? NO\n");
    // Always covers one query type; only Global may set the option for the whole run.
    EXPECT_EQ(f.options.assume_yes, 0);
  }
}

TEST(Query, RememberedAnswerDoesNotReachOtherTypes) {
  Fixture f("a\nn\n");
  EXPECT_TRUE(query(f.console, blank_refused, query_overwrite, "O? "));
  // If the Always given for overwriting reached this type, the call would return true, print "N?
  // YES" and leave the "n" unread.
  EXPECT_FALSE(query(f.console, blank_refused, query_new_name, "N? "));
  EXPECT_EQ(f.out.text(), "O? N? ");
}

TEST(Query, GlobalSetsAssumeYes) {
  for (const char* script : {"g\n", "GLOB\n"}) {
    Fixture f(script);
    // Global also answers the current question with yes, besides setting the option.
    EXPECT_TRUE(query(f.console, blank_refused, query_next_volume, "Next? "));
    EXPECT_EQ(f.options.assume_yes, 1);
  }
  Fixture keys("G");
  keys.options.single_key_answers = 1;
  EXPECT_TRUE(query(keys.console, blank_refused, query_each_file, "Add X? "));
  EXPECT_EQ(keys.options.assume_yes, 1);
  // The key is echoed in the case in which it was typed.
  EXPECT_EQ(keys.out.text(), "Add X? G\n");
}

TEST(Query, QuitEndsTheRunWithStatusOne) {
  for (bool single_key : {false, true}) {
    SCOPED_TRACE(single_key ? "single key" : "line mode");
    Fixture f(single_key ? "q" : "quit\n");
    f.options.single_key_answers = single_key;
    try {
      query(f.console, blank_refused, 0, "Search? ");
      // Quit leaves query by throwing RunExit. Without this line a normal return would skip the
      // handler and its checks, and the test would pass.
      ADD_FAILURE() << "Quit returned";
    } catch (const RunExit& exit) {
      EXPECT_EQ(exit.exit_code(), exit_warning);
      EXPECT_TRUE(exit.force_status());
      EXPECT_EQ(exit.print(), RunExit::Print::none);
    }
  }
}

TEST(Query, EndOfInputIsFatal) {
  for (bool single_key : {false, true}) {
    Fixture f("");
    f.options.single_key_answers = single_key;
    try {
      // With blank_means_yes, an end of input mistaken for an empty line would count as consent;
      // it has to throw instead.
      query(f.console, blank_means_yes, 6, "P? ");
      ADD_FAILURE() << "query returned at the end of input";
    } catch (const RunExit& exit) {
      EXPECT_EQ(exit.message(), "Can't read file or unexpected end of file");
      EXPECT_EQ(exit.exit_code(), exit_fatal);
    }
  }
}

TEST(Query, CommandRunsOneCommandAndAsksAgain) {
  // "c" opens the command prompt, and the next line is run with its outer blanks removed. "com"
  // opens it again, but a line of blanks only runs nothing. Both times the question is asked anew,
  // until "y" answers it.
  Fixture f("c\n  dir /w \t\ncom\n\t \ny\n");
  EXPECT_TRUE(query(f.console, blank_refused, query_overwrite, "Overwrite? "));
  // An assertion rather than an expectation, because the next line indexes the vector.
  ASSERT_EQ(f.input.commands.size(), 1u);
  EXPECT_EQ(f.input.commands[0], "dir /w");
  EXPECT_EQ(f.out.text(), "Overwrite? COMMAND> Overwrite? COMMAND> Overwrite? ");

  // The command itself is read as a whole line even in single-key mode; afterwards "n" is again
  // taken as one key.
  Fixture keys("Cecho hi\nn");
  keys.options.single_key_answers = 1;
  EXPECT_FALSE(query(keys.console, blank_refused, query_append, "Append? "));
  ASSERT_EQ(keys.input.commands.size(), 1u);
  EXPECT_EQ(keys.input.commands[0], "echo hi");
  EXPECT_EQ(keys.out.text(), "Append? C\nCOMMAND> Append? n\n");
}

TEST(Query, PausePrompt) {
  Fixture f("\n");
  // A bare Enter is enough and counts as yes.
  EXPECT_TRUE(pause_prompt(f.console));
  EXPECT_EQ(f.out.text(), "Press ENTER to continue: ");
}

}  // namespace
}  // namespace ekv::console
