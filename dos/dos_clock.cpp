// Host times and DOS packed dates, and the clocks.
#include "dos/dos_clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace ekv::dos {

namespace {

constexpr uint32_t kEarliest = (0u << 25) | (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
constexpr uint32_t kLatest =
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;  // 2107-12-31 23:59:58

struct timespec now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts;
}

}  // namespace

uint32_t pack_date_time(int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local;
  if (!localtime_r(&t, &local)) return unix_seconds < 0 ? kEarliest : kLatest;
  const int year = local.tm_year + 1900;
  if (year < 1980) return kEarliest;
  if (year > 2107) return kLatest;
  return (static_cast<uint32_t>(year - 1980) << 25) | (static_cast<uint32_t>(local.tm_mon + 1) << 21) |
         (static_cast<uint32_t>(local.tm_mday) << 16) | (static_cast<uint32_t>(local.tm_hour) << 11) |
         (static_cast<uint32_t>(local.tm_min) << 5) | static_cast<uint32_t>(local.tm_sec / 2);
}

namespace {

// Days from 1970-01-01 to the first of a month (1-12) of a year, proleptic
// Gregorian.
int64_t days_to_month(int64_t year, int month) {
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
  return era * 146097 + year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year -
         719468;
}

// The local fields of a conversion, counted as seconds as if they were UTC.
int64_t wall_seconds(const struct tm& local) {
  return (days_to_month(local.tm_year + int64_t{1900}, local.tm_mon + 1) + local.tm_mday - 1) *
             86400 +
         local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// What the last conversion found the host time minus the local fields to
// be: the first guess of the next one. The C library's mktime keeps the
// same guess, and where a local time is ambiguous (the hour that repeats
// when clocks go back) the guess decides which of the two it gives.
std::atomic<int64_t> last_zone_offset{0};

}  // namespace

// mktime's search with tm_isdst -1, made of localtime_r calls: the C
// library's mktime first asks whether the zone changed, which with TZ unset
// is a stat of /etc/localtime on every call, while localtime_r reads the
// zone of the process once. Same results, ambiguous and skipped local
// times included.
int64_t unpack_date_time(uint32_t mtime) {
  // Months out of range carry into the year; days, hours and minutes are
  // counted on linearly.
  const int month = static_cast<int>((mtime >> 21) & 0x0F) - 1;
  const int month_years = month / 12 - (month % 12 < 0 ? 1 : 0);
  const int64_t year = static_cast<int64_t>(mtime >> 25) + 1980 + month_years;
  const int month_in_year = month - 12 * month_years;
  const int64_t day = static_cast<int64_t>((mtime >> 16) & 0x1F);
  const int64_t hour = static_cast<int64_t>((mtime >> 11) & 0x1F);
  const int64_t minute = static_cast<int64_t>((mtime >> 5) & 0x3F);
  const int second_requested = static_cast<int>(mtime & 0x1F) * 2;
  // Seconds beyond 59 are added at the end, as for a leap second.
  const int second = second_requested > 59 ? 59 : second_requested;
  const int64_t wanted = (days_to_month(year, month_in_year + 1) + day - 1) * 86400 + hour * 3600 +
                         minute * 60 + second;

  const int64_t first_guess = wanted + last_zone_offset.load(std::memory_order_relaxed);
  int64_t t = first_guess, one_back = first_guess, two_back = first_guess;
  bool one_back_was_dst = false;
  struct tm local;
  for (int probes_left = 6;;) {
    const time_t probe = static_cast<time_t>(t);
    if (!localtime_r(&probe, &local)) return -1;
    const int64_t error = wanted - wall_seconds(local);
    if (error == 0) break;
    // Swinging between two times: the wanted one falls in a gap where the
    // clocks went forward. A time as far from it as the gap is long is
    // taken, a daylight saving one where only one of the two is.
    if (t == two_back && t != one_back &&
        (local.tm_isdst < 0 || !one_back_was_dst || local.tm_isdst != 0))
      break;
    if (--probes_left == 0) return -1;
    two_back = one_back;
    one_back = t;
    t += error;
    one_back_was_dst = local.tm_isdst != 0;
  }
  last_zone_offset.store(t - wanted, std::memory_order_relaxed);
  if (second_requested != local.tm_sec)
    t += (second == 0 && local.tm_sec == 60 ? 1 : 0) - second + second_requested;
  return t;
}

uint32_t current_date_time() {
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    char* end = nullptr;
    errno = 0;
    const long long seconds = std::strtoll(epoch, &end, 10);
    if (*epoch && end && *end == '\0' && errno == 0) return pack_date_time(seconds);
  }
  return pack_date_time(static_cast<int64_t>(now().tv_sec));
}

uint32_t clock_hundredths() {
  const struct timespec ts = now();
  struct tm local;
  localtime_r(&ts.tv_sec, &local);
  const uint32_t seconds = static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  return seconds * 100 + static_cast<uint32_t>(ts.tv_nsec / 10000000);
}

uint32_t bios_ticks() {
  // The BIOS counts 1573040 ticks a day.
  return static_cast<uint32_t>(static_cast<uint64_t>(clock_hundredths()) * 1573040u / 8640000u);
}

}  // namespace ekv::dos
