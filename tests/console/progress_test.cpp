// The progress indicator byte for byte in each -i mode, on a terminal (a
// pseudo-terminal of the test's own) and redirected; name padding; dates.
#include "console/progress.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cmdline/options.h"
#include "console_test_support.h"

namespace ekv::console {
namespace {

using testing::CapturedStream;
using testing::PseudoTerminal;

// Repeats the whole string, not one char, because a piece may be several bytes long: in UTF-8 each
// bar character takes three.
std::string times(int n, const std::string& piece) {
  std::string text;
  for (int i = 0; i < n; ++i) text += piece;
  return text;
}
// Backspaces put the cursor back at the start of the indicator, so n counts screen columns, not
// bytes written.
std::string bs(int n) { return std::string(static_cast<size_t>(n), '\b'); }
std::string blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

const std::string kSquare = "\xfe";
const std::string kShade = "\xb2";

struct Fixture {
  // options and tty must stay declared before console, since members are built in declaration
  // order and console's constructor uses both. Setting utf8_locale here fixes which bar characters
  // the tests expect, whatever the constructor chose.
  Fixture() : console(options, tty.slave_stream()) { console.utf8_locale = false; }
  cmdline::Options options;
  PseudoTerminal tty;
  Console console;
};

struct Step {
  std::int32_t done;
  // An empty string means that the call must write nothing.
  std::string drawn;  // what this call writes
};

// Plays the steps in order on one console. What was drawn last carries over from step to step, so
// a step's expected text depends on those before it. A total of -1 stands for an unknown size.
void run_steps(Fixture& f, std::int32_t total, const std::vector<Step>& steps) {
  ASSERT_TRUE(f.tty.ok());
  // Anything written by this call would turn up in the first step's drain and fail it.
  set_progress_total(f.console, total);
  for (const Step& step : steps) {
    SCOPED_TRACE("done " + std::to_string(step.done));
    progress_indicator(f.console, step.done);
    // Draining after every call ties the bytes to the step that wrote them.
    EXPECT_EQ(f.tty.drain(), step.drawn);
  }
}

TEST(ProgressIndicator, Percentage) {
  Fixture f;
  // The redraw distance is counted from the last value drawn, not from the last call: 10000 +
  // 20480 = 30480, so 30479 is silent and 30480 draws. 30480 of 100000 is 30.48 percent, shown as
  // 30. Going back to 0 clears the five columns and starts over with the same total.
  run_steps(f, 100000,
            {
                {0, blanks(5) + bs(5) + "   0%" + bs(5)},
                {10000, "  10%" + bs(5)},  // the first call after 0 always draws
                {20000, ""},               // less than 20480 beyond the last shown
                {30479, ""},
                {30480, "  30%" + bs(5)},
                {100000, " 100%" + bs(5)},
                {0, blanks(5) + bs(5) + "   0%" + bs(5)},  // the next item
                {1, "   0%" + bs(5)},
            });
}

TEST(ProgressIndicator, NoIndicatorWritesNothing) {
  Fixture f;
  f.options.progress_mode = 1;
  run_steps(f, 100000, {{0, ""}, {50000, ""}});
  // Mode 1 must also silence the byte count that other modes show for an unknown size.
  run_steps(f, -1, {{0, ""}, {50000, ""}});
}

// Ten steps of 20480 bytes: ten squares, filled by dark shades tenth by tenth.
TEST(ProgressIndicator, BarGraph) {
  Fixture f;
  f.options.progress_mode = 2;
  // The call with 0 blanks ten columns, returns, draws the empty scale and returns again.
  std::vector<Step> steps = {{0, blanks(10) + bs(10) + times(10, kSquare) + bs(10)}};
  for (int tenth = 1; tenth <= 10; ++tenth) {
    // Only the filled part is rewritten: at tenth 3, 61440 of 204800 bytes give three shades and
    // three backspaces, and the seven squares to the right stay on the screen.
    steps.push_back({tenth * 20480, times(tenth, kShade) + bs(tenth)});
    // The last tenth has no such step, as 204800 + 10000 would exceed the total.
    if (tenth < 10) steps.push_back({tenth * 20480 + 10000, ""});  // too soon to redraw
  }
  run_steps(f, 204800, steps);
}

TEST(ProgressIndicator, PercentageAndBar) {
  Fixture f;
  f.options.progress_mode = 3;
  // Five columns of percentage are followed by a bar of five. 102400 of 204800 is 50 percent, or
  // 2.5 fifths, which rounds down to two shades; the backspaces then cover 5 + 2 = 7 columns.
  run_steps(f, 204800,
            {
                {0, blanks(10) + bs(10) + "   0%" + times(5, kSquare) + bs(10)},
                {40960, "  20%" + kShade + bs(6)},
                {102400, "  50%" + times(2, kShade) + bs(7)},
                {204800, " 100%" + times(5, kShade) + bs(10)},
                // More bytes than announced: the bar stays within its scale.
                {409600, " 200%" + times(5, kShade) + bs(10)},
            });
}

TEST(ProgressIndicator, UnknownSizeCountsBytesInEveryMode) {
  // Mode 1 is left out because it writes nothing for an unknown size either.
  for (int mode : {0, 2, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    Fixture f;
    f.options.progress_mode = mode;
    // The count is right-aligned in ten columns and follows the same redraw distance: 20000 is
    // only 15000 beyond 5000, while 25480 is exactly 20480 beyond it.
    run_steps(f, -1,
              {
                  {0, blanks(10) + bs(10) + "         0" + bs(10)},
                  {5000, "      5000" + bs(10)},
                  {20000, ""},
                  {25480, "     25480" + bs(10)},
              });
  }
}

TEST(ProgressIndicator, Utf8BarCharacters) {
  Fixture f;
  f.options.progress_mode = 3;
  f.console.utf8_locale = true;
  // Still ten backspaces: five columns of percentage and five of bar, although the bar alone is
  // fifteen bytes.
  run_steps(f, 100,
            {
                {0, blanks(10) + bs(10) + "   0%" + times(5, "\u25a0") + bs(10)},
                {100, " 100%" + times(5, "\u2593") + bs(10)},
            });
}

TEST(ProgressIndicator, RedirectedOutputGetsNothing) {
  cmdline::Options options;
  CapturedStream log;
  Console console(options, log.get());
  for (int mode : {0, 2, 3}) {
    options.progress_mode = mode;
    set_progress_total(console, 100000);
    // On a terminal each of these three values would draw, so the silence comes from the
    // redirection and not from the redraw distance.
    for (std::int32_t done : {0, 30000, 100000}) progress_indicator(console, done);
  }
  EXPECT_EQ(log.text(), "");
}

TEST(DisplayName, PaddingTable) {
  struct Case {
    const char* what;
    const char* path;
    bool filespecs_only;
    std::string shown;
  };
  // A name without a directory is padded to 13 columns, one with a directory to 26: "A.TXT" gets 5
  // + 8, "SUB\A.TXT" 9 + 17. A lone leading backslash does not count as a directory, so "\A.TXT"
  // gets 6 + 7. Longer names are neither cut nor padded.
  const Case cases[] = {
      {"bare name", "A.TXT", false, "A.TXT" + blanks(8)},
      {"with a directory", "SUB\\A.TXT", false, "SUB\\A.TXT" + blanks(17)},
      {"two directories still 26", "X\\Y\\A.TXT", false, "X\\Y\\A.TXT" + blanks(17)},
      {"root backslash only", "\\A.TXT", false, "\\A.TXT" + blanks(7)},
      {"-jl drops the directory", "SUB\\A.TXT", true, "A.TXT" + blanks(8)},
      {"-jl drops a drive", "C:A.TXT", true, "A.TXT" + blanks(8)},
      {"exactly 13", "ABCDEFGH.TXTX", false, "ABCDEFGH.TXTX"},
      {"wider than 13 as it is", "VERYLONGNAME.TEXT", false, "VERYLONGNAME.TEXT"},
      {"wider than 26 as it is", "DIRECTORY\\SUBDIRECTORY\\NAME.TXT", false,
       "DIRECTORY\\SUBDIRECTORY\\NAME.TXT"},
  };
  cmdline::Options options;
  CapturedStream out;
  Console console(options, out.get());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The console sees this change although it was built earlier, so one console serves all cases.
    options.filespecs_only = c.filespecs_only;
    EXPECT_EQ(display_name(console, c.path), c.shown);
  }
}

TEST(FormatDateTime, Table) {
  // Builds the DOS packed form, with years from 1980 and seconds halved: 58 is stored as 29 and
  // printed as 58 again.
  auto pack = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
    return static_cast<std::uint32_t>((y - 1980) << 25 | mo << 21 | d << 16 | h << 11 | mi << 5 |
                                      s / 2);
  };
  EXPECT_EQ(format_date_time(pack(1993, 7, 10, 14, 5, 58)), "1993-07-10 14:05:58");
  EXPECT_EQ(format_date_time(pack(2005, 12, 31, 23, 59, 0)), "2005-12-31 23:59:00");
  // Month 0 and day 0 are printed as they are; the fields are not checked or corrected.
  EXPECT_EQ(format_date_time(0), "1980-00-00 00:00:00");
  // Every field at its largest: the odd second counts are doubled too.
  EXPECT_EQ(format_date_time(0xFFFFFFFF), "2107-15-31 31:63:62");
}

TEST(WriteCharTimes, WritesOnTheMessageStream) {
  cmdline::Options options;
  CapturedStream out;
  Console console(options, out.get());
  write_char_times(console, '-', 5);
  // A count of zero must add nothing to the five dashes.
  write_char_times(console, 'x', 0);
  EXPECT_EQ(out.text(), "-----");
}

TEST(PauseSeconds, WaitsEighteenTicksPerSecond) {
  auto start = std::chrono::steady_clock::now();
  pause_seconds(1);
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower limit is under a second because eighteen ticks, at the PC timer's rate of about 18.2
  // a second, last about 989 ms. The upper one leaves room for a busy machine.
  EXPECT_GE(waited, std::chrono::milliseconds(950));
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
  start = std::chrono::steady_clock::now();
  pause_seconds(0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace ekv::console
