// The switch grammar: letters, shift tables, + - and digits, value switches.
#include <gtest/gtest.h>

#include "cmdline/options.h"
#include "cmdline_test_support.h"

namespace ekv::cmdline {
namespace {

using testing::fatal_of;
using testing::parse_switches;

// One row checks one field, so a switch text that sets several fields appears in several rows. The
// common return type long long is wide enough for flags, characters and sizes alike.
struct FieldCase {
  const char* switches;
  long long (*field)(const Options&);
  long long expected;
};

// The lambda must stay without captures, because only then does it convert to the plain function
// pointer in FieldCase.
#define FIELD(name) [](const Options& o) -> long long { return o.name; }

// A bare letter toggles, + sets and - clears. A digit d is stored as d + 1, so -b3 gives 4 and 0
// can still mean off. After j or h the following letters are read from that table until a second j
// or h shifts back: in -jmr the r means recover, in -jjr recurse. For -t the last of f and g wins.
// A bare -v360 is a disk size and gives 362000, while K multiplies by 1000, so -v1440K is 1440000
// and not 1457000. Page sizes of 0 or below fall back to 25.
const FieldCase kFieldCases[] = {
    // Toggles, + and -.
    {"-r", FIELD(recurse), 1},
    {"-r -r", FIELD(recurse), 0},
    {"-r+ -r+", FIELD(recurse), 1},
    {"-r -r-", FIELD(recurse), 0},
    {"-ry", FIELD(recurse), 1},
    {"-ry", FIELD(assume_yes), 1},
    {"/r", FIELD(recurse), 1},
    // Digits give 1 + digit, up to each letter's highest digit.
    {"-a1", FIELD(any_attributes), 2},
    {"-b3", FIELD(backup_mode), 4},
    {"-d1", FIELD(delete_files), 2},
    {"-e1", FIELD(exclude_paths), 2},
    {"-i2", FIELD(progress_mode), 3},
    {"-p1", FIELD(path_match), 2},
    {"-s2", FIELD(archive_stamp), 3},
    {"-&1", FIELD(batch_crit_errors), 2},
    {"-*", FIELD(quiet_output), 1},
    {"-*1", FIELD(quiet_output), 2},
    {"-hds -a3", FIELD(any_attributes), 4},  // debug s lifts the digit check
    // The j and h tables.
    {"-jm", FIELD(max_compression), 1},
    {"-jm1", FIELD(max_compression), 2},
    {"-jmr", FIELD(recover), 1},
    {"-jmr", FIELD(recurse), 0},
    {"-jb3", FIELD(backup_type_op), 4},
    {"-jt2", FIELD(test_temp), 3},
    {"-jv1", FIELD(verbose), 2},
    {"-jg1", FIELD(select_backups), 2},
    {"-jjr", FIELD(recurse), 1},  // jj shifts back to the main table
    {"-hhr", FIELD(recurse), 1},
    {"-hw1", FIELD(search_display), 2},
    {"-he1", FIELD(envelope_mode), 2},
    {"-hs", FIELD(no_sharing), 1},
    {"-hahr", FIELD(ignore_readonly), 1},
    {"-hahr", FIELD(recurse), 1},  // the h table's H shifts back too
    {"-ju", FIELD(unix_paths), 1},
    // Value switches.
    {"-m12", FIELD(pack_method), 1},
    {"-m12", FIELD(method_given), 1},
    {"-m4", FIELD(pack_method), 4},
    {"-m", FIELD(method_given), 1},
    {"-m", FIELD(pack_method), 1},
    {"-m+", FIELD(method_given), 1},
    {"-t1gf", FIELD(type_given), 4},
    {"-t1gf", FIELD(given_file_type), 1},
    {"-t1fg", FIELD(type_given), 3},
    {"-t1fg", FIELD(given_file_type), 1},
    {"-t0", FIELD(type_given), 1},
    {"-t1.c.h", FIELD(type_ext_value), 1},
    {"-t1.c.h", FIELD(given_file_type), 0},
    {"-t", FIELD(type_given), 1},
    {"-jh2048", FIELD(huffman_size), 2048},
    {"-jh65535", FIELD(huffman_size), 65535},
    {"-jh65535", FIELD(huffman_size_on), 1},
    {"-jx10K", FIELD(start_pos), 10000},
    {"-jx123", FIELD(start_pos), 123},
    {"-jd5k", FIELD(disk_space_min), 5000},
    {"-jc", FIELD(count_limit_on), 1},
    {"-jc", FIELD(count_limit), 0},
    {"-jc7", FIELD(count_limit), 7},
    {"-jp", FIELD(pause_screens), 1},
    {"-jp40", FIELD(page_size), 40},
    {"-jp0", FIELD(page_size), 25},
    {"-jp-5", FIELD(page_size), 25},
    {"-jp-5", FIELD(pause_screens), 1},
    {"-$A", FIELD(label_drive), 'A'},
    {"-$a:", FIELD(label_drive), 'A'},
    {"-$", FIELD(volume_label), 1},
    {"-$", FIELD(label_drive), 0},
    {"-!", FIELD(list_files_on), 0},
    {"-! -!x", FIELD(list_files_on), 1},
    {"-!x", FIELD(list_char), 'X'},
    {"-gpw", FIELD(garble_on), 1},
    {"-lout", FIELD(write_list), 1},
    {"-l", FIELD(write_list), 1},
    {"-ob", FIELD(date_before_on), 1},
    {"-ob -ob-", FIELD(date_before_on), 0},
    {"-o", FIELD(date_after_mode), 1},
    {"-o901225", FIELD(date_after_mode), 1},
    {"-od5", FIELD(date_after_mode), 2},
    {"-o901225 -od-", FIELD(date_after_mode), 0},
    {"-o-", FIELD(date_after_mode), 0},
    {"-hx.EKV", FIELD(default_ext_on), 1},
    {"-hd+", FIELD(debug_on), 1},
    // Volumes.
    {"-v", FIELD(volumes), 1},
    {"-v", FIELD(volume_size), 0},
    {"-vvwa", FIELD(volume_beep), 1},
    {"-vvwa", FIELD(whole_files), 1},
    {"-vvwa", FIELD(volumes), 2},
    {"-vvwa", FIELD(volume_size), 10000},
    {"-v360", FIELD(volume_size), 362000},
    {"-v720", FIELD(volume_size), 730000},
    {"-v1200", FIELD(volume_size), 1213000},
    {"-v1440", FIELD(volume_size), 1457000},
    {"-v1440K", FIELD(volume_size), 1440000},
    {"-v50K", FIELD(volume_size), 50000},
    {"-vr50K", FIELD(volume_reserve), 50000},
    {"-vr360", FIELD(volume_reserve), 362000},
    {"-v20000r100", FIELD(volume_size), 20000},
    {"-vsCOPY", FIELD(volume_command_mode), 1},
    {"-vz", FIELD(volume_command_mode), 2},
    // Query letters.
    {"-jyrv", FIELD(query_letters_on), 1},
    {"-jyrv", FIELD(flush_before_query), 1},
    {"-jyrv", FIELD(no_volume_query), 1},
    {"-jyoo", FIELD(no_overwrite_query), 0},
    {"-jyo+o+", FIELD(no_overwrite_query), 1},
    {"-jyACDKNOSY", FIELD(single_key_answers), 1},
    {"-jyACDKNOSY", FIELD(no_append_query), 1},
    {"-jyACDKNOSY", FIELD(no_space_query), 1},
};

TEST(ParseSwitch, FieldTable) {
  // The switches of a row are parsed from left to right into one set of options, which is what the
  // toggle rows such as "-r -r" rely on.
  for (const auto& c : kFieldCases) {
    SCOPED_TRACE(c.switches);
    EXPECT_EQ(c.field(parse_switches(c.switches)), c.expected);
  }
}

TEST(ParseSwitch, TextValues) {
  // Text gets its own table because comparing through std::string compares the characters and not
  // the pointers.
  struct TextCase {
    const char* switches;
    std::string (*field)(const Options&);
    const char* expected;
  };
#define TEXT(name) [](const Options& o) { return std::string(o.name); }
  // Values keep their case at this stage; the folding of names is a later step of the front end.
  // The exception is -+, whose variable name is already in upper case here. A bare -js fills in a
  // default suffix list, whereas a bare -hz leaves its text empty.
  const TextCase cases[] = {
      {"-gsecret", TEXT(garble_password), "secret"},
      {"-g?", TEXT(garble_password), "?"},
      {"-t1.c.h", TEXT(type_ext_list), ".c.h"},
      {"-o901225", TEXT(date_after_text), "901225"},
      {"-od5", TEXT(date_after_text), "5"},
      {"-ob930101", TEXT(date_before_text), "930101"},
      {"-jq+2,a,b", TEXT(string_param), "+2,a,b"},
      {"-js.gz.bz2", TEXT(store_suffixes), ".gz.bz2"},
      {"-js", TEXT(store_suffixes), ".EKV.ZIP.PAK.ARC.LZH"},
      {"-hdsn", TEXT(debug_letters), "sn"},
      {"-hd+", TEXT(debug_letters), "+"},
      {"-hz", TEXT(hz_text), ""},
      {"-hzabc", TEXT(hz_text), "abc"},
      {"-+myvar", TEXT(env_var_name), "MYVAR"},
      {"-wtmp", TEXT(work_dir), "tmp"},
      {"-jwout.txt", TEXT(output_name), "out.txt"},
      {"-jiindex", TEXT(index_file), "index"},
      {"-jnname", TEXT(restart_name), "name"},
      {"-zcomment", TEXT(archive_comment_file), "comment"},
      {"-jzcomment", TEXT(file_comment_file), "comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.switches);
    EXPECT_EQ(c.field(parse_switches(c.switches)), c.expected);
  }
  // One argument may hold blanks: the value runs to its end.
  Options o;
  SwitchState state;
  // The call goes straight to parse_switch because a helper that splits a line into words would
  // cut this value at its first blank.
  parse_switch(state, o, "-vsCOPY X A:", testing::FakeDisk{}.probe());
  EXPECT_EQ(o.volume_command, "COPY X A:");
  parse_switch(state, o, "-hcecho hi", testing::FakeDisk{}.probe());
  EXPECT_EQ(o.start_command, "echo hi");
  EXPECT_EQ(o.start_command_on, 1);
}

TEST(ParseSwitch, Refusals) {
  // Many entries sit just past a limit: -b4 where 3 is the highest digit, -jh2047 and -jh65536 on
  // either side of the valid 2048 to 65535. -r4 fails because r takes no digit at all. In "-r;"
  // the first letter is valid, yet the argument is still refused for what follows.
  const char* refused[] = {
      "-m5",      "-mx",      "-b4",     "-a2",      "-r4",      "-k1",     "-q1",
      "-i3",      "-jv2",     "-jt3",    "-jh2047",  "-jh65536", "-jhabc",  "-jx-1",
      "-jx99999999999", "-$AB", "-$1",   "-$A:B",    "-hx.",     "-hx",     "-hxEKV",
      "-hx+",     "-hd",      "-t2",     "-tx",      "-jyq",     "-vq",     "-v10x",
      "-%",       "-hj",      "-hb",     "-jc-1",    "-jc40000", "-jyA+B",  "-r;",
  };
  for (const char* arg : refused) {
    SCOPED_TRACE(arg);
    auto fatal = fatal_of([&] { parse_switches(arg); });
    EXPECT_TRUE(fatal.raised);
    // The message holds the whole argument with its switch character, not just the letter that
    // failed.
    EXPECT_EQ(fatal.message, std::string("Invalid switch: ") + arg);
    EXPECT_EQ(fatal.exit_code, 7);
  }
}

TEST(ParseSwitch, DoubledSwitchCharacterEndsSwitches) {
  SwitchState state;
  Options o;
  // This call is more than a check: it fixes '-' as the switch character, which the parser needs
  // to see that the second one doubles it. If it fails, the rest of the test means nothing, hence
  // ASSERT.
  ASSERT_TRUE(is_switch(state, "--"));
  parse_switch(state, o, "--", testing::FakeDisk{}.probe());
  EXPECT_TRUE(state.switches_off);
  // The character itself has not changed; the switches_off flag alone makes this an ordinary word.
  EXPECT_FALSE(is_switch(state, "-y"));
}

TEST(IsSwitch, FirstSwitchFixesTheCharacter) {
  // is_switch changes the state it is given: the first switch it accepts fixes the character, and
  // the other character then starts a plain word. The order of calls therefore matters, and each
  // half of the test needs its own state.
  SwitchState dash;
  EXPECT_TRUE(is_switch(dash, "-r"));
  EXPECT_FALSE(is_switch(dash, "/r"));
  SwitchState slash;
  EXPECT_TRUE(is_switch(slash, "/r"));
  EXPECT_FALSE(is_switch(slash, "-x"));
  // An empty argument has no first character to compare and must simply count as a word.
  EXPECT_FALSE(is_switch(slash, ""));
  EXPECT_EQ(slash.switch_char, '/');
}

TEST(DebugLetters, LettersAndTheirNumbers) {
  // The text after -hd is a run of letters, each with an optional number behind it. Here t has
  // none, b has 4096 and p has 8192.
  Options o = parse_switches("-hdtb4096p8192");
  EXPECT_TRUE(has_debug_letter(o, 't'));
  EXPECT_FALSE(has_debug_letter(o, 'T'));
  std::int32_t n = 0;
  EXPECT_TRUE(debug_letter_number(o, 'b', n));
  EXPECT_EQ(n, 4096);
  EXPECT_TRUE(debug_letter_number(o, 'p', n));
  EXPECT_EQ(n, 8192);
  // The letter t is present but followed directly by b, and c is not there at all. Both return
  // false, so a caller has to look at the result before using n, which still serves from the calls
  // above.
  EXPECT_FALSE(debug_letter_number(o, 't', n));
  EXPECT_FALSE(debug_letter_number(o, 'c', n));
}

// The match is exact: any other number, such as 1000 or 0, comes back unchanged, so the function
// can be applied to each plain size without a check beforehand.
TEST(VolumeSizeAlias, OnlyTheFourDiskSizes) {
  EXPECT_EQ(volume_size_alias(360), 362000);
  EXPECT_EQ(volume_size_alias(720), 730000);
  EXPECT_EQ(volume_size_alias(1200), 1213000);
  EXPECT_EQ(volume_size_alias(1440), 1457000);
  EXPECT_EQ(volume_size_alias(1000), 1000);
  EXPECT_EQ(volume_size_alias(0), 0);
}

}  // namespace
}  // namespace ekv::cmdline
