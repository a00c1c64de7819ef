// Host times and DOS packed dates, and the clocks.
#include "dos/dos_clock.h"

#include <time.h>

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

int64_t unpack_date_time(uint32_t mtime) {
  struct tm local = {};
  local.tm_year = static_cast<int>(mtime >> 25) + 80;
  local.tm_mon = static_cast<int>((mtime >> 21) & 0x0F) - 1;
  local.tm_mday = static_cast<int>((mtime >> 16) & 0x1F);
  local.tm_hour = static_cast<int>((mtime >> 11) & 0x1F);
  local.tm_min = static_cast<int>((mtime >> 5) & 0x3F);
  local.tm_sec = static_cast<int>(mtime & 0x1F) * 2;
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local));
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
