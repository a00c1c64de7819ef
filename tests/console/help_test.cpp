// The help screens: their text as laid out, and paging only on a terminal.
#include "console/help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "cmdline/options.h"
#include "console_test_support.h"

namespace ekv::console {
namespace {

using testing::CapturedStream;
using testing::PseudoTerminal;
using testing::ScriptedInput;

// Checks the help screens in two ways: the strings that help_text returns, and what show_help
// prints through a Console. The text tests cut the string into lines and compare layout, order and
// wording. The paging tests build a HelpFixture, whose scripted answers feed the pauses, and read
// its message stream, where both the help text and the prompts land. Whether pauses come depends
// on standard output, not on that stream.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HelpText, ShortHelpLineByLine) {
  const std::string tab = "\t";
  const std::vector<std::string> expected = {
      "List of frequently used commands and switches.  Type EKV -? for more help.",
      "",
      "Usage:     EKV <command> [-<sw> [-<sw>...]] <archive_name> [<file_names>...]",
      "Examples:  EKV a -e archive, EKV e archive, EKV l archive *.doc",
      "<Commands>",
      "  a: Add files to archive" + tab + tab + " m: Move files to archive",
      "  d: Delete files from archive" + tab + tab + " t: Test integrity of archive",
      "  e: Extract files from archive " + tab + " u: Update files to archive",
      "  f: Freshen files in archive" + tab + tab + " v: Verbosely list contents of archive",
      "  l: List contents of archive" + tab + tab + " x: eXtract files with full pathname",
      "<Switches>",
      "  c: skip time-stamp Check               r: Recurse subdirectories",
      "  e: Exclude paths from names            s: set archive time-Stamp to newest",
      "  f: Freshen existing files              u: Update files (new and newer)",
      "  g: Garble with password                v: enable multiple Volumes",
      "  i: with no progress Indicator          w: assign Work directory",
      "  m: with Method 0, 1, 2, 3, 4           x: eXclude selected files",
      "  n: only New files (not exist)          y: assume Yes on all queries",
      "",
  };
  std::string_view text = help_text(help_short);
  // getline gives no line after the last line feed, so the empty string that ends the expected
  // list stands for the second line feed of "queries\n\n". Tabs are compared as tabs, not as the
  // blanks they expand to.
  EXPECT_EQ(lines_of(text), expected);
  // It ends with the empty line.
  EXPECT_TRUE(text.ends_with("queries\n\n"));
}

TEST(HelpText, FullHelpSections) {
  std::string_view text = help_text(help_full);
  EXPECT_TRUE(text.starts_with("Example EKV commands:\n"));
  std::vector<std::string> lines = lines_of(text);
  // The sections come in this order, each heading on a line of its own.
  const char* const headings[] = {
      "Example EKV commands:",   "More detailed EKV information:", "<Commands>",
      "<Main defaults>",         "<User prompt responses>",        "<Switches>",
      "<Shifted switches>",      "Environment variable setting:",
  };
  // Index of the heading found last. The next search starts from it, so a heading that has moved
  // before its predecessor is not found. No two headings are equal, so starting on the line
  // already matched does no harm.
  size_t at = 0;
  for (const char* heading : headings) {
    SCOPED_TRACE(heading);
    auto found = std::find(lines.begin() + static_cast<long>(at), lines.end(), heading);
    ASSERT_NE(found, lines.end());
    at = static_cast<size_t>(found - lines.begin());
  }
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // Sizes count bytes, so a tab would count as one however wide it is shown.
    EXPECT_LE(line.size(), 79u);
    EXPECT_EQ(line.find('~'), std::string::npos);
  }
}

