// The packing decisions that need no disk: the text probe's verdict, the
// re-archiving of text members as binary, and stored member names.
#include <gtest/gtest.h>

#include <vector>

#include "cmdline/options.h"
#include "commands/add_rules.h"

namespace ekv::pack {
namespace {

// Checks the packing decisions as pure calls on in-memory values. Two tables drive the text
// verdict and the stored names: a loop hands each row to the function under test and compares the
// result with the row's last fields. The other tests call the byte counter, the re-archiving rule
// and the type lookup directly. No state passes between tests.
constexpr int plain = 1, graphics = 2, forced = 3, forced_graphics = 4;

// Rows are filled by position, so field order matters. chars_read counts characters after CR LF
// became LF, while file_size is in raw bytes: 1000 bytes of line ends give 500 characters.
struct ProbeCase {
  const char* what;
  size_t chars_read;
  size_t binary_chars;
  int64_t file_size;
  int type_given;
  bool text;
};

// With g the limit fits the whole-number quotient 4096 / 5 = 819: reaching it is refused, 818
// passes. A read that fills all 4096 characters is not an early stop, however large the file.
constexpr ProbeCase kProbe[] = {
    {"an empty file is binary (fewer than 5 characters)", 0, 0, 0, plain, false},
    {"four characters are too few", 4, 0, 4, plain, false},
    {"five plain characters are text", 5, 0, 5, plain, true},
    {"one 0xE9 in 4096 characters makes -t1 binary", 4096, 1, 9000, plain, false},
    {"with g it stays text", 4096, 1, 9000, graphics, true},
    {"with g a fifth of binary characters is too many", 4096, 819, 9000, graphics, false},
    {"just under a fifth is still text with g", 4096, 818, 9000, graphics, true},
    {"4096 line feeds from 20000 bytes of CR LF pass", 4096, 0, 20000, plain, true},
    {"1000 bytes of CR LF read as 500 characters stop early", 500, 0, 1000, plain, false},
    {"an early stop under 128 bytes does not count", 50, 0, 120, plain, true},
    {"forcing ignores an early stop", 500, 0, 1000, forced, true},
    {"forcing without g still refuses binary characters", 100, 1, 100, forced, false},
    {"forcing with g takes anything", 10, 10, 10, forced_graphics, true},
    {"sizes of 512 MiB and more do not wrap", 4096, 0, int64_t{1} << 31, plain, true},
};

TEST(TextProbe, Verdicts) {
  for (const auto& c : kProbe) {
    // All rows share one assertion, so this text is what identifies the failing one.
    SCOPED_TRACE(c.what);
    TextProbe p{c.chars_read, c.binary_chars};
    EXPECT_EQ(probe_says_text(p, c.file_size, c.type_given), c.text);
  }
}

TEST(TextProbe, CountsLowControlAndHighBytesAsBinary) {
  // 6 and 7, then 127 and 128, sit on either side of the limits; 26 and 127 count as plain.
  const std::vector<uint8_t> chars = {0, 6, 7, 9, 10, 13, 26, 'a', 127, 128, 0xE9, 0xFF};
  TextProbe p;
  count_probe_chars(p, chars.data(), chars.size());
  EXPECT_EQ(p.chars_read, chars.size());
  EXPECT_EQ(p.binary_chars, 5u);  // 0, 6, 128, 0xE9, 0xFF
}

TEST(TextProbe, RearchivesWhenTextModeLosesAFifth) {
  EXPECT_TRUE(rearchive_as_binary(10000, 20000, plain));   // CR LF pairs
  // 16000 * 5 equals 20000 * 4, so the loss is exactly a fifth and the text member stays; one byte
  // less tips it.
  EXPECT_FALSE(rearchive_as_binary(16000, 20000, plain));  // exactly four fifths
  EXPECT_TRUE(rearchive_as_binary(15999, 20000, graphics));
  EXPECT_FALSE(rearchive_as_binary(10000, 20000, forced));
  EXPECT_FALSE(rearchive_as_binary(10000, 20000, forced_graphics));
  EXPECT_FALSE(rearchive_as_binary(50, 127, plain));  // too small to judge
  // 3221225472 exceeds a signed 32-bit integer, so the size must be compared in 64 bits.
  EXPECT_TRUE(rearchive_as_binary(0, uint64_t{3} << 30, plain));
}

TEST(GivenType, PlainTypeOrExtensionList) {
  cmdline::Options o;
  EXPECT_EQ(given_type_for(o, "A.C"), 0);
  o.type_given = 1;
  o.given_file_type = 1;
  EXPECT_EQ(given_type_for(o, "A.C"), 1);
  // type_given is still 1 from above, yet the extension now decides. Extensions match whole: .CPP
  // begins with .C but gets 0.
  o.given_file_type = 0;
  o.type_ext_list = ".C.H";
  o.type_ext_value = 1;
  EXPECT_EQ(given_type_for(o, "SRC\\A.C"), 1);
  EXPECT_EQ(given_type_for(o, "SRC\\A.CPP"), 0);
}

// name_pos is the offset of the bare name within stored: 9 for SUB\DEEP\B.TXT, 0 without
// directories.
struct NameCase {
  const char* what;
  const char* path;
  int exclude_paths;
  int full_path;
  const char* base_dir;
  const char* stored;
  uint16_t name_pos;
};

constexpr NameCase kNames[] = {
    {"a bare name", "A.TXT", 0, 0, "", "A.TXT", 0},
    {"a path keeps its directories", "SUB\\DEEP\\B.TXT", 0, 0, "", "SUB\\DEEP\\B.TXT", 9},
    {"drive and root are dropped", "C:\\DOC\\A.TXT", 0, 0, "", "DOC\\A.TXT", 4},
    {"one leading ..\\ is dropped", "..\\..\\X\\A.TXT", 0, 0, "", "..\\X\\A.TXT", 5},
    {"-jf keeps the path as given", "C:\\DOC\\A.TXT", 0, 1, "", "C:\\DOC\\A.TXT", 7},
    {"-jf1 drops only the drive", "C:\\DOC\\A.TXT", 0, 2, "", "\\DOC\\A.TXT", 5},
    {"-e stores the bare name", "SUB\\DEEP\\B.TXT", 1, 0, "", "B.TXT", 0},
    {"-e1 leaves the base directory out", "C:\\WORK\\SUB\\B.TXT", 2, 0, "C:\\WORK\\", "SUB\\B.TXT", 4},
    {"without -e1 the base directory stays", "C:\\WORK\\SUB\\B.TXT", 0, 0, "C:\\WORK\\", "WORK\\SUB\\B.TXT", 9},
    {"names are upper-cased", "sub\\a.txt", 0, 0, "", "SUB\\A.TXT", 4},
};

TEST(StoredName, FollowsPathSwitches) {
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.what);
    const StoredName s = stored_member_name(c.path, c.exclude_paths, c.full_path, false, c.base_dir);
    EXPECT_EQ(s.name, c.stored);
    EXPECT_EQ(s.name_pos, c.name_pos);
  }
}

}  // namespace
}  // namespace ekv::pack
