// Commands L and V end to end: the archive loop over one or several
// archives, archives behind a prefix, and the faults that end a listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/archive_fixture.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/expected_text.h"

namespace ekv::e2e {
namespace {

using test::ArchiveBuilder;
using test::ArchiveSpec;
using test::Bytes;
using test::MemberSpec;
using test::pack_dos_time;

using test::kBanner;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The dates come from the ArchiveSpec defaults. The "Archive created" lines expected below depend
// on them, so changing those defaults breaks the comparisons.
ArchiveSpec archive_spec(const std::string& name, const std::string& comment = {}) {
  ArchiveSpec a;
  a.name = name;
  a.comment = comment;
  return a;
}

// The data are put in as they are, without an encoder, which is why the listings show equal sizes,
// ratio 1.000 and method 0. Tests that need other sizes or flags set them on the result before
// adding it to a builder.
MemberSpec member(const std::string& name, const std::string& data, uint32_t mtime) {
  MemberSpec m;
  m.name = name;
  m.data = text(data);
  m.mtime = mtime;
  return m;
}

// README.TXT (3 bytes, 2005) and DOCS\GUIDE.TXT (100 bytes, 1993).
ArchiveBuilder& two_members(ArchiveBuilder& b) {
  // The pair covers two variants of the listing: a plain name and one with a path, and a year on
  // each side of 2000. The caller's builder is returned, so further calls can be chained, but it
  // has to outlive the expression.
  return b.member(member("README.TXT", "hi\n", test::sample_mtime))
      .member(member("DOCS\\GUIDE.TXT", std::string(100, 'x'), pack_dos_time(1993, 7, 10, 1, 2, 4)));
}

// The defaults must stay equal to the name and comment used in first_member_offset, which works
// out a position inside this archive.
Bytes two_member_archive(const std::string& name = "TEST.EKV",
                         const std::string& comment = "An archive comment.\n") {
  ArchiveBuilder b;
  b.archive(archive_spec(name, comment));
  two_members(b).end_marker();
  return b.bytes();
}

constexpr const char* kHeading = test::kListHeading;
// The totals add up the two members, 3 + 100 = 103 bytes. Tests also use this text as the very end
// of the output, so it has to finish with the totals line.
constexpr const char* kTwoMemberLines =
    "README.TXT            3          3 1.000+05-06-07 08:09:10 ED6F7A7A A--W B 0   \n"
    "GUIDE.TXT           100        100 1.000 93-07-10 01:02:04 5E0E5D8F A--W B+0   \n"
    "------------ ---------- ---------- -----\n"
    "    2 files         103        103 1.000 \n";

// Compares the complete output, so an extra blank line or a second totals line fails too. With a
// single archive there are no run totals after its own.
TEST(List, ArchiveWithMembers) {
  Sandbox box;
  box.write("TEST.EKV", two_member_archive());
  auto r = box.run({"l", "test"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kBanner) +
                       "Processing archive: TEST.EKV\n"
                       "Archive created: 2005-06-07 08:09:10, modified: 2005-06-07 08:09:10\n"
                       "An archive comment.\n" +
                       kHeading + kTwoMemberLines);
  EXPECT_EQ(r.err, "");
}

// V prints a numbered line with the full path above the data of a member, where L shows the bare
// name. The columns after the revision and host match those of L.
TEST(List, VerboseListShowsPathsAndHost) {
  Sandbox box;
  box.write("TEST.EKV", two_member_archive());
  auto r = box.run({"v", "test"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            std::string(kBanner) +
                "Processing archive: TEST.EKV\n"
                "Archive created: 2005-06-07 08:09:10, modified: 2005-06-07 08:09:10\n"
                "An archive comment.\n"
                "Sequence/Pathname/Comment\n"
                "Rev Host OS    Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX\n"
                "------------ ---------- ---------- ----- ----------------- -------- -----------\n"
                "001) README.TXT\n"
                " 6  MS-DOS            3          3 1.000+05-06-07 08:09:10 ED6F7A7A A--W B 0   \n"
                "002) DOCS\\GUIDE.TXT\n"
                " 6  MS-DOS          100        100 1.000 93-07-10 01:02:04 5E0E5D8F A--W B+0   \n"
                "------------ ---------- ---------- -----\n"
                "    2 files         103        103 1.000 \n");
}

TEST(List, NamedMembersOnly) {
  Sandbox box;
  box.write("TEST.EKV", two_member_archive());
  // The names are stored in upper case and one pattern is given in lower case, so the match must
  // ignore case.
  auto r = box.run({"l", "test", "*.TXT", "-p", "docs\\*.*"});
  EXPECT_EQ(r.status, 0);
  // With -p the bare *.TXT matches only names without a path; DOCS\*.*
  // selects the other member.
  EXPECT_NE(r.out.find(std::string(kHeading) + kTwoMemberLines), std::string::npos) << r.out;

  // Without -p a bare name is enough, and the totals cover just the members selected: 1 file of 3
  // bytes.
  r = box.run({"l", "test", "readme.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    1 files           3          3 1.000 \n"), std::string::npos) << r.out;
}

// After the totals of A and B comes a line for the run: 2 + 1 = 3 files and 103 + 5 = 108 bytes.
// The archives are expected in name order.
TEST(List, WildcardArchiveNameListsEachWithRunTotals) {
  Sandbox box;
  box.write("A.EKV", two_member_archive("A.EKV", ""));
  ArchiveBuilder b;
  b.archive(archive_spec("B.EKV")).member(member("ONE.BIN", "12345", test::sample_mtime)).end_marker();
  box.write("B.EKV", b.bytes());
  box.write("C.TXT", "not listed: the pattern is *.EKV");

  auto r = box.run({"l", "*.ekv"});
  EXPECT_EQ(r.status, 0);
  const std::string expected =
      std::string(kBanner) +
      "Processing archive: A.EKV\n"
      "Archive created: 2005-06-07 08:09:10, modified: 2005-06-07 08:09:10\n" +
      kHeading + kTwoMemberLines +
      "Processing archive: B.EKV\n"
      "Archive created: 2005-06-07 08:09:10, modified: 2005-06-07 08:09:10\n" +
      kHeading +
      "ONE.BIN               5          5 1.000+05-06-07 08:09:10 CBF53A1C A--W B 0   \n"
      "------------ ---------- ---------- -----\n"
      "    1 files           5          5 1.000 \n"
      "    3 files         108        108 1.000 \n";
  EXPECT_EQ(r.out, expected);
}

// The column heading is missing from the expected text: it appears once there is a member to list,
// and an empty archive gets the plain count instead.
TEST(List, EmptyArchiveListsNothingAndWarns) {
  Sandbox box;
  ArchiveBuilder b;
  b.archive(archive_spec("EMPTY.EKV")).end_marker();
  box.write("EMPTY.EKV", b.bytes());
  auto r = box.run({"l", "empty"});
  // Nothing handled by a reading command is a warning.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kBanner) +
                       "Processing archive: EMPTY.EKV\n"
                       "Archive created: 2005-06-07 08:09:10, modified: 2005-06-07 08:09:10\n"
                       "    0 file(s)\n"
                       "\n"
                       "Found     1 error(s)!\n");
}

// The prefix length is also the offset of the archive header, so 24999 is the last offset that is
// found and 25000 the first that is not.
TEST(List, ArchiveBehindPrefixIsFoundWithinTheSearchWindow) {
  struct Case {
    const char* what;
    size_t prefix;
    bool found;
  };
  const Case cases[] = {
      {"a self-extractor-sized prefix", 20000, true},
      {"the header starts at the last position searched", 24999, true},
      {"the header starts at the limit", 25000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    // The prefix holds a false start: the two id bytes with a wrong CRC.
    Bytes prefix(c.prefix, 'M');
    // The search has to go on after this candidate at offset 10 is rejected. Giving up there would
    // fail the first two cases.
    prefix[10] = 0x60;
    prefix[11] = 0xEA;
    ArchiveBuilder b;
    b.prefix(prefix).archive(archive_spec("SFX.EKV"));
    two_members(b).end_marker();
    box.write("SFX.EXE", b.bytes());
    auto r = box.run({"l", "sfx.exe"});
    if (c.found) {
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find(kTwoMemberLines), std::string::npos) << r.out;
    } else {
      // Without a header the file counts as one error, and the name in the message is the file's,
      // since no stored name was read.
      EXPECT_EQ(r.status, 9);
      EXPECT_NE(r.out.find("Processing archive: SFX.EXE\n"
                           "SFX.EXE is not an EKV archive\n"
                           "\n"
                           "Found     1 error(s)!\n"),
                std::string::npos)
          << r.out;
    }
  }
}

// Offset of the first member header in a fixture.
size_t first_member_offset() {
  // Builds the same archive header as two_member_archive but nothing after it, so the size is the
  // offset where the next header would start. Name and comment are part of the header and must
  // match the defaults there.
  ArchiveBuilder b;
  b.archive(archive_spec("TEST.EKV", "An archive comment.\n"));
  return b.bytes().size();
}

TEST(List, FaultsEndTheRunWithTheirMessageAndStatus) {
  Bytes crc_fault = two_member_archive();
  // Skips 2 id bytes and 2 size bytes, then goes 8 bytes into the header. The flipped bit leaves
  // the size intact, so the header is read in full and fails on its CRC.
  crc_fault[first_member_offset() + 4 + 8] ^= 0x01;  // a bit of the first member's mtime

  ArchiveBuilder oversized;
  // The size is stored low byte first: 0x29, 0x0A is 0x0A29 = 2601, one above the limit. No header
  // body is needed after it, because the size alone is refused.
  oversized.archive(archive_spec("TEST.EKV", "An archive comment.\n"))
      .raw({0x60, 0xEA, 0x29, 0x0A});  // header_size 2601

  ArchiveBuilder truncated;
  truncated.archive(archive_spec("TEST.EKV", "An archive comment.\n"));
  Bytes cut = two_member_archive();
  cut.resize(cut.size() - 30);  // inside the second member's data

  struct Case {
    const char* what;
    std::vector<std::string> args;
    // False where the test needs the archive to be absent or where the run ends before looking for
    // one.
    bool write_fixture;
    Bytes fixture;
    // The end is compared because some of these runs print a heading or members before the fault
    // stops them.
    const char* ending;  // the end of standard output
    int status;
  };
  // The name "none" comes back as NONE.EKV: the program adds the extension and shows upper case.
  // Faults inside an archive end with their message alone, while a missing or foreign file is
  // followed by the error count.
  const std::vector<Case> cases = {
      {"no such archive", {"l", "none"}, false, {}, "Can't find NONE.EKV\n\nFound     1 error(s)!\n", 6},
      {"not an archive", {"l", "test"}, true, text("plain text, no header here\n"),
       "TEST.EKV is not an EKV archive\n\nFound     1 error(s)!\n", 9},
      {"member header CRC", {"l", "test"}, true, crc_fault, "\nHeader CRC error!\n", 3},
      {"header size above 2600", {"l", "test"}, true, oversized.bytes(), "\nBad header\n", 2},
      {"archive ends early", {"l", "test"}, true, cut,
       "\nCan't read file or unexpected end of file\n", 2},
      {"no archive name", {"l"}, false, {}, "\nArchive name argument missing\n", 7},
      {"a name no member has", {"l", "test", "nothere.txt"}, true, two_member_archive(),
       "    0 file(s)\n\nFound     1 error(s)!\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    if (c.write_fixture) box.write("TEST.EKV", c.fixture);
    auto r = box.run(c.args);
    EXPECT_EQ(r.status, c.status);
    const std::string ending = c.ending;
    // Has to stop the test case: with a shorter output the subtraction below would wrap round and
    // substr would throw.
    ASSERT_GE(r.out.size(), ending.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending) << r.out;
  }
}

// The names after the archive are 63 that match nothing plus README.TXT as the 64th. It is placed
// last so that finding it proves the final slot is really used.
TEST(List, ArgumentTableHoldsSixtyFourNames) {
  Sandbox box;
  box.write("TEST.EKV", two_member_archive());
  std::vector<std::string> args = {"l", "test"};
  for (int i = 0; i < 63; ++i) args.push_back("N" + std::to_string(i) + ".TXT");
  args.push_back("README.TXT");
  auto r = box.run(args);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    1 files           3          3 1.000 \n"), std::string::npos) << r.out;

  args.push_back("ONE.MORE");
  // The 65th name ends the run while the arguments are being read: there is no "Processing
  // archive" line, so the archive is not listed in part.
  r = box.run(args);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.out, std::string(kBanner) + "\nArg table overflow\n");
}

// The -ju switch comes from the environment and must take effect before the arguments are
// interpreted, since both use forward slashes. Names are still shown with backslashes and in upper
// case, although the folder on disk is "sub".
TEST(List, EnvironmentSwitchesWithUnixPaths) {
  Sandbox box;
  box.write("sub/TEST.EKV", two_member_archive());
  RunOptions options;
  options.env["EKV_SW"] = "-ju";
  auto r = box.run({"l", "sub/test", "docs/guide.txt"}, options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind(std::string(kBanner) +
                            "Using environment variable: EKV_SW=-ju\n"
                            "Processing archive: SUB\\TEST.EKV\n",
                        0),
            0u)
      << r.out;
  // The slash in docs/guide.txt has to match the backslash stored in the member's name, which
  // selects the 100-byte member.
  EXPECT_NE(r.out.find("    1 files         100        100 1.000 \n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ekv::e2e

namespace ekv::e2e {
namespace {

// The first volume holds the first part of BIG.BIN, which continues on the
// second.
void write_two_volumes(Sandbox& box, bool second_volume = true,
                       const std::string& first_name = "TEST.EKV",
                       const std::string& second_name = "TEST.E01") {
  // The volume flag is set twice, on the archive header and on the member that goes on. The second
  // archive carries neither, so the chain ends there.
  ArchiveSpec first = archive_spec(first_name);
  first.header_flags = format::flag_volume;
  MemberSpec part1 = member("BIG.BIN", std::string(40, 'a'), test::sample_mtime);
  part1.header_flags = format::flag_volume;
  ArchiveBuilder b1;
  b1.archive(first).member(part1).end_marker();
  box.write(first_name, b1.bytes());
  // Leaves a first volume that still announces a continuation, for the tests in which the next one
  // cannot be found.
  if (!second_volume) return;
  MemberSpec part2 = member("BIG.BIN", std::string(20, 'b'), test::sample_mtime);
  // The flag marks the part as a continuation, and the position is the length of what came before:
  // 40 bytes in the first volume, so this part starts at 40.
  part2.header_flags = format::flag_ext_pos;
  part2.continuation_pos = 40;
  ArchiveBuilder b2;
  b2.archive(archive_spec(second_name)).member(part2).member(member("END.TXT", "end", test::sample_mtime))
      .end_marker();
  box.write(second_name, b2.bytes());
}

// The parts of BIG.BIN are listed and counted separately, with V where the file goes on and X
// where it continues. Hence the run totals are 1 + 2 = 3 files and 40 + 23 = 63 bytes. With -y the
// volumes follow without a question.
TEST(ListVolumes, EveryVolumeIsListedInTurn) {
  Sandbox box;
  write_two_volumes(box);
  auto r = box.run({"l", "-v", "-y", "test"});
  EXPECT_EQ(r.status, 0);
  const std::string expected =
      std::string(kBanner) +
      "Processing archive: TEST.EKV\n"
      "Archive created: 2005-06-07 08:09:10, modified: 2005-06-07 08:09:10\n" +
      kHeading +
      "BIG.BIN              40         40 1.000+05-06-07 08:09:10 C95B8A25 A--W B 0 V \n"
      "------------ ---------- ---------- -----\n"
      "    1 files          40         40 1.000 \n"
      "Processing archive: TEST.E01\n"
      "Archive created: 2005-06-07 08:09:10, modified: 2005-06-07 08:09:10\n" +
      kHeading +
      "BIG.BIN              20         20 1.000+05-06-07 08:09:10 8AD0642C A--W B 0  X\n"
      "END.TXT               3          3 1.000+05-06-07 08:09:10 00FC33B1 A--W B 0   \n"
      "------------ ---------- ---------- -----\n"
      "    2 files          23         23 1.000 \n"
      "    3 files          63         63 1.000 \n";
  EXPECT_EQ(r.out, expected);
}

TEST(ListVolumes, VolumeNamesFollowTheirDigits) {
  struct Case {
    const char* first;
    const char* second;
  };
  // Letters are kept and just the digits count up, with a carry from 09 to 10. After 99 the two
  // digits start again at 00 and the letter in front is not advanced.
  const Case cases[] = {
      {"SET.001", "SET.002"},  // three digits when the third-last is a digit
      {"SET.E09", "SET.E10"},
      {"SET.A99", "SET.A00"},  // two digits wrap
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Sandbox box;
    write_two_volumes(box, true, c.first, c.second);
    auto r = box.run({"l", "-v", "-y", c.first});
    EXPECT_EQ(r.status, 0) << r.out;
    // The second volume is not named in the arguments, so this line appears only if the program
    // worked out its name correctly.
    EXPECT_NE(r.out.find(std::string("Processing archive: ") + c.second + "\n"), std::string::npos)
        << r.out;
  }
}

// Returns an empty string for zero or fewer times.
std::string repeat(const std::string& piece, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += piece;
  return all;
}

// The answers come from a pipe and are not echoed, which is why the text after a prompt follows on
// the same line.
TEST(ListVolumes, NextVolumePrompt) {
  struct Case {
    const char* what;
    bool second_volume;
    std::string answers;
    int status;
    const char* found;  // a piece of the output
  };
  // Twenty answers are twice the limit of ten, so the third case ends because of the limit and not
  // because the input ran out. Declining counts as one error and gives status 1; a volume that
  // stays missing gives status 2.
  const Case cases[] = {
      {"Yes goes on", true, "y\n", 0, "OK to process next volume (1)? Processing archive: TEST.E01\n"},
      {"No stops with a warning", true, "n\n", 1,
       "OK to process next volume (1)? \nFound     1 error(s)!\n"},
      {"a missing volume is asked for again, ten times at most", false, repeat("y\n", 20), 2,
       "Can't open TEST.E01\nOK to process next volume (1)? "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    write_two_volumes(box, c.second_volume);
    RunOptions options;
    options.stdin_text = c.answers;
    auto r = box.run({"l", "-v", "test"}, options);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.found), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace ekv::e2e

namespace ekv::e2e {
namespace {

// One-byte members make the byte totals equal to the member count, and a member takes one line in
// an L listing.
Bytes many_members(const std::string& name, int count) {
  ArchiveBuilder b;
  b.archive(archive_spec(name));
  for (int i = 0; i < count; ++i) b.member(member("F" + std::to_string(i) + ".TXT", "x", test::sample_mtime));
  b.end_marker();
  return b.bytes();
}

// A is longer than a page and B is not, so the single "n" answers the one prompt that A causes,
// and B runs through to its totals.
TEST(ListPaging, DecliningAtThePagePromptEndsOnlyThatArchive) {
  if (!terminal_available()) GTEST_SKIP() << "no script(1) for a terminal";
  Sandbox box;
  box.write("A.EKV", many_members("A.EKV", 30));
  box.write("B.EKV", many_members("B.EKV", 3));
  RunOptions options;
  options.terminal = true;
  options.stdin_text = "n\n";
  auto r = box.run({"l", "-jp", "*.ekv"}, options);
  EXPECT_EQ(r.status, 0) << r.out;
  // A page is 24 lines; the listing of A stops there without its totals.
  const size_t pause = r.out.find("F17.TXT ");
  // F0 to F17 are 18 member lines; the rest of the page goes to the lines printed before them. A
  // longer banner or heading would therefore move the cut and these two names.
  ASSERT_NE(pause, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("F18.TXT "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Press ENTER to continue: "), std::string::npos) << r.out;
  const size_t next = r.out.find("Processing archive: B.EKV\n");
  ASSERT_NE(next, std::string::npos) << r.out;
  // Searched from B's own line onwards, so that text printed for A cannot satisfy it.
  EXPECT_NE(r.out.find("    3 files           3          3 1.000 \n", next), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("   30 files"), std::string::npos) << r.out;
}

// The break is sent once the prompt has appeared, while the program waits for an answer. Signal 0
// means that the process ended by itself with status 2 instead of being killed, so it had the
// chance to print its message.
TEST(ListBreak, CtrlBreakAtAPromptEndsTheRun) {
  Sandbox box;
  write_two_volumes(box);
  RunOptions options;
  options.interrupt_at = "OK to process next volume (1)? ";
  auto r = box.run({"l", "-v", "test"}, options);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.signal, 0);
  const std::string ending = "OK to process next volume (1)? \nBreak signaled!\n";
  ASSERT_GE(r.out.size(), ending.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending) << r.out;
}

}  // namespace
}  // namespace ekv::e2e

namespace ekv::e2e {
namespace {

// The member filters and the count limit, on README.TXT (2005, 3 bytes) and
// DOCS\GUIDE.TXT (1993, 100 bytes).
TEST(ListFilters, DatesExclusionsAndCount) {
  // The end of the output is enough to tell the members apart: a total of 3 bytes means README.TXT
  // was listed, 100 bytes means DOCS\GUIDE.TXT.
  struct Case {
    const char* what;
    std::vector<std::string> switches;
    const char* totals;  // the totals line, or the end of a run that listed nothing
    int status;
  };
  // Dates are given as yymmdd, so 050101 is 2005-01-01 and lies between the two members. Two date
  // switches must both hold: 1993 is too early for -o940101 and June 2005 too late for -ob050101,
  // which leaves nothing and gives status 1.
  const Case cases[] = {
      {"on or after a date", {"-o050101"}, "    1 files           3          3 1.000 \n", 0},
      {"before a date", {"-ob050101"}, "    1 files         100        100 1.000 \n", 0},
      {"a date range holding neither", {"-o940101", "-ob050101"}, "    0 file(s)\n\nFound     1 error(s)!\n", 1},
      {"an excluded directory", {"-xDOCS\\"}, "    1 files           3          3 1.000 \n", 0},
      {"an excluded bare pattern in every directory", {"-x*.TXT"},
       "    0 file(s)\n\nFound     1 error(s)!\n", 1},
      {"the count limit", {"-jc1"}, "    1 files           3          3 1.000 \n", 0},
  };
  // One sandbox serves all cases, because listing leaves the archive as it was.
  Sandbox box;
  box.write("TEST.EKV", two_member_archive());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"l", "test"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    auto r = box.run(args);
    EXPECT_EQ(r.status, c.status);
    const std::string totals = c.totals;
    ASSERT_GE(r.out.size(), totals.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - totals.size()), totals) << r.out;
  }
}

}  // namespace
}  // namespace ekv::e2e

namespace ekv::e2e {
namespace {

// The archive header claims to be secured, but no envelope is added. The same file can thus be
// listed, refused or reported as damaged, depending on the switch alone.
TEST(ListSecured, EnvelopeSwitches) {
  ArchiveSpec secured = archive_spec("SEC.EKV");
  secured.header_flags = format::flag_secured;
  secured.method = 2;
  ArchiveBuilder b;
  b.archive(secured);
  two_members(b).end_marker();
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* ending;
    int status;
  };
  // Both refusals give status 4, but they differ in the count: skipping with -he1 adds no error
  // line, while the failed verification counts as one error. With -he the listing is complete and
  // ends with its normal totals.
  const Case cases[] = {
      {"-he skips the envelope test", {"l", "-he", "sec"}, kTwoMemberLines, 0},
      {"-he1 refuses the archive", {"l", "-he1", "sec"},
       "\nSkipping a possible EKV-SECURED archive\n\n", 4},
      {"without its envelope the archive is damaged", {"l", "sec"},
       "*** Verifying EKV SECURITY envelope ... \n*** Damaged EKV-SECURED archive!\n"
       "\nFound     1 error(s)!\n", 4},
  };
  Sandbox box;
  box.write("SEC.EKV", b.bytes());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = box.run(c.args);
    EXPECT_EQ(r.status, c.status);
    const std::string ending = c.ending;
    ASSERT_GE(r.out.size(), ending.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending) << r.out;
  }
}

// Counts and byte totals are 64-bit and printed unsigned: 100,000 members
// (once 16-bit counts said 34464), and members of 3 GiB whose totals pass
// 4 GiB (once negative numbers). The headers claim the sizes; the listing
// does not read the data.
TEST(ListTotals, CountsAndSizesBeyond16And32Bits) {
  Sandbox box;
  ArchiveBuilder many;
  many.archive(archive_spec("MANY.EKV"));
  constexpr int members = 100000;
  for (int i = 0; i < members; ++i) {
    char name[16];
    // Zero padding keeps the names at 7 characters, which with the closing zero fit easily into
    // the 16 bytes.
    std::snprintf(name, sizeof name, "F%06d", i);
    many.member(member(name, "x", test::sample_mtime));
  }
  box.write("MANY.EKV", many.end_marker().bytes());
  auto r = box.run({"l", "many"});
  EXPECT_EQ(r.status, 0);
  // Only the end is compared, as the listing has more than 100,000 lines. The count is wider than
  // its usual five columns and must push the rest along instead of being cut.
  EXPECT_TRUE(r.out.ends_with("F099999               1          1 1.000+05-06-07 08:09:10 8CDC1683 A--W B 0   \n"
                              "------------ ---------- ---------- -----\n"
                              "100000 files      100000     100000 1.000 \n"))
      << r.out.substr(r.out.size() - 300);
  // T reads the data as well, so this checks the other command's counter and also that the
  // generated members are sound.
  r = box.run({"t", "many"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with("100000 file(s)\n")) << r.out.substr(r.out.size() - 300);

  for (const char* name : {"BIG1.EKV", "BIG2.EKV"}) {
    // Just 100 bytes are stored while the header claims 3221225472, so the ratio rounds to 0.000.
    // One member already exceeds the signed 32-bit maximum of 2147483647, and two together,
    // 6442450944, exceed the unsigned one of 4294967295.
    MemberSpec big = member("BIG.BIN", std::string(100, 'z'), test::sample_mtime);
    big.method = 1;
    big.original_size = 3221225472;  // 3 GiB
    big.file_crc = 0;
    ArchiveBuilder b;
    b.archive(archive_spec(name)).member(big).end_marker();
    box.write(name, b.bytes());
  }
  // The pattern takes in both archives, which is what brings up the run totals that pass 4 GiB.
  r = box.run({"l", "big?.ekv"});
  EXPECT_EQ(r.status, 0);
  const std::string one =
      "BIG.BIN      3221225472        100 0.000+05-06-07 08:09:10 00000000 A--W B 1   \n"
      "------------ ---------- ---------- -----\n"
      "    1 files  3221225472        100 0.000 \n";
  EXPECT_TRUE(r.out.ends_with(one + "    2 files  6442450944        200 0.000 \n")) << r.out;
}

// The lists stop at their limits with the message, and the run goes on with
// the names gathered: a million file names (patterns from a list file) and
// 100,000 exclusions.
TEST(ListTotals, NameListsStopAtTheirLimits) {
  Sandbox box;
  box.write("TEST.EKV", two_member_archive());
  // guide.txt takes the first place, so N1 to N999999 fill the list up to a million and N1000000
  // is the first name refused. This is the name the message has to show.
  std::string lines = "guide.txt\r\n";
  for (int i = 1; i <= 1000000; ++i) lines += "N" + std::to_string(i) + "\r\n";
  lines += "readme.txt\r\n";  // past the limit: not taken
  box.write("NAMES.LST", lines);
  auto r = box.run({"l", "test", "!names.lst"});
  EXPECT_TRUE(r.out.starts_with(std::string(kBanner) +
                                "Exceeded name limit of 1000000 at N1000000\n"))
      << r.out;
  // One file in the totals shows both halves of the rule: the name from before the limit still
  // selects its member, and readme.txt from behind it does not.
  EXPECT_NE(r.out.find("GUIDE.TXT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    1 files"), std::string::npos) << r.out;

  std::string exclusions;
  // Counting from 0 to 100000 inclusive gives 100,001 names, one too many, so X100000 is the one
  // refused.
  for (int i = 0; i <= 100000; ++i) exclusions += "X" + std::to_string(i) + "\r\n";
  box.write("X.LST", exclusions);
  r = box.run({"l", "test", "-x!x.lst"});
  EXPECT_NE(r.out.find("Exceeded name limit of 100000 at X100000\n"), std::string::npos) << r.out;
  // None of the exclusions matches a member, so both are listed, which shows that the run carried
  // on after the message.
  EXPECT_NE(r.out.find("    2 files"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ekv::e2e
