// Date limits of -o, -od and -ob as packed DOS dates and times.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "cmdline/options.h"
#include "dos/dos_clock.h"

namespace ekv::cmdline {
namespace {

constexpr std::uint32_t kDateMask = 0xFFFF0000u;  // the date half of a packed value
constexpr std::int64_t kSecondsPerDay = 86400;

std::uint32_t pack(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<std::uint32_t>(year - 1980) << 25 | static_cast<std::uint32_t>(month) << 21 |
         static_cast<std::uint32_t>(day) << 16 | static_cast<std::uint32_t>(hour) << 11 |
         static_cast<std::uint32_t>(minute) << 5 | static_cast<std::uint32_t>(second / 2);
}

}  // namespace

std::uint32_t parse_date_string(const std::string& text) {
  std::string digits = text.substr(0, 12);
  digits.resize(12, '0');
  // Anything but digits would give fields outside their ranges in ways the
  // range checks below cannot see (a negative hour, for one).
  for (char c : digits) {
    if (c < '0' || c > '9') fatal_error(fatal::invalid_date, text.c_str());
  }
  int field[6];
  for (int i = 0; i < 6; ++i) field[i] = 10 * (digits[2 * i] - '0') + (digits[2 * i + 1] - '0');
  int year = field[0] < 80 ? 2000 + field[0] : 1900 + field[0];
  int month = field[1], day = field[2], hour = field[3], minute = field[4], second = field[5];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour >= 24 || minute >= 60 ||
      second >= 60)
    fatal_error(fatal::invalid_date, text.c_str());
  return pack(year, month, day, hour, minute, second);
}

void set_date_limits(Options& o, std::time_t now) {
  if (!o.date_after_mode && !o.date_before_on) return;
  std::uint32_t today = dos::pack_date_time(now) & kDateMask;
  if (o.date_after_mode == 2) {
    // The start of the day N days ago, as a YYMMDD text. Packing clamps a
    // day before 1980 to 1980-01-01, where a two-digit year would wrap.
    std::int64_t days =
        std::clamp<std::int64_t>(std::atoll(o.date_after_text.c_str()), -100000, 100000);
    std::int64_t then = static_cast<std::int64_t>(now) - days * kSecondsPerDay;
    std::uint32_t date = dos::pack_date_time(then);
    char text[16];
    std::snprintf(text, sizeof text, "%02u%02u%02u", ((date >> 25) + 80) % 100,
                  (date >> 21) & 0x0F, (date >> 16) & 0x1F);
    o.date_after_text = text;
  }
  if (o.date_before_on)
    o.date_before = o.date_before_text.empty() ? today : parse_date_string(o.date_before_text);
  if (o.date_after_mode)
    o.date_after = o.date_after_text.empty() ? today : parse_date_string(o.date_after_text);
}

}  // namespace ekv::cmdline
