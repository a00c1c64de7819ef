// Date texts as packed DOS dates, the -o/-od/-ob limits, and W's -jq text.
#include <gtest/gtest.h>

#include "cmdline/options.h"
#include "cmdline_test_support.h"
#include "dos/dos_clock.h"

namespace ekv::cmdline {
namespace {

using testing::fatal_of;
using testing::parse_switches;

constexpr std::uint32_t packed(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // The year sits in the top bits and the seconds in the lowest, so comparing two packed values as
  // numbers compares the times. 1990-12-25 gives 10 << 25 | 12 << 21 | 25 << 16 = 0x15990000.
  // Seconds are kept in units of two, so 59 is stored as 29 and reads back as 58.
  return static_cast<std::uint32_t>(y - 1980) << 25 | static_cast<std::uint32_t>(mo) << 21 |
         static_cast<std::uint32_t>(d) << 16 | static_cast<std::uint32_t>(h) << 11 |
         static_cast<std::uint32_t>(mi) << 5 | static_cast<std::uint32_t>(s / 2);
}

TEST(ParseDateString, Accepted) {
  struct Case {
    const char* text;
    std::uint32_t expected;
  };
  // Two-digit years from 80 on belong to the 1900s and lower ones to the 2000s, so 79 is 2079. In
  // "9912311" the lone hour digit 1 is padded to 10.
  const Case cases[] = {
      {"901225", packed(1990, 12, 25)},
      {"000101", packed(2000, 1, 1)},
      {"791231235959", packed(2079, 12, 31, 23, 59, 58)},
      {"800101", packed(1980, 1, 1)},
      {"9912311", packed(1999, 12, 31, 10)},  // padded with '0' on the right
      {"9302310930", packed(1993, 2, 31, 9, 30)},  // the day is only checked against 31
      {"93010112345678", packed(1993, 1, 1, 12, 34, 56)},  // 12 characters count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_date_string(c.text), c.expected);
  }
}

TEST(ParseDateString, Refused) {
  // Padding can also spoil a text: "9012256" becomes hour 60. Fewer than six characters are not
  // padded into a date.
  for (const char* text : {"93", "", "901300", "901232", "901200", "901225240000",
                           "9012256", "901225006000", "901225000060", "90-1-1", "9O1225"}) {
    SCOPED_TRACE(text);
    auto fatal = fatal_of([&] { parse_date_string(text); });
    // The message repeats the text as given, not the padded form.
    EXPECT_EQ(fatal.message, std::string("Invalid date string: ") + text);
    EXPECT_EQ(fatal.exit_code, 7);
  }
}

TEST(SetDateLimits, AfterBeforeAndDaysAgo) {
  // The clock has a time of day and the expected date has none, so the limits must start at
  // midnight.
  const std::time_t now = dos::unpack_date_time(packed(2026, 12, 22, 14, 30, 10));
  const std::uint32_t today = packed(2026, 12, 22);
  struct Case {
    const char* switches;
    std::uint32_t after;
    std::uint32_t before;
  };
  // The two limits are independent, and -od- also clears a date set with -o. Counting back 30 days
  // from 22 December gives 22 November.
  const Case cases[] = {
      {"-r", 0, 0},
      {"-o", today, 0},
      {"-o901225", packed(1990, 12, 25), 0},
      {"-ob", 0, today},
      {"-ob930101", 0, packed(1993, 1, 1)},
      {"-o901225 -ob930101", packed(1990, 12, 25), packed(1993, 1, 1)},
      {"-od", today, 0},
      {"-od1", packed(2026, 12, 21), 0},
      {"-od30", packed(2026, 11, 22), 0},
      {"-od400", packed(2025, 11, 17), 0},
      {"-od40000", packed(1980, 1, 1), 0},  // before 1980 the limit is 1980
      {"-o901225 -od-", 0, 0},
      {"-ob930101 -ob-", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    Options o = parse_switches(c.switches);
    set_date_limits(o, now);
    EXPECT_EQ(o.date_after, c.after);
    EXPECT_EQ(o.date_before, c.before);
  }
  // Parsing only stores the text, so a bad date comes to light when the limits are set.
  Options bad = parse_switches("-ob93");
  EXPECT_EQ(fatal_of([&] { set_date_limits(bad, now); }).message, "Invalid date string: 93");
}

TEST(SearchParameter, Forms) {
  auto p = parse_search_parameter("+2,ERROR,warning");
  EXPECT_TRUE(p.ignore_case);
  EXPECT_EQ(p.context_lines, 2);
  EXPECT_EQ(p.strings, (std::vector<std::string>{"ERROR", "warning"}));

  // The number follows C notation, so 0x10 is 16 and 010 is 8. Empty pieces between separators are
  // dropped.
  auto q = parse_search_parameter("-0x10;a;;b;");
  EXPECT_FALSE(q.ignore_case);
  EXPECT_EQ(q.context_lines, 16);
  EXPECT_EQ(q.strings, (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(parse_search_parameter("+010 x").context_lines, 8);
  EXPECT_EQ(parse_search_parameter("+ a b").strings, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(parse_search_parameter("+").strings.empty());

  // Of 25 strings the first 20 are kept, 0 to 19, and the rest are dropped without an error.
  std::string many = "+0";
  for (int i = 0; i < 25; ++i) many += "," + std::to_string(i);
  auto limited = parse_search_parameter(many);
  ASSERT_EQ(limited.strings.size(), 20u);
  EXPECT_EQ(limited.strings.back(), "19");

  // A leading + or - is required, and this refusal exits with 2, unlike the 7 of a bad date.
  auto fatal = fatal_of([] { parse_search_parameter("FOO"); });
  EXPECT_EQ(fatal.message, "Invalid parameter string: FOO");
  EXPECT_EQ(fatal.exit_code, 2);
}

}  // namespace
}  // namespace ekv::cmdline
