// Progress display and the small display helpers shared with listings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

namespace ekv::console {

// Sets the byte count of the next item (negative: unknown size). Call it
// before progress_indicator(console, 0).
void set_progress_total(Console& console, std::int32_t item_total);

// Shows how far the current item has got, in the -i mode, on the message
// stream: called with 0 at the start of an item, then with the bytes done.
// Redraws at most once per 20480 bytes; every drawing ends with backspaces
// that bring the cursor back to where it started, so the caller's closing
// text overwrites it. Draws only when the message stream is a terminal.
// Checks for a pending break first.
void progress_indicator(Console& console, std::int32_t done);

// The name as shown on a progress line: without its directory under -jl,
// padded with blanks to 13 columns, or 26 when it holds a '\' after its
// first character. Longer names are shown as they are.
std::string display_name(const Console& console, std::string_view path);

// "%04u-%02u-%02u %02u:%02u:%02u" of a DOS packed date and time (date in
// the high 16 bits).
std::string format_date_time(std::uint32_t packed);

// Writes the character count times on the message stream.
void write_char_times(Console& console, char c, int count);

// Waits the given number of seconds, acting on a pending break meanwhile.
void pause_seconds(int seconds);

}  // namespace ekv::console
