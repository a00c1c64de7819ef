// Paged output: listings, help, comments and the screen pager of S and P.
#pragma once

#include <string_view>

#include "console/console.h"

namespace ekv::console {

// Writes text on the message stream. With -jp, without -y and while
// standard output is a terminal it pauses every page_size - 1 lines with
// "Press ENTER to continue: "; returns true when the user answered No there
// (the text is then cut at that line; the caller decides what to abort).
// Otherwise the text is written at once and its lines only counted.
bool print_paged(Console& console, std::string_view text);

// Writes a comment on the message stream, one character at a time. Control
// characters other than tab, line feed and carriage return are shown as '?'
// unless -ja is given, so that ANSI sequences in comments do nothing. Pauses
// as print_paged does. Returns 0 when the user stopped the output, else the
// last character written (0 for an empty comment).
int print_comment_text(Console& console, std::string_view text);

// Writes one character on standard output as the screen pager shows it, at
// the 1-based column; returns the next column. Lines are cut at column 80,
// tabs expand to the next column 8k + 1, CR shows as a blank and other
// control characters as '?'.
int put_screen_char(Console& console, unsigned char c, int column);

// Shows a piece of text on standard output a screen page at a time (7-bit
// unless -jv) and asks after every page and at the end whether that is
// enough ("Scanned enough text (yes)? ", or "--More--? " with -jp, whose
// Yes means go on). Returns true when the user has seen enough. With -y or
// -jys it stops at the first page without asking.
bool show_text_pages(Console& console, std::string_view text);

}  // namespace ekv::console
