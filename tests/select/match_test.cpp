/*
 * Checks the string rules that file selection rests on: wildcard matching, path splitting,
 * uppercasing, the form in which names are compared, suffix lists and the separator helpers. The
 * functions work on plain strings, so the tests need no files and do not depend on one another.
 * Larger tests walk a table of inputs and expected results, with a trace that names the row when a
 * check fails.
 */
#include <gtest/gtest.h>

#include "base/name_match.h"
#include "select/path_names.h"

namespace ekv::select {
namespace {

struct WildCase {
  const char* name;
  const char* pattern;
  bool match;
};

constexpr WildCase kWild[] = {
    {"README", "*.*", true},       // *.* also matches a name without a dot
    {"READ.ME", "*.*", true},
    {"README", "*.", true},
    {"READ.ME", "*.", false},
    {"README", "*", true},
    {"READ.ME", "*", false},       // '*' stops at the first dot
    {"A.TXT", "*.TXT", true},
    {"A.B.TXT", "*.TXT", false},
    {"A", "??", true},
    {"AB", "??", true},
    {"ABC", "??", false},
    {"AB", "AB?", true},
    {"ABC", "AB?", true},
    {"ABCD", "AB?", false},
    {"ABC", "A?C", true},
    {"AC", "A?C", false},          // the '?' takes the C, the pattern's C finds the end
    {"ABBC", "A?C", false},
    {"AXYZ.TXT", "A*B.TXT", true},  // text between '*' and '.' is ignored
    {"B.TXT", "A*B.TXT", false},
    {"ABC", "ABC.", true},
    {"ABC", "ABC.*", true},
    {"ABC.D", "ABC.*", true},
    {"abc.txt", "ABC.TXT", true},  // case-insensitive on both sides
    {"ABC.TXT", "abc.t?t", true},
    {"A.TX", "A.TXT", false},
    {"A.TXTX", "A.TXT", false},
    {"A.B", "?.?", true},
    {".PROFILE", "*.*", true},
    {".PROFILE", "*.PROFILE", true},
    {"", "*", true},
    {"", "", true},
    {"A", "", false},
};

TEST(MatchWildname, Table) {
  for (const auto& c : kWild) {
    SCOPED_TRACE(std::string(c.name) + " vs " + c.pattern);
    EXPECT_EQ(match_wildname(c.name, c.pattern), c.match);
  }
}

// The returned length counts the separator itself: "SUB\A.TXT" gives 4, with "SUB\" as the
// directory and "A.TXT" as the bare name.
TEST(SplitPath, DirectoryEndsAtLastBackslashOrColon) {
  struct Case {
    const char* path;
    std::size_t dir_len;
    const char* bare;
  } cases[] = {
      {"A.TXT", 0, "A.TXT"},
      {"SUB\\A.TXT", 4, "A.TXT"},
      {"C:A.TXT", 2, "A.TXT"},
      {"C:\\X\\Y\\", 7, ""},
      {"X\\C:A", 4, "A"},  // a ':' after the last '\' wins
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string dir, bare;
    EXPECT_EQ(split_path(c.path, &dir, &bare), c.dir_len);
    EXPECT_EQ(dir, std::string(c.path).substr(0, c.dir_len));
    EXPECT_EQ(bare, c.bare);
  }
}

TEST(UppercaseName, OnlyAsciiLettersChange) {
  EXPECT_EQ(uppercase_name("abc\\x.y_z1"), "ABC\\X.Y_Z1");
  // Bytes above 0x7F must pass unchanged; only the final z becomes Z. The second hex escape ends
  // there because z is no hex digit.
  EXPECT_EQ(uppercase_name("\xe4\x81z"), "\xe4\x81Z");
}

// Mode 0 drops the drive and one leading '\', mode 2 drops only the drive, mode 1 drops nothing.
// With raw set, even the case stays as given.
TEST(NormalizeMatchName, Table) {
  struct Case {
    const char* path;
    int full_path;
    bool raw;
    const char* result;
  } cases[] = {
      {"c:\\doc\\a.txt", 0, false, "DOC\\A.TXT"},
      {"doc\\a.txt", 0, false, "DOC\\A.TXT"},
      {"C:\\DOC\\A.TXT", 2, false, "\\DOC\\A.TXT"},  // -jf1 keeps the leading '\'
      {"DOC\\A.TXT", 2, false, "DOC\\A.TXT"},
      {"c:\\doc\\a.txt", 1, false, "C:\\DOC\\A.TXT"},  // -jf: the path as it is
      {"..\\A.TXT", 0, false, "A.TXT"},
      {".\\A.TXT", 0, false, "A.TXT"},
      {"..\\..\\A.TXT", 0, false, "..\\A.TXT"},  // only one leading ..\ goes
      {"C:..\\\\A", 0, false, "A"},             // drive, then ..\, then one '\'
      {"\\\\A", 0, false, "\\A"},
      {"c:\\doc\\a.txt", 0, true, "c:\\doc\\a.txt"},  // -hd y: compared as they are
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(normalize_match_name(c.path, c.full_path, c.raw), c.result);
  }
}

// The list is cut at its dots and each piece is compared with the whole suffix, so "BTAR" does not
// match the piece "TAR", and a name without a dot matches nothing.
TEST(HasListedSuffix, Table) {
  struct Case {
    const char* name;
    const char* list;
    bool match;
  } cases[] = {
      {"A.TAR", ".TAR.LZH", true},
      {"A.LZH", "TAR.LZH", true},
      {"A.BTAR", ".TAR.LZH", false},
      {"a.tar", ".TAR", true},
      {"A.TAR", ".tar", true},
      {"TAR", ".TAR", false},
      {"A.EKV", ".EKV.ZIP.PAK.ARC.LZH", true},
      {"A.TXT", ".EKV.ZIP.PAK.ARC.LZH", false},
      {"A.C", "..C", true},  // leading dots are skipped
      {"A.ABCDEFGHI", ".ABCDEFGHIJ", true},  // pieces keep 9 characters
      {"A.TXT", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + c.list);
    EXPECT_EQ(has_listed_suffix(c.name, c.list), c.match);
  }
}

TEST(PathNames, Separators) {
  std::string mixed = "A/B\\C";
  // A name that already mixes both separators is left untouched and reported with false; once
  // converted, it could not be told from "A\B\C".
  EXPECT_FALSE(to_slash_separators(mixed));
  EXPECT_EQ(mixed, "A/B\\C");
  std::string dos = "A\\B\\C";
  EXPECT_TRUE(to_slash_separators(dos));
  EXPECT_EQ(dos, "A/B/C");
  to_backslash_separators(mixed);
  EXPECT_EQ(mixed, "A\\B\\C");
}

// An empty path stays empty because a lone '\' would mean the root, and "A:" stays because "A:\"
// is not the drive's current directory.
TEST(PathNames, AppendDirSeparator) {
  for (auto [in, out] : {std::pair{"", ""}, {"WORK", "WORK\\"}, {"WORK\\", "WORK\\"},
                         {"A:", "A:"}}) {
    std::string path = in;
    append_dir_separator(path);
    EXPECT_EQ(path, out) << in;
  }
}

TEST(PathNames, TrimBlanks) {
  for (auto [in, out] : {std::pair{" \t \t", ""}, {"\t a b \t", "a b"}, {"x", "x"},
                         {"", ""}}) {
    std::string text = in;
    trim_blanks(text);
    EXPECT_EQ(text, out) << '[' << in << ']';
  }
}

}  // namespace
}  // namespace ekv::select
