/*
 * Draws a progress figure or bar that is overwritten in place, and holds small helpers for names,
 * times and waiting. A caller sets the item's total, calls the indicator with 0 to draw the empty
 * scale and then with growing byte counts; the total and the last drawn count are kept in
 * console.progress between calls. What is drawn never ends in a line feed, so each drawing must
 * send back exactly as many backspaces as it used columns.
 */
#include "console/progress.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/name_match.h"
#include "cmdline/options.h"
#include "console/terminal.h"
#include "format/shown_text.h"

namespace ekv::console {
namespace {

constexpr std::int32_t kRedrawStep = 20480;
// Far enough below zero that the first nonzero count after a start passes the kRedrawStep test,
// however small it is.
constexpr std::int32_t kNothingShown = -2000000;
constexpr char kBackspace = 8;

enum ProgressMode { mode_percent = 0, mode_none = 1, mode_bar = 2, mode_percent_bar = 3 };

void put_times(std::FILE* out, char c, int count) {
  for (int i = 0; i < count; ++i) std::fputc(static_cast<unsigned char>(c), out);
}

// The scale (code page 437 small square) and the done part (dark shade).
void put_bar(Console& console, bool done_part, int count) {
  // The count is in screen columns: a UTF-8 mark takes three bytes but one column, so backspaces
  // match the count in both branches.
  std::FILE* out = console.message_stream;
  for (int i = 0; i < count; ++i) {
    if (console.utf8_locale) {
      std::fputs(done_part ? "\u2593" : "\u25A0", out);
    } else {
      std::fputc(done_part ? 0xB2 : 0xFE, out);
    }
  }
}

}  // namespace

void set_progress_total(Console& console, std::int32_t item_total) {
  console.progress.item_total = item_total;
}

void progress_indicator(Console& console, std::int32_t done) {
  // Comes before the mode test so that a break is still noticed when no indicator is shown.
  check_break();
  ProgressState& state = console.progress;
  int mode = console.options.progress_mode;
  if (mode == mode_none) return;
  if (done == 0) {
    // The difference is taken in 64 bits because a count near the 32-bit maximum minus
    // kNothingShown would overflow.
    state.last_shown = kNothingShown;
  } else if (static_cast<std::int64_t>(done) - state.last_shown < kRedrawStep) {
    return;
  }
  // Logs and pipes get the closing text only.
  if (!console.messages_on_terminal()) {
    state.last_shown = done;
    return;
  }
  std::FILE* out = console.message_stream;
  if (state.item_total < 0) {
    if (done == 0) {
      // The blanks wipe what stood in these columns before the first figure is drawn.
      put_times(out, ' ', 10);
      put_times(out, kBackspace, 10);
    }
    std::fprintf(out, "%10ld", static_cast<long>(done));
    put_times(out, kBackspace, 10);
  } else if (done == 0) {
    if (mode == mode_percent) {
      put_times(out, ' ', 5);
      put_times(out, kBackspace, 5);
      std::fputs("   0%", out);
      put_times(out, kBackspace, 5);
    } else {
      put_times(out, ' ', 10);
      put_times(out, kBackspace, 10);
      if (mode == mode_percent_bar) std::fputs("   0%", out);
      // Ten marks alone, or five after the five columns of "   0%": both fill the ten columns that
      // are then backed over.
      put_bar(console, false, mode == mode_bar ? 10 : 5);
      put_times(out, kBackspace, 10);
    }
  } else {
    int ratio = format::rounded_permille(done, state.item_total);
    // A file that grew while it was read must not draw past the scale.
    if (mode == mode_bar) {
      int n = std::min(ratio / 100, 10);
      put_bar(console, true, n);
      put_times(out, kBackspace, n);
    } else {
      // A ratio of 755 prints "  75%" and 755 / 200 = 3 marks, then goes back 8 columns; in bar
      // mode it gives 7 marks of ten.
      std::fprintf(out, "%4d%%", ratio / 10);
      int n = mode == mode_percent_bar ? std::min(ratio / 200, 5) : 0;
      put_bar(console, true, n);
      put_times(out, kBackspace, n + 5);
    }
  }
  // After a start the marker stays at kNothingShown, so the next call draws at once.
  if (done != 0) state.last_shown = done;
  std::fflush(out);
}

std::string display_name(const Console& console, std::string_view path) {
  std::string_view shown = path;
  if (console.options.filespecs_only) shown = shown.substr(select::split_path(shown));
  std::size_t width = 13;
  // Measured after -jl has cut the directory off. A leading '\' does not count: "\A" gets 13
  // columns, "SUB\A" 26.
  if (shown.size() > 1 && shown.find('\\', 1) != std::string_view::npos) width = 26;
  std::string text(shown);
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Fields are unpacked without range checks, so 0 gives month and day 00. Seconds are stored
// halved: a low word of 0x63C5 reads 12:30:10.
std::string format_date_time(std::uint32_t packed) {
  unsigned year = 1980 + (packed >> 25);
  unsigned month = (packed >> 21) & 0x0F;
  unsigned day = (packed >> 16) & 0x1F;
  unsigned hour = (packed >> 11) & 0x1F;
  unsigned minute = (packed >> 5) & 0x3F;
  unsigned second = (packed & 0x1F) * 2;
  char text[40];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute,
                second);
  return text;
}

void write_char_times(Console& console, char c, int count) {
  put_times(console.message_stream, c, count);
}

void pause_seconds(int seconds) {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // A fuzzing build does not wait: a damaged envelope, which any input can
  // claim, would otherwise cost each such input five seconds.
  if (seconds > 0) return;
#endif
  using namespace std::chrono;
  // Multiplying first keeps the integer part exact: 5 seconds become 90 / 18.2, about 4.95. The
  // steady clock ignores changes to the system time.
  auto end = steady_clock::now() + duration<double>(seconds * 18 / 18.2);
  while (steady_clock::now() < end) {
    check_break();
    // Short sleeps let check_break run about every 50 milliseconds.
    std::this_thread::sleep_for(milliseconds(50));
  }
}

}  // namespace ekv::console
