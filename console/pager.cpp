/*
 * Writes text to the screen in pages and asks the user at the end of a page whether to go on. Two
 * schemes live side by side: help and comments go to the message stream and share
 * console.line_count, which carries over from one call to the next, while show_text_pages writes
 * to standard output and keeps its own line and column counts. Both put their questions through
 * query(), so remembered answers and single-key mode apply to them as well.
 */
#include "console/pager.h"

#include "cmdline/options.h"
#include "console/query.h"
#include "console/terminal.h"

namespace ekv::console {
namespace {

constexpr int kScreenWidth = 80;

// The test looks at standard output even though the paged text itself goes to the message stream.
bool pauses_here(Console& console) {
  return !console.options.assume_yes && console.options.pause_screens &&
         stream_is_terminal(console.standard_output);
}

// Counts one printed line; true when a page is full.
bool page_full(Console& console) {
  // With a page_size of 25 the 24th line feed fills the page, which leaves one line for the
  // prompt.
  if (++console.line_count >= console.options.page_size - 1) {
    console.line_count = 0;
    return true;
  }
  return false;
}

// The user's verdict at the end of a screen page of show_text_pages: true
// when that is enough text. Under -jp the question is "--More--? " and Yes
// means go on.
bool seen_enough(Console& console) {
  // With no question allowed the answer is "enough", so unattended runs end after one page instead
  // of scrolling through everything.
  if (console.options.assume_yes || console.options.no_scan_query) return true;
  bool more_prompt = console.options.pause_screens != 0;
  bool yes = query(console, blank_means_yes, query_scan,
                   more_prompt ? "--More--? " : "Scanned enough text (yes)? ");
  return more_prompt ? !yes : yes;
}

}  // namespace

bool print_paged(Console& console, std::string_view text) {
  std::FILE* out = console.message_stream;
  if (!pauses_here(console)) {
    std::fwrite(text.data(), 1, text.size(), out);
    // Lines are counted even when nothing pauses, so a later pausing call starts from the right
    // place on the page.
    for (char c : text) {
      if (c == '\n') page_full(console);
    }
    return false;
  }
  for (char c : text) {
    std::fputc(static_cast<unsigned char>(c), out);
    if (c == '\n' && page_full(console) && !pause_prompt(console)) return true;
  }
  return false;
}

int print_comment_text(Console& console, std::string_view text) {
  std::FILE* out = console.message_stream;
  bool pausing = pauses_here(console);
  bool show_controls = console.options.comment_display == 1;
  int last = 0;
  for (char c : text) {
    // Going through unsigned char keeps bytes from 128 up out of the control character test where
    // char is signed.
    unsigned char shown = static_cast<unsigned char>(c);
    if (shown < 32 && shown != '\t' && shown != '\n' && shown != '\r' && !show_controls) {
      shown = '?';
    }
    std::fputc(shown, out);
    last = shown;
    // page_full stands before the pausing test so that the count moves on in either case.
    if (shown == '\n' && page_full(console) && pausing && !pause_prompt(console)) return 0;
  }
  return last;
}

int put_screen_char(Console& console, unsigned char c, int column) {
  std::FILE* out = console.standard_output;
  if (c == '\n') {
    std::fputc('\n', out);
    return 1;
  }
  // Column 80 is never filled; the rest of the line is dropped until a line feed, tested above,
  // returns to column 1.
  if (column >= kScreenWidth) return column;
  if (c == '\t') {
    // From column 1 the stop is 9, from column 9 it is 17; from 73 it would be 81, and the loop
    // ends at 80.
    int next_stop = ((column - 1) / 8 + 1) * 8 + 1;
    while (column < next_stop && column < kScreenWidth) {
      std::fputc(' ', out);
      ++column;
    }
    return column;
  }
  if (c == '\r') {
    c = ' ';
  } else if (c < 32) {
    c = '?';
  }
  std::fputc(c, out);
  return column + 1;
}

bool show_text_pages(Console& console, std::string_view text) {
  std::FILE* out = console.standard_output;
  std::fputc('\n', out);
  bool full_bytes = console.options.verbose != 0;
  // Starting at 2 shortens the first page: with a page_size of 25 it ends after 21 line feeds,
  // later ones after 23.
  int lines = 2;
  int column = 1;
  for (char raw : text) {
    unsigned char c = static_cast<unsigned char>(raw);
    // Masking comes before the line feed test, so 0x8A turns into a line feed and is counted as
    // one.
    if (!full_bytes) c &= 0x7F;
    column = put_screen_char(console, c, column);
    if (c == '\n' && ++lines >= console.options.page_size - 2) {
      if (seen_enough(console)) return true;
      lines = 0;
    }
  }
  std::fputc('\n', out);
  return seen_enough(console);
}

}  // namespace ekv::console