TEST(HelpText, FullHelpHoldsTheProgramsTexts) {
  std::string_view text = help_text(help_full);
  const char* const pieces[] = {
      // Examples: a description padded to a column, then the command line.
      "Add files minus directory structure:", "EKV a -e archive *.*",
      "Extract subdirectory from archive:", "EKV e archive subdir\\*.* -p1",
      "Create up to 999 archive volumes:", "EKV a -va a:archive.001",
      "Convert archive to self-extractor:", "EKV y -je1 archive",
      "Usage:  EKV <command> [{/|-}<switch>[-|+|<option>]...] <archive_name>[.EKV]\n"
      "            [<base_directory_name>\\] [<!list_name>|<path_name>|<wild_name>...]\n",
      "  a: Add files to archive", "n: reName files in archive",
      "i: check Integrity of EKV.EXE", "y: copY archive with new options\n",
      "  Use ! as list file symbol\n",
      "  Global  - always assume yes for all queries except diskette volume prompts\n",
      "  Command - prompt for and execute one DOS command\n",
      "r: Recurse subdirectories", "v360:  build 362000 byte volumes",
      "x*.EXE: exclude *.EXE files", "jw: set extract output filename",
      "jo: query when updating archive file", "jo: extract to unique Output names",
      "jycny: skip create, new name queries",
      "  set ekv_sw=-jyry -jv -i1\n  set ekv_sw=c:\\ekv.cfg\n",
  };
  // Pieces are searched from the start of the text, so their order does not matter. A piece may
  // span lines, and a line feed at its end also checks that nothing follows on that line.
  for (const char* piece : pieces) {
    SCOPED_TRACE(piece);
    EXPECT_NE(text.find(piece), std::string_view::npos);
  }
  // The 18 example descriptions are padded so that the command lines line up.
  std::vector<std::string> lines = lines_of(text);
  ASSERT_GE(lines.size(), 19u);
  size_t column = lines[1].find("EKV ");
  for (int i = 1; i <= 18; ++i) {
    EXPECT_EQ(lines[i].find("EKV "), column) << lines[i];
    // The first colon counts, so the one in "a:archive.001" does not disturb this. A line without
    // a colon gives npos, which is larger than a real column and fails too.
    EXPECT_LT(lines[i].find(':'), column) << lines[i];
  }
  EXPECT_EQ(lines[19], "");
}

// Members are built in the order they are declared, so console has to stay last: its constructor
// takes options and the stream of messages. It is also destroyed first, before the input and
// streams it points to. Tests may still change options after construction.
struct HelpFixture {
  explicit HelpFixture(std::string script, bool terminal)
      : input(std::move(script)), console(options, messages.get()) {
    console.input = &input;
    console.standard_output = terminal ? tty.slave_stream() : redirected.get();
  }
  cmdline::Options options;
  CapturedStream messages;
  CapturedStream redirected;
  PseudoTerminal tty;
  ScriptedInput input;
  Console console;
};

TEST(ShowHelp, PagesByDefaultOnATerminal) {
  // Eight Enters allow for up to eight pauses. One more would find the script used up and end in
  // fatal_error; answers left over are not checked.
  HelpFixture f("\n\n\n\n\n\n\n\n", true);
  show_help(f.console, help_full);
  std::string shown = f.messages.text();
  std::string text(help_text(help_full));
  EXPECT_NE(shown, text);
  // The prompt comes after every 24 lines; removing it gives the text back.
  size_t first = shown.find("Press ENTER to continue: ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(std::count(shown.begin(), shown.begin() + static_cast<long>(first), '\n'), 24);
  std::string without;
  for (size_t at = 0;;) {
    size_t prompt = shown.find("Press ENTER to continue: ", at);
    // After the last prompt, find gives npos, and npos - at still exceeds what is left, so substr
    // takes the whole rest before the loop ends.
    without += shown.substr(at, prompt - at);
    if (prompt == std::string::npos) break;
    // 25 is the length of the prompt with its final blank; it must change together with the
    // wording.
    at = prompt + 25;
  }
  EXPECT_EQ(without, text);
  EXPECT_EQ(f.options.pause_screens, 0);  // the run's -jp is left as it was
}

TEST(ShowHelp, NoPausesWithJpOrYOrRedirected) {
  struct Case {
    const char* what;
    bool terminal;
    int pause_screens;
    int assume_yes;
  };
  // Each case has a single reason not to pause. pause_screens set to 1 turns the pauses off here,
  // whereas print_paged needs it set in order to pause.
  for (const Case& c : {Case{"-jp given", true, 1, 0}, Case{"-y", true, 0, 1},
                        Case{"redirected", false, 0, 0}}) {
    SCOPED_TRACE(c.what);
    // The empty script makes any pause fail: a read would find no answer and call fatal_error.
    HelpFixture f("", c.terminal);
    f.options.pause_screens = c.pause_screens;
    f.options.assume_yes = c.assume_yes;
    show_help(f.console, help_full);
    EXPECT_EQ(f.messages.text(), help_text(help_full));
  }
}

TEST(ShowHelp, NoAtAPauseEndsTheScreen) {
  HelpFixture f("n\n", true);
  show_help(f.console, help_full);
  std::string shown = f.messages.text();
  // Nothing follows the prompt, not even a line feed, so the 24 counted next are those of the
  // first page.
  EXPECT_TRUE(shown.ends_with("Press ENTER to continue: "));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 24);
}

}  // namespace
}  // namespace ekv::console
