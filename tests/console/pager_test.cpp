// Paged output: print_paged and print_comment_text on a terminal (a
// pseudo-terminal of the test's own) and elsewhere, and the screen pager.
#include "console/pager.h"

#include <gtest/gtest.h>

#include "cmdline/options.h"
#include "console_test_support.h"

namespace ekv::console {
namespace {

using testing::CapturedStream;
using testing::PseudoTerminal;
using testing::ScriptedInput;

// Runs the pagers against scripted answers and compares the exact bytes written. print_paged keeps
// its line count in the console, where it lasts from call to call, and pauses only if standard
// output is a terminal. show_text_pages asks its questions even when the output is captured, and
// cuts lines at the screen's width. In the Fixture, messages receives the prompts and the text of
// print_paged and print_comment_text, while screen receives what show_text_pages and
// put_screen_char write to standard output.
std::string numbered_lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Messages go to a captured stream; standard output is a terminal unless
// the test says otherwise, since paging depends on it.
struct Fixture {
  // pause_screens starts at 1, so print_paged pauses on a terminal without further setup. Tests of
  // the "Scanned enough text" question must set it back to 0, because 1 brings the "--More--"
  // prompt instead.
  explicit Fixture(std::string script, bool terminal = true)
      : input(std::move(script)), console(options, messages.get()) {
    console.input = &input;
    // With a terminal, screen stays empty, so a test that reads screen must pass false.
    console.standard_output = terminal ? tty.slave_stream() : screen.get();
    options.pause_screens = 1;
  }
  cmdline::Options options;
  CapturedStream messages;
  CapturedStream screen;
  PseudoTerminal tty;
  ScriptedInput input;
  // Has to stay the last member, since its constructor uses options and messages.
  Console console;
};

constexpr const char* kPause = "Press ENTER to continue: ";

TEST(PrintPaged, PausesEveryPageOnATerminal) {
  Fixture f("\n");
  ASSERT_TRUE(f.tty.ok());
  EXPECT_FALSE(print_paged(f.console, numbered_lines(1, 30)));
  EXPECT_EQ(f.messages.text(), numbered_lines(1, 24) + kPause + numbered_lines(25, 30));
  // 30 lines less the 24 before the pause leave 6.
  EXPECT_EQ(f.console.line_count, 6);
  EXPECT_TRUE(f.input.all_read());
}

TEST(PrintPaged, NoAtThePauseStopsAndTellsTheCaller) {
  Fixture f("n\n");
  EXPECT_TRUE(print_paged(f.console, numbered_lines(1, 30)));
  EXPECT_EQ(f.messages.text(), numbered_lines(1, 24) + kPause);
  // Stopping leaves the count at 0, so later output starts a new page.
  EXPECT_EQ(f.console.line_count, 0);
}

TEST(PrintPaged, LinesAreCountedAcrossCalls) {
  Fixture f("\n");
  f.options.page_size = 10;  // a pause after every 9 lines
  for (int i = 1; i <= 12; ++i) print_paged(f.console, "line " + std::to_string(i) + "\n");
  EXPECT_EQ(f.messages.text(), numbered_lines(1, 9) + kPause + numbered_lines(10, 12));
  EXPECT_EQ(f.console.line_count, 3);
}

TEST(PrintPaged, NoPauseWithoutTerminalOrJpOrWithY) {
  struct Case {
    const char* what;
    bool terminal;
    int pause_screens;
    int assume_yes;
  };
  for (const Case& c : {Case{"redirected", false, 1, 0}, Case{"no -jp", true, 0, 0},
                        Case{"-y", true, 1, 1}}) {
    SCOPED_TRACE(c.what);
    Fixture f("", c.terminal);
    f.options.pause_screens = c.pause_screens;
    f.options.assume_yes = c.assume_yes;
    EXPECT_FALSE(print_paged(f.console, numbered_lines(1, 50)));
    EXPECT_EQ(f.messages.text(), numbered_lines(1, 50));
    // Lines are still counted, wrapping at page_size - 1.
    EXPECT_EQ(f.console.line_count, 50 % 24);
  }
}

TEST(PrintCommentText, ControlCharactersAreMaskedUnlessJa) {
  struct Case {
    const char* what;
    // A view carries its length, which the case with a NUL needs: with the sv suffix it holds
    // three bytes, while a plain literal would be measured only up to the NUL.
    std::string_view comment;
    int comment_display;
    std::string_view shown;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"ANSI clear screen", "\x1b[2J", 0, "?[2J"},
      {"tab, CR and LF stay", "a\tb\r\n", 0, "a\tb\r\n"},
      {"bell, NUL and Ctrl-Z", "\a\0\x1a"sv, 0, "???"},
      {"DEL and high bytes stay", "\x7f\xe4", 0, "\x7f\xe4"},
      {"-ja shows them", "\x1b[2J\a", 1, "\x1b[2J\a"},
      {"-ja1 masks as without -ja", "\x1b", 2, "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f("", false);
    f.options.comment_display = c.comment_display;
    int last = print_comment_text(f.console, c.comment);
    EXPECT_EQ(f.messages.text(), c.shown);
    // The result is the last character as shown, not as stored: a masked escape gives '?'. The
    // cast matters for high bytes, as 0xe4 must come back as 228 and not as a negative number.
    EXPECT_EQ(last, static_cast<unsigned char>(c.shown.back()));
  }
  Fixture empty("", false);
  // No character was shown, so there is none to return. A stop at a pause gives 0 as well.
  EXPECT_EQ(print_comment_text(empty.console, ""), 0);
}

TEST(PrintCommentText, PausesAndStops) {
  Fixture go_on("\n");
  // A page size of 4 pauses after 3 lines, which leaves "d", without a line feed, for after the
  // prompt.
  go_on.options.page_size = 4;
  EXPECT_EQ(print_comment_text(go_on.console, "a\nb\nc\nd"), 'd');
  EXPECT_EQ(go_on.messages.text(), std::string("a\nb\nc\n") + kPause + "d");

  Fixture stop("no\n");
  stop.options.page_size = 4;
  EXPECT_EQ(print_comment_text(stop.console, "a\nb\nc\nd"), 0);
  EXPECT_EQ(stop.messages.text(), std::string("a\nb\nc\n") + kPause);
}

TEST(PutScreenChar, Table) {
  struct Case {
    const char* what;
    unsigned char c;
    // Columns count from 1. Column 80 means the line is full: characters are dropped there until a
    // line feed returns to column 1.
    int column;
    const char* written;
    int next_column;
  };
  const Case cases[] = {
      {"plain", 'x', 1, "x", 2},
      {"line feed", '\n', 57, "\n", 1},
      {"tab from column 1", '\t', 1, "        ", 9},
      {"tab from column 9", '\t', 9, "        ", 17},
      {"tab from column 12", '\t', 12, "     ", 17},
      {"tab at column 75 fills to column 80", '\t', 75, "     ", 80},
      {"column 79 is the last shown", 'x', 79, "x", 80},
      {"column 80 drops", 'x', 80, "", 80},
      {"tab at column 80 drops", '\t', 80, "", 80},
      {"line feed at column 80", '\n', 80, "\n", 1},
      {"carriage return is a blank", '\r', 3, " ", 4},
      {"control character", 0x1b, 3, "?", 4},
      {"high byte", 0xe4, 3, "\xe4", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f("", false);
    // Tab stops lie at 9, 17 and so on, so a tab at column 12 writes 5 blanks and gives 17. From
    // column 75 the next stop would be 81, but the fill ends at 80, again after 5 blanks.
    EXPECT_EQ(put_screen_char(f.console, c.c, c.column), c.next_column);
    EXPECT_EQ(f.screen.text(), c.written);
  }
}

// show_text_pages with page_size 10: the counter starts at 2 and asks when
// it reaches 8, so the first question comes after 6 lines, later ones after
// every 8.
TEST(ShowTextPages, AsksAfterEveryPageAndAtTheEnd) {
  Fixture f("n\ny\n", false);
  f.options.pause_screens = 0;
  f.options.page_size = 10;
  EXPECT_TRUE(show_text_pages(f.console, numbered_lines(1, 12)));
  EXPECT_EQ(f.screen.text(), "\n" + numbered_lines(1, 12) + "\n");
  EXPECT_EQ(f.messages.text(), "Scanned enough text (yes)? Scanned enough text (yes)? ");
}

TEST(ShowTextPages, EnoughStopsAtThePage) {
  Fixture f("\n", false);  // Enter: yes, enough
  f.options.pause_screens = 0;
  f.options.page_size = 10;
  EXPECT_TRUE(show_text_pages(f.console, numbered_lines(1, 30)));
  // The closing line feed seen when the text runs to its end is absent after a stop at a page.
  EXPECT_EQ(f.screen.text(), "\n" + numbered_lines(1, 6));
}

TEST(ShowTextPages, MorePromptUnderJpHasTheSenseReversed) {
  Fixture go_on("\ny\n\n", false);
  go_on.options.page_size = 10;
  EXPECT_FALSE(show_text_pages(go_on.console, numbered_lines(1, 20)));
  EXPECT_EQ(go_on.screen.text(), "\n" + numbered_lines(1, 20) + "\n");
  EXPECT_EQ(go_on.messages.text(), "--More--? --More--? --More--? ");

  Fixture stop("n\n", false);
  stop.options.page_size = 10;
  EXPECT_TRUE(show_text_pages(stop.console, numbered_lines(1, 20)));
  EXPECT_EQ(stop.screen.text(), "\n" + numbered_lines(1, 6));
}

TEST(ShowTextPages, YesOrJysStopsWithoutAsking) {
  // The conditional expression picks the option itself, so the assignment sets just one of the
  // two, in a new Fixture each time. The empty script makes any question fail.
  for (bool by_jys : {false, true}) {
    Fixture f("", false);
    f.options.pause_screens = 0;
    f.options.page_size = 10;
    (by_jys ? f.options.no_scan_query : f.options.assume_yes) = 1;
    EXPECT_TRUE(show_text_pages(f.console, numbered_lines(1, 20)));
    EXPECT_EQ(f.screen.text(), "\n" + numbered_lines(1, 6));
    // A text shorter than a page reaches the question at the end, which must be skipped too.
    EXPECT_TRUE(show_text_pages(f.console, "short\n"));
    EXPECT_EQ(f.messages.text(), "");
  }
}

TEST(ShowTextPages, SevenBitsUnlessJv) {
  Fixture masked("y\n", false);
  masked.options.pause_screens = 0;
  EXPECT_TRUE(show_text_pages(masked.console, "\xc1\xe9\x9b\n"));
  // The high bit goes first: 0xc1 becomes "A" and 0xe9 becomes "i". 0x9b becomes 0x1b, a control
  // character, and is then masked as "?".
  EXPECT_EQ(masked.screen.text(), "\nAi?\n\n");

  Fixture full("y\n", false);
  full.options.pause_screens = 0;
  full.options.verbose = 1;
  EXPECT_TRUE(show_text_pages(full.console, "\xc1\xe9\x9b\n"));
  EXPECT_EQ(full.screen.text(), "\n\xc1\xe9\x9b\n\n");
}

TEST(ShowTextPages, LongLinesAreCutAndTabsExpanded) {
  Fixture f("y\n", false);
  f.options.pause_screens = 0;
  std::string line(100, 'x');
  EXPECT_TRUE(show_text_pages(f.console, "a\tb\n" + line + "\n"));
  // The tab after "a" starts at column 2 and writes 7 blanks to reach column 9. Of the 100
  // characters 79 are shown, and the rest are dropped without wrapping.
  EXPECT_EQ(f.screen.text(), "\na       b\n" + std::string(79, 'x') + "\n\n");
}

}  // namespace
}  // namespace ekv::console
