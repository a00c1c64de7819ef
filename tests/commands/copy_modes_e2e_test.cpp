// Commands G, R and Y end to end: members copied garbled, without their
// paths, or marked and unmarked as backups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/commands/edits_archive.h"

namespace ekv::test {
namespace {

using e2e::RunOptions;
using e2e::Sandbox;
using Names = std::vector<std::string>;

// Garbles, garbles again, extracts and ungarbles one archive in one sandbox. The order matters, as
// each run starts from what the one before left.
TEST(Garble, GarblesSelectedMembersAndExtractsWithThePassword) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  auto r = box.run({"g", "-gsecret", "test", "a.txt", "c.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, updating_head("TEST.EKV", "The archive.\n") +
                       "Garbling A.TXT\nGarbling C.TXT\n    2 file(s)\n");
  ArchiveContents a = read_archive_file(box, "TEST.EKV");
  ASSERT_EQ(a.members.size(), 4u);
  EXPECT_TRUE(a.members[0].header_flags & format::flag_garbled);
  // Read without the password, a garbled member gives other bytes than the text that went in,
  // while B, which was not selected, still reads as plain.
  EXPECT_NE(a.members[0].data, "alpha\n");
  EXPECT_FALSE(a.members[1].header_flags & format::flag_garbled);
  EXPECT_EQ(a.members[1].data, "bravo\n");

  // Garbling again changes nothing: the archive stays as it is.
  const std::string garbled = box.read("TEST.EKV");
  r = box.run({"g", "-gsecret", "test", "a.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.read("TEST.EKV"), garbled);

  r = box.run({"e", "-gsecret", "-y", "test", "a.txt", "c.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("A.TXT"), "alpha\n");
  EXPECT_EQ(box.read("C.TXT"), "charlie\n");

  // The debug letter + ungarbles.
  r = box.run({"g", "-gsecret", "-hd+", "test", "a.txt", "c.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Garbling A.TXT\nGarbling C.TXT\n    2 file(s)\n"), std::string::npos)
      << r.out;
  // The contents read earlier are from before this run rewrote the archive, so they have to be
  // read anew.
  a = read_archive_file(box, "TEST.EKV");
  EXPECT_EQ(a.members[0].data, "alpha\n");
  EXPECT_FALSE(a.members[0].header_flags & format::flag_garbled);
  EXPECT_EQ(a.members[2].data, "charlie\n");
}

// Command G cannot work without a password: the run ends with status 7 and says which option is
// missing.
TEST(Garble, WithoutPasswordIsRefused) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  auto r = box.run({"g", "test"});
  EXPECT_EQ(r.status, 7);
  EXPECT_NE(r.out.find("\nPassword option missing\n"), std::string::npos) << r.out;
}

TEST(RemovePath, SelectedMembersLoseTheirPaths) {
  Sandbox box;
  box.write("TEST.EKV", archive_of({stored_member("A.TXT", "alpha\n"),
                                    stored_member("SUB\\DEEP\\D.TXT", "delta\n", sample_mtime,
                                                  "Deep.\n"),
                                    stored_member("SUB\\E.TXT", "echo\n")}));
  RunOptions answers;
  // y is for D, n for E. A.TXT is not named on the command line, so there is no answer for it.
  answers.stdin_text = "y\nn\n";
  auto r = box.run({"r", "-q", "test", "sub\\deep\\d.txt", "sub\\e.txt"}, answers);
  EXPECT_EQ(r.status, 0);
  // The answers are not echoed, so the text after a question stands on the same line. The member
  // refused is left out of the total.
  EXPECT_EQ(r.out, updating_head("TEST.EKV") +
                       "Remove path SUB\\DEEP\\D.TXT? Removing path: SUB\\DEEP\\D.TXT\n"
                       "Remove path SUB\\E.TXT?     1 file(s)\n");
  const ArchiveContents a = read_archive_file(box, "TEST.EKV");
  ASSERT_EQ(a.names(), (Names{"A.TXT", "D.TXT", "SUB\\E.TXT"}));
  // With the path gone, the bare name starts at 0. Comment and data must survive the shorter
  // header.
  EXPECT_EQ(a.members[1].name_pos, 0);
  EXPECT_EQ(a.members[1].comment, "Deep.\n");
  EXPECT_EQ(a.members[1].data, "delta\n");
}

// The archive holds B.TXT twice, an older copy marked as a backup followed by the current one, so
// position and not name tells them apart.
TEST(Backups, MarkUnmarkAndTheArchiveType) {
  MemberSpec old_b = stored_member("B.TXT", "old bravo\n");
  old_b.header_flags = format::flag_backup;
  const Bytes archive = archive_of({stored_member("A.TXT", "alpha\n"), old_b,
                                    stored_member("B.TXT", "bravo\n")});
  struct Case {
    const char* what;
    const char* sw;
    std::string lines;
    // Expected flags by position: A, the old B, the current B.
    std::vector<bool> backup;
    bool archive_backup;
  };
  // The total is 3 in each case, whatever was changed. -jb3 prints two Marking lines and -jb2 one
  // Unmarking line, as the other members already have the wanted state. -jb and -jb1 concern the
  // flag in the archive's own header and leave the member flags at their starting values, with
  // just the old B marked.
  const Case cases[] = {
      {"-jb3 marks the others", "-jb3", "Marking   A.TXT\nMarking   B.TXT\n    3 file(s)\n",
       {true, true, true}, false},
      {"-jb2 unmarks backups", "-jb2", "Unmarking B.TXT\n    3 file(s)\n", {false, false, false},
       false},
      {"-jb sets the archive type", "-jb", "[Backups ON] \n    3 file(s)\n", {false, true, false},
       true},
      {"-jb1 clears it", "-jb1", "[Backups OFF] \n    3 file(s)\n", {false, true, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sandbox for each case, so that no case sees the flags set by another.
    Sandbox box;
    box.write("TEST.EKV", archive);
    auto r = box.run({"y", c.sw, "test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, updating_head("TEST.EKV") + c.lines);
    const ArchiveContents a = read_archive_file(box, "TEST.EKV");
    // Ends the test on a wrong count, since the loop below indexes three members unchecked.
    ASSERT_EQ(a.members.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ((a.members[i].header_flags & format::flag_backup) != 0, c.backup[i]) << i;
    }
    EXPECT_EQ((a.header_flags & format::flag_backup) != 0, c.archive_backup);
    // The old copy must still be the second member, whatever the command did to the flags.
    EXPECT_EQ(a.members[1].data, "old bravo\n");
  }
}

}  // namespace
}  // namespace ekv::test
