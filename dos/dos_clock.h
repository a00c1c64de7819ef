// The clock, and conversion between host times and DOS packed dates.
//
// A packed date and time holds the date in the high 16 bits (years since
// 1980 in bits 25-31, month 21-24, day 16-20) and the time in the low 16
// bits (hours 11-15, minutes 5-10, seconds / 2 in 0-4), in the local time
// of the process (TZ).
#pragma once

#include <cstdint>

namespace ekv::dos {

// Local time of a host time (seconds since 1970), packed; seconds rounded
// down to even; before 1980 gives 1980-01-01 00:00:00, after 2107 gives
// 2107-12-31 23:59:58.
uint32_t pack_date_time(int64_t unix_seconds);

// The host time of a packed date and time (local time); fields out of range
// are carried over as mktime does.
int64_t unpack_date_time(uint32_t mtime);

// Now, packed: the system clock, or SOURCE_DATE_EPOCH (seconds since 1970)
// when that variable holds a number, so that runs can be reproduced.
uint32_t current_date_time();

// Hundredths of a second since midnight, local time, from the system clock
// (used for timings, so SOURCE_DATE_EPOCH does not apply).
uint32_t clock_hundredths();

// BIOS-style tick count: 18.2 ticks a second since midnight, local time.
uint32_t bios_ticks();

}  // namespace ekv::dos
