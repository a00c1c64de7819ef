// Attributes over permissions and user.DOSATTRIB; DOS packed dates.
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <vector>

#include "dos/dos_attributes.h"
#include "dos/dos_clock.h"
#include "dos/dos_file.h"
#include "dos/dos_settings.h"
#include "tests/dos/dos_test_support.h"

namespace ekv::dos {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::ScratchDir;
using testing::write_bytes;

bool takes_xattrs(const std::string& host_path) {
  return setxattr(host_path.c_str(), "user.ekvprobe", "1", 1, 0) == 0 &&
         removexattr(host_path.c_str(), "user.ekvprobe") == 0;
}

TEST(Attributes, ComeFromTypeNameAndPermissions) {
  ScratchDir dir;
  write_bytes(dir.host("plain.txt"), "x");
  write_bytes(dir.host(".profile"), "x");
  fs::create_directory(dir.path() / "sub");
  EXPECT_EQ(get_attributes(dir.dos("PLAIN.TXT")), attr_archive) << "no DOSATTRIB: archive set";
  EXPECT_EQ(get_attributes(dir.dos(".PROFILE")), attr_hidden | attr_archive);
  EXPECT_EQ(get_attributes(dir.dos("SUB")), attr_directory);
  EXPECT_EQ(get_attributes(dir.dos("MISSING")), -1);

  fs::permissions(dir.path() / "plain.txt", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_EQ(get_attributes(dir.dos("PLAIN.TXT")), attr_read_only | attr_archive);
  ASSERT_EQ(set_attributes(dir.dos("PLAIN.TXT"), attr_archive), 0);
  EXPECT_TRUE((fs::status(dir.path() / "plain.txt").permissions() & fs::perms::owner_write) !=
              fs::perms::none);

  // Read-only on a directory leaves its permissions alone.
  ASSERT_EQ(set_attributes(dir.dos("SUB"), attr_read_only), 0);
  EXPECT_TRUE((fs::status(dir.path() / "sub").permissions() & fs::perms::owner_write) !=
              fs::perms::none);

  FileInfo info;
  write_bytes(dir.host("sized"), std::string(1000, 's'));
  ASSERT_EQ(get_file_info(dir.dos("SIZED"), info), 0);
  EXPECT_EQ(info.size, 1000);
  EXPECT_TRUE(info.archive);
  EXPECT_FALSE(info.is_directory);
  EXPECT_EQ(file_size_of(dir.dos("SIZED")), 1000);
  EXPECT_EQ(file_size_of(dir.dos("MISSING")), 0);
  EXPECT_EQ(get_file_info(dir.dos("MISSING"), info), -1);
  // The information is that of the file a link leads to, by any spelling;
  // a link that leads nowhere gives none.
  fs::create_symlink(dir.path() / "sized", dir.path() / "link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  for (const char* name : {"link", "LINK"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(get_file_info(dir.dos(name), info), 0);
    EXPECT_EQ(info.size, 1000);
  }
  EXPECT_EQ(get_file_info(dir.dos("dangling"), info), -1);
  EXPECT_FALSE(too_large_to_store(2147483647));
  EXPECT_TRUE(too_large_to_store(2147483648LL));
}

TEST(Attributes, RoundTripThroughTheExtendedAttribute) {
  ScratchDir dir;
  write_bytes(dir.host("f"), "x");
  if (!takes_xattrs(dir.host("f"))) GTEST_SKIP() << "file system without extended attributes";
  struct Case {
    uint8_t set;
    int expect;
  };
  const Case cases[] = {
      {attr_hidden | attr_archive, attr_hidden | attr_archive},
      {attr_system, attr_system},
      {0, 0},
      {attr_read_only | attr_hidden, attr_read_only | attr_hidden},
      {0xFF, attr_settable},  // only 0x27 is kept
      {attr_archive, attr_archive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.set));
    ASSERT_EQ(set_attributes(dir.dos("F"), c.set), 0);
    EXPECT_EQ(get_attributes(dir.dos("F")), c.expect);
  }
  // Archive alone needs no extended attribute: none is left behind.
  EXPECT_LT(getxattr(dir.host("f").c_str(), "user.DOSATTRIB", nullptr, 0), 0);

  ASSERT_EQ(set_attributes(dir.dos("F"), attr_hidden | attr_archive), 0);
  ASSERT_EQ(clear_archive_bit(dir.dos("F")), 0);
  EXPECT_EQ(get_attributes(dir.dos("F")), attr_hidden);
  // Writing the file sets the archive bit again, as DOS does.
  Settings settings;
  auto file = open_file(settings, dir.dos("F"), "ab");
  file->close();
  EXPECT_EQ(get_attributes(dir.dos("F")), attr_hidden | attr_archive);
  // Through an open stream, as for a file just written.
  file = open_file(settings, dir.dos("F"), "wb");
  EXPECT_TRUE(file->set_attributes(attr_system | attr_read_only));
  file->close();
  EXPECT_EQ(get_attributes(dir.dos("F")), attr_system | attr_read_only);
}

TEST(Attributes, WithoutExtendedAttributesOnlyTheDefaultsHold) {
  // Needs a directory on a file system that refuses user extended
  // attributes (for example vfat): EKV_TEST_NO_XATTR_DIR names one.
  const char* where = std::getenv("EKV_TEST_NO_XATTR_DIR");
  if (!where) GTEST_SKIP() << "set EKV_TEST_NO_XATTR_DIR to run";
  const std::string host = std::string(where) + "/ekv-attr-probe";
  write_bytes(host, "x");
  EXPECT_EQ(get_attributes(host), attr_archive);
  EXPECT_EQ(clear_archive_bit(host), -1);
  EXPECT_EQ(set_attributes(host, attr_hidden), -1);
  EXPECT_EQ(set_attributes(host, attr_archive | attr_read_only), 0);
  EXPECT_EQ(get_attributes(host), attr_archive | attr_read_only);
  set_attributes(host, attr_archive);
  std::remove(host.c_str());
}

int64_t utc(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

uint32_t packed(int year, int month, int day, int hour, int minute, int second) {
  return (static_cast<uint32_t>(year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) |
         (minute << 5) | (second / 2);
}

class UtcClock : public ::testing::Test {
 protected:
  UtcClock() : tz_("TZ", "UTC") { tzset(); }
  ~UtcClock() override { tzset(); }
  ScopedEnv tz_;
};

TEST_F(UtcClock, PacksDatesWithTheDosLimits) {
  struct Case {
    const char* what;
    int64_t host;
    uint32_t dos;
  };
  const Case cases[] = {
      {"an ordinary date", utc(1990, 12, 25, 13, 45, 30), packed(1990, 12, 25, 13, 45, 30)},
      {"odd seconds round down", utc(2024, 2, 29, 23, 59, 59), packed(2024, 2, 29, 23, 59, 58)},
      {"before 1980", utc(1979, 12, 31, 23, 59, 59), packed(1980, 1, 1, 0, 0, 0)},
      {"before 1970", -86400 * 400LL, packed(1980, 1, 1, 0, 0, 0)},
      {"the last date", utc(2107, 12, 31, 23, 59, 59), packed(2107, 12, 31, 23, 59, 58)},
      {"after 2107", utc(2108, 1, 1, 0, 0, 0), packed(2107, 12, 31, 23, 59, 58)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pack_date_time(c.host), c.dos);
  }
  EXPECT_EQ(unpack_date_time(packed(1990, 12, 25, 13, 45, 30)), utc(1990, 12, 25, 13, 45, 30));
}

TEST_F(UtcClock, FileDatesRoundTrip) {
  ScratchDir dir;
  write_bytes(dir.host("f"), "x");
  const uint32_t when = packed(1995, 6, 7, 8, 9, 10);
  ASSERT_EQ(set_file_time(dir.dos("F"), when), 0);
  FileInfo info;
  ASSERT_EQ(get_file_info(dir.dos("F"), info), 0);
  EXPECT_EQ(info.mtime, when);

  // A host time with odd seconds and one before 1980 as DOS sees them.
  fs::last_write_time(dir.path() / "f",
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(
                          std::chrono::seconds(utc(2001, 1, 2, 3, 4, 5)))));
  ASSERT_EQ(get_file_info(dir.dos("F"), info), 0);
  EXPECT_EQ(info.mtime, packed(2001, 1, 2, 3, 4, 4));

  EXPECT_EQ(set_file_time(dir.dos(""), when), -1) << "a directory cannot be opened for it";
  EXPECT_EQ(set_file_time(dir.dos("MISSING"), when), -1);

  Settings settings;
  auto file = open_file(settings, dir.dos("G"), "wb");
  file->puts("data");
  ASSERT_TRUE(file->set_time(when));  // flushes first, so the close keeps it
  file->close();
  ASSERT_EQ(get_file_info(dir.dos("G"), info), 0);
  EXPECT_EQ(info.mtime, when);
}

// The C library's mktime of a packed date, local time, daylight saving
// time left to the zone: what unpack_date_time has always given.
int64_t mktime_of(uint32_t mtime) {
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

// Around every change of a zone's offset from 1980 to 2030 (the hour that
// is skipped and the one that repeats, in shuffled order so that each is
// met after times on either side), and at random packed values (fields out
// of range included), in zones with daylight saving time of an hour, of
// half an hour, below standard time (Dublin), at midnight (Sao Paulo), a
// skipped day (Apia), leap seconds, and a POSIX rule. Both conversions are
// asked the same dates in the same order: mktime's first guess comes from
// its previous call, and so does ours.
TEST(ZoneClock, UnpacksDatesAsMktimeDoesInEveryZone) {
  const char* zones[] = {"Europe/Berlin",      "America/New_York",  "Australia/Lord_Howe",
                         "Europe/Dublin",      "America/Sao_Paulo", "Pacific/Apia",
                         "right/Europe/Paris", "Asia/Kolkata",      "EST5EDT,M3.2.0,M11.1.0"};
  std::mt19937 random(15);
  for (const char* zone : zones) {
    if (std::strchr(zone, ',') == nullptr && !fs::exists(fs::path("/usr/share/zoneinfo") / zone))
      continue;
    SCOPED_TRACE(zone);
    ScopedEnv tz("TZ", zone);
    tzset();
    std::vector<uint32_t> dates;
    const int64_t first_noon = utc(1980, 1, 1, 12, 0, 0);
    long previous_offset = 0;
    for (int day = 0; day < 51 * 366; ++day) {
      const time_t noon = static_cast<time_t>(first_noon + day * int64_t{86400});
      struct tm local;
      ASSERT_NE(localtime_r(&noon, &local), nullptr);
      if (day > 0 && local.tm_gmtoff != previous_offset) {
        std::vector<uint32_t> around;
        for (int back = 1; back >= 0; --back) {
          const time_t on = noon - back * 86400;
          struct tm d;
          localtime_r(&on, &d);
          for (int hour = 0; hour < 32; ++hour)
            for (int minute : {0, 1, 29, 30, 31, 59, 63})
              for (int second : {0, 58, 62})
                around.push_back(
                    packed(d.tm_year + 1900, d.tm_mon + 1, d.tm_mday, hour, minute, second));
        }
        std::shuffle(around.begin(), around.end(), random);
        dates.insert(dates.end(), around.begin(), around.end());
      }
      previous_offset = local.tm_gmtoff;
    }
    for (int i = 0; i < 20000; ++i) dates.push_back(static_cast<uint32_t>(random()));

    // A date with one answer first, so that both guesses start alike.
    const uint32_t start = packed(2000, 1, 15, 12, 0, 0);
    ASSERT_EQ(unpack_date_time(start), mktime_of(start));
    int differences = 0;
    for (uint32_t date : dates) {
      const int64_t ours = unpack_date_time(date);
      const int64_t theirs = mktime_of(date);
      if (ours != theirs && ++differences <= 5)
        ADD_FAILURE() << std::hex << date << std::dec << ": " << ours << " against mktime's "
                      << theirs;
    }
    EXPECT_EQ(differences, 0) << "of " << dates.size();
  }
  tzset();
}

TEST_F(UtcClock, SourceDateEpochPinsTheClock) {
  {
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "661441530");  // 1990-12-17 13:45:30
    EXPECT_EQ(current_date_time(), packed(1990, 12, 17, 13, 45, 30));
  }
  {
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "soon");
    EXPECT_GT(current_date_time(), packed(2020, 1, 1, 0, 0, 0));
  }
  EXPECT_LT(clock_hundredths(), 8640000u);
  EXPECT_LT(bios_ticks(), 1573040u);
}

}  // namespace
}  // namespace ekv::dos
