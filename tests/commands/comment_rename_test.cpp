// Comments and renaming on the current header: the comment file rules, the
// interactive entry and the rename dialogue, checked on the header bytes
// that the copy of the member writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "commands/member_edit.h"
#include "format/header.h"
#include "tests/commands/edit_context.h"
#include "tests/support/archive_fixture.h"

namespace ekv::driver {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each instance, removed with its contents at the end of the scope. The
// process id keeps test programs running side by side apart, and the counter does the same for
// instances within one process.
class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("ekv-edits-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  // Binary mode keeps line ends as given on every platform, which the comment file cases rely on.
  // The stream is a temporary, closed at the end of its statement, so the file is complete when
  // its path is returned.
  std::string write(const std::string& name, const std::string& bytes) const {
    const fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

test::MemberSpec member(const std::string& name, const std::string& comment) {
  test::MemberSpec m;
  m.name = name;
  m.comment = comment;
  return m;
}

// The header as a reader of the written archive sees it.
format::Header reread(const format::Header& h) {
  format::Header back;
  // Parsing starts from header_buf, not from the fields of h, so an edit that changed a field
  // without rebuilding the buffer would fail the checks. header_size bounds the read and must
  // match the rebuilt content.
  format::parse_header_body(std::span<const uint8_t>(h.header_buf.data(), h.header_size), back);
  return back;
}

TEST(CommentFile, Table) {
  // Each line is 29 equal letters and a line feed. 68 lines take 2040 characters, and 2040 + 4
  // stays below 2048; a 69th would make 2070.
  const std::string lines30 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += std::string(29, static_cast<char>('a' + i % 26)) + "\n";
    return s;
  }();
  struct Case {
    const char* what;
    std::string bytes;
    std::string comment;
  };
  const Case cases[] = {
      {"whole lines are kept", "one\ntwo\n", "one\ntwo\n"},
      {"CR LF lines are read as text", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"a last line without its line end keeps every character", "one\ntwo", "one\ntwo\n"},
      {"Ctrl-Z ends the text", "one\n\x1Atwo\n", "one\n"},
      // 3000 characters in lines of 30: the lines that fit below 2048 with
      // 4 to spare, 68 of them.
      {"a long file is cut at the last whole line that fits", lines30, lines30.substr(0, 68 * 30)},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::EditContext t;
    // The same name is written again for each case; opening the stream truncates the file, so
    // nothing of the case before remains.
    EXPECT_EQ(read_comment_file(t.ctx, dir.write("COMMENT.TXT", c.bytes)), c.comment);
  }
}

TEST(CommentFile, LongestCommentStopsFourShortOfTheBuffer) {
  // 2043 characters fit (2043 + 4 < 2048 is false only from 2044 on).
  TempDir dir;
  test::EditContext t;
  const std::string first(2000, 'x');
  const std::string fits = first + "\n" + std::string(41, 'y') + "\n";     // 2043
  const std::string too_long = first + "\n" + std::string(42, 'y') + "\n";  // 2044
  EXPECT_EQ(read_comment_file(t.ctx, dir.write("A.TXT", fits)), fits);
  // The line that does not fit is dropped whole, not cut: 2044 + 4 reaches 2048, so just the 2001
  // characters of the first line stay.
  EXPECT_EQ(read_comment_file(t.ctx, dir.write("B.TXT", too_long)), first + "\n");
}

TEST(CommentFile, NulIsEmptyAndAMissingFileIsFatal) {
  test::EditContext t;
  EXPECT_EQ(read_comment_file(t.ctx, "NUL"), "");
  EXPECT_EQ(read_comment_file(t.ctx, "nul"), "");
  try {
    read_comment_file(t.ctx, "/no/such/dir/NOTE.TXT");
    // Reached when nothing was thrown; FAIL records the failure and returns from the test.
    FAIL() << "no fatal error";
  } catch (const RunExit& e) {
    // The path appears in the message as it was passed, with no change of case.
    EXPECT_EQ(e.message(), "Can't open /no/such/dir/NOTE.TXT");
    EXPECT_EQ(e.exit_code(), exit_cannot_open);
  }
}

TEST(SetComment, InteractiveEntry) {
  TempDir dir;
  const std::string file = dir.write("NOTE.TXT", "from a file\n");
  struct Case {
    const char* what;
    std::deque<std::string> typed;
    // 1 when the comment was set, even to nothing, and 0 when it was left alone.
    int result;
    std::string comment;
  };
  // An empty string stands for a bare return. It ends an entry, and as the first line it cancels
  // it, while a single space is a line of text. The 90 characters typed are kept as 79 plus the
  // line end, 80 in all.
  const Case cases[] = {
      {"an empty first line leaves the comment", {""}, 0, "old comment\n"},
      {"one blank line removes the comment", {" ", ""}, 1, ""},
      {"lines are kept with their line ends", {"first", "second", ""}, 1, "first\nsecond\n"},
      {"a line is cut at 79 characters", {std::string(90, 'z'), ""}, 1, std::string(79, 'z') + "\n"},
      {"a first line starting with ! names a comment file", {"!" + file}, 1, "from a file\n"},
      {"a later ! line is text", {"a", "!b", ""}, 1, "a\n!b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::EditContext t;
    t.header = test::member_header(member("DIR\\FILE.TXT", "old comment\n"));
    t.input.lines = c.typed;
    EXPECT_EQ(set_comment(t.ctx, "", "DIR\\FILE.TXT"), c.result);
    // Each queued line must be used. A leftover would mean that the entry stopped early, for
    // instance at a text line beginning with !.
    EXPECT_TRUE(t.input.lines.empty());
    const format::Header back = reread(t.header);
    EXPECT_EQ(back.comment, c.comment);
    // The name shares the rebuilt buffer with the comment, so a new comment must leave the name
    // and the path flag as they were.
    EXPECT_EQ(back.file_name, "DIR\\FILE.TXT");
    EXPECT_EQ(back.header_flags & format::flag_slash_path, format::flag_slash_path);
  }
}

TEST(SetComment, PromptsAndTheTwentyFifthLine) {
  test::EditContext t;
  t.header = test::member_header(member("FILE.TXT", "old\n"));
  // 26 lines are queued without an empty one, so the entry can end only through its limit of 25.
  for (int i = 1; i <= 26; ++i) t.input.lines.push_back("line " + std::to_string(i));
  EXPECT_EQ(set_comment(t.ctx, "", "FILE.TXT"), 1);
  // The 26th line is never asked for.
  ASSERT_EQ(t.input.lines.size(), 1u);
  std::string expected = "Current comment for FILE.TXT:\nold\n"
                         "Enter up to 25 comment lines for FILE.TXT (C/R ends):\n";
  std::string comment;
  for (int i = 1; i <= 25; ++i) {
    char prompt[8];
    // Two digits, a > and a blank make four characters and a NUL, which fits the 8 bytes.
    std::snprintf(prompt, sizeof prompt, "%02d> ", i);
    expected += prompt;
    comment += "line " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(t.printed(), expected);
  EXPECT_EQ(reread(t.header).comment, comment);
}

// The three calls work on one header, each finding what the one before left. That is why the old
// text is printed once and the later calls show an empty comment. Setting NUL where there is
// already no comment still returns 1.
TEST(SetComment, FromAFileWithoutAsking) {
  TempDir dir;
  test::EditContext t;
  t.header = test::member_header(member("FILE.TXT", "old\n"));
  EXPECT_EQ(set_comment(t.ctx, dir.write("C.TXT", " \n"), "FILE.TXT"), 1)
      << "a file holding one blank line removes the comment";
  EXPECT_EQ(reread(t.header).comment, "");
  EXPECT_EQ(set_comment(t.ctx, "NUL", "FILE.TXT"), 1);
  EXPECT_EQ(set_comment(t.ctx, dir.write("D.TXT", "new\n"), "FILE.TXT"), 1);
  EXPECT_EQ(reread(t.header).comment, "new\n");
  EXPECT_EQ(t.printed(), "Current comment for FILE.TXT:\nold\n"
                         "Current comment for FILE.TXT:\n"
                         "Current comment for FILE.TXT:\n");
}

TEST(RenameMember, Table) {
  struct Case {
    const char* what;
    std::string typed;
    int result;
    std::string file_name;
    uint16_t name_pos;
    bool slash_flag;
  };
  // The typed name replaces path and name together, so x.txt loses the OLD folder. It is stored in
  // upper case, and the path flag stays set even when no separator is left.
  const Case cases[] = {
      {"a path is stored with '/' separators", "sub\\new.txt", 1, "SUB\\NEW.TXT", 4, true},
      {"blanks around the name are trimmed", "  x.txt  ", 1, "X.TXT", 0, true},
      {"an empty answer keeps the name", "", 0, "OLD\\NAME.TXT", 4, true},
      {"a blank answer keeps the name", "   ", 0, "OLD\\NAME.TXT", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::EditContext t;
    t.header = test::member_header(member("OLD\\NAME.TXT", "kept comment\n"));
    t.input.lines = {c.typed};
    EXPECT_EQ(rename_member(t.ctx), c.result);
    EXPECT_EQ(t.printed(), "Current filename: OLD\\NAME.TXT\nEnter new filename (C/R skips): ");
    const format::Header back = reread(t.header);
    EXPECT_EQ(back.file_name, c.file_name);
    EXPECT_EQ(back.name_pos, c.name_pos);
    EXPECT_EQ((back.header_flags & format::flag_slash_path) != 0, c.slash_flag);
    // The new names are shorter than the 12 characters of OLD\NAME.TXT, so the header shrinks; the
    // comment must still come out whole.
    EXPECT_EQ(back.comment, "kept comment\n");
  }
}

// Looks at the raw bytes, since reread gives the name back with backslashes and would hide which
// separator was stored.
TEST(RenameMember, StoredBytesUseSlashes) {
  test::EditContext t;
  t.header = test::member_header(member("A.TXT", ""));
  t.input.lines = {"sub\\new.txt"};
  ASSERT_EQ(rename_member(t.ctx), 1);
  // The name begins right after the fixed part of the header and is compared up to its NUL.
  const char* stored = reinterpret_cast<const char*>(t.header.header_buf.data() +
                                                     t.header.fixed_size);
  EXPECT_STREQ(stored, "SUB/NEW.TXT");
  // SUB/NEW.TXT has 11 characters; 2 more bytes follow, the first being the NUL that ends the
  // name.
  EXPECT_EQ(t.header.header_size, t.header.fixed_size + 11 + 2);
}

}  // namespace
}  // namespace ekv::driver
