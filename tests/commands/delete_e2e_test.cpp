// Commands D, K and E with -d end to end: which members leave the archive,
// the questions, the empty archive, and the date and exclusion filters that
// decide which members a command touches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/commands/edits_archive.h"

namespace ekv::test {
namespace {

using e2e::RunOptions;
using e2e::Sandbox;
using Names = std::vector<std::string>;

// Input is given whole before the run starts, so the text needs one line for each question the
// command will ask, in the order of the questions.
RunOptions typed(const std::string& text) {
  RunOptions o;
  o.stdin_text = text;
  return o;
}

// The arguments are lower case while the members and the printed names are upper case, so this
// also covers matching without regard to case, with a directory in the name.
TEST(Delete, NamedMembersLeaveTheArchive) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  auto r = box.run({"d", "test", "b.txt", "sub\\d.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, updating_head("TEST.EKV", "The archive.\n") +
                       "Deleting B.TXT\n"
                       "Deleting SUB\\D.TXT\n"
                       "    2 file(s)\n");
  const ArchiveContents a = read_archive_file(box, "TEST.EKV");
  ASSERT_TRUE(a.valid);
  EXPECT_EQ(a.names(), (Names{"A.TXT", "C.TXT"}));
  // C.TXT was third and is now second. Its data shows that copying picked up at the right place
  // after the dropped B.TXT.
  EXPECT_EQ(a.members[1].data, "charlie\n");
  EXPECT_EQ(a.comment, "The archive.\n");
  EXPECT_EQ(box.list(), (Names{"TEST.EKV"})) << "no temporary archive is left";
}

// Questions follow archive order, so the four answers pair up as n for A.TXT, y for B.TXT, n for
// C.TXT and no for SUB\D.TXT; a whole word is accepted as well as a letter. The pattern has no
// directory, yet it reaches the member under SUB, which is why a fourth answer is needed.
TEST(Delete, QueryNoKeepsTheMemberUnchanged) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  auto r = box.run({"d", "-q", "test", "*.txt"}, typed("n\ny\nn\nno\n"));
  EXPECT_EQ(r.status, 0);
  // Typed input is not echoed into the captured output, so a question answered with no is followed
  // on the same line by the next one. Only the line for B.TXT ends in a newline.
  EXPECT_EQ(r.out, updating_head("TEST.EKV", "The archive.\n") +
                       "Delete A.TXT? Delete B.TXT? Deleting B.TXT\n"
                       "Delete C.TXT? Delete SUB\\D.TXT? "
                       "    1 file(s)\n");
  const ArchiveContents a = read_archive_file(box, "TEST.EKV");
  EXPECT_EQ(a.names(), (Names{"A.TXT", "C.TXT", "SUB\\D.TXT"}));
  EXPECT_EQ(a.members[0].data, "alpha\n");
}

TEST(Delete, EveryMemberAsksThenDeletesTheArchive) {
  // The only argument *.*: the count is confirmed before anything changes.
  const Bytes bytes = abcd_archive();
  const std::string original(bytes.begin(), bytes.end());
  {
    Sandbox box;
    box.write("TEST.EKV", original);
    auto r = box.run({"d", "test", "*.*"}, typed("n\n"));
    EXPECT_EQ(r.status, 1);
    // The Deleting lines come before the question, so seeing them does not mean that a member is
    // gone. Only the bytes of the archive, compared below, show that.
    EXPECT_NE(r.out.find("Deleting SUB\\D.TXT\nOK to delete 4 files? "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nFound     1 error(s)!\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("file(s)"), std::string::npos) << "No ends the archive without a summary";
    EXPECT_EQ(box.read("TEST.EKV"), original) << "No leaves the archive as it was";
    EXPECT_EQ(box.list(), (Names{"TEST.EKV"}));
  }
  // The plain command asks for confirmation, while -y and -jyd each suppress the question. All
  // three must end with the archive removed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"d", "test", "*.*"}, {"d", "-y", "test", "*.*"},
        {"d", "-jyd", "test", "*.*"}}) {
    SCOPED_TRACE(args[1]);
    Sandbox box;
    box.write("TEST.EKV", original);
    auto r = box.run(args, typed("y\n"));
    EXPECT_EQ(r.status, 0);
    // The second argument is the archive name only in the run without a switch, which is the one
    // that asks.
    const bool asks = args[1] == "test";
    EXPECT_EQ(r.out.find("OK to delete 4 files? ") != std::string::npos, asks);
    // The summary still counts the 4 deleted members although no archive remains, unlike the run
    // answered with no, which prints no count.
    EXPECT_NE(r.out.find("Deleting SUB\\D.TXT\n" + std::string(asks ? "OK to delete 4 files? " : "") +
                         "Deleting empty archive TEST.EKV\n    4 file(s)\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(box.list().empty()) << "the archive and the temporary archive are gone";
  }
}

TEST(Delete, NamesMatchingNothingLeaveTheArchiveUntouched) {
  Sandbox box;
  const Bytes original = abcd_archive();
  box.write("TEST.EKV", original);
  auto r = box.run({"d", "test", "nothing.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, updating_head("TEST.EKV", "The archive.\n") + "    0 file(s)\n");
  // Comparing whole files is stricter than comparing member names: an archive rewritten with the
  // same members but one different header byte would fail here.
  EXPECT_EQ(box.read("TEST.EKV"), std::string(original.begin(), original.end()));
  EXPECT_EQ(box.list(), (Names{"TEST.EKV"}));
}

TEST(Delete, OnlyNewKeepsMembersWhoseFileExists) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  // The text differs from the member's "alpha\n", so the case shows that the existence of the file
  // decides, not its contents.
  box.write("WORK/A.TXT", "on disk\n");
  auto r = box.run({"d", "-n", "test", "work\\", "*.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Deleting SUB\\D.TXT\n    3 file(s)\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_archive_file(box, "TEST.EKV").names(), (Names{"A.TXT"}));
}

// Two members share the name B.TXT and differ in the backup flag and their data, so a command that
// chose by name alone would delete both.
TEST(Delete, KillDeletesOnlyBackupMembers) {
  MemberSpec old_b = stored_member("B.TXT", "old bravo\n");
  old_b.header_flags = format::flag_backup;
  Sandbox box;
  box.write("TEST.EKV", archive_of({stored_member("A.TXT", "alpha\n"), old_b,
                                    stored_member("B.TXT", "bravo\n")}));
  auto r = box.run({"k", "test", "*.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Deleting B.TXT\n    1 file(s)\n"), std::string::npos) << r.out;
  const ArchiveContents a = read_archive_file(box, "TEST.EKV");
  ASSERT_EQ(a.names(), (Names{"A.TXT", "B.TXT"}));
  // The names alone cannot tell which B.TXT survived. The data can: the backup held "old bravo\n".
  EXPECT_EQ(a.members[1].data, "bravo\n");
}

TEST(Delete, ExtractWithDeleteRemovesOnlyWhatWasExtracted) {
  MemberSpec broken = stored_member("C.TXT", "charlie\n");
  broken.file_crc = 0x12345678;  // fails its CRC check
  Sandbox box;
  box.write("TEST.EKV", archive_of({stored_member("A.TXT", "alpha\n"), broken,
                                    stored_member("D.TXT", "delta\n")}));
  auto r = box.run({"e", "-d", "test", "a.txt", "c.txt"});
  // The failed member sets the exit status, yet A.TXT is still extracted and then deleted from the
  // archive.
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(box.read("A.TXT"), "alpha\n");
  EXPECT_FALSE(box.exists("C.TXT"));
  EXPECT_NE(r.out.find("Deleting A.TXT\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Deleting C.TXT"), std::string::npos) << r.out;
  const ArchiveContents a = read_archive_file(box, "TEST.EKV");
  // C.TXT stays because its extraction failed, D.TXT because it was not named.
  ASSERT_EQ(a.names(), (Names{"C.TXT", "D.TXT"}));
  EXPECT_EQ(a.members[0].data, "charlie\n") << "the failed member is copied whole";
}

TEST(Filters, DatesAndExclusions) {
  // The middle date falls exactly on the 020202120000 used below, so the first two cases test the
  // boundary itself.
  const uint32_t day1 = pack_dos_time(2001, 1, 1, 0, 0, 0);
  const uint32_t day2 = pack_dos_time(2002, 2, 2, 12, 0, 0);
  const uint32_t day3 = pack_dos_time(2003, 3, 3, 0, 0, 0);
  const Bytes archive = archive_of({stored_member("ONE.TXT", "1\n", day1),
                                    stored_member("TWO.TXT", "2\n", day2),
                                    stored_member("THREE.TXT", "3\n", day3)});
  struct Case {
    const char* what;
    std::vector<std::string> switches;
    // The members the filter did not select, since the command deletes the ones it did.
    Names kept;
  };
  // Dates in the switches read year, month, day, then an optional time. In the third case -o010102
  // selects from 2 January 2001 and -ob030101 selects before 1 January 2003, so only TWO.TXT, of 2
  // February 2002, passes both and is deleted.
  const Case cases[] = {
      {"-o: a member dated exactly at the date is selected", {"-o020202120000"}, {"ONE.TXT"}},
      {"-ob: a member dated exactly at the date is not", {"-ob020202120000"},
       {"TWO.TXT", "THREE.TXT"}},
      {"-o and -ob together", {"-o010102", "-ob030101"}, {"ONE.TXT", "THREE.TXT"}},
      {"-x leaves excluded members alone", {"-xt*.txt"}, {"TWO.TXT", "THREE.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("TEST.EKV", archive);
    // With *.* as the only name the command would ask for confirmation, and these runs supply no
    // answer.
    std::vector<std::string> args = {"d", "-y"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"test", "*.*"});
    auto r = box.run(args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_archive_file(box, "TEST.EKV").names(), c.kept) << r.out;
  }
}

}  // namespace
}  // namespace ekv::test
