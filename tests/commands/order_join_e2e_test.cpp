// Commands O and J end to end: the new order of the members (from the
// arguments, or from a sorted verbose listing), the refusals, and the
// archives joined into another.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/commands/edits_archive.h"

namespace ekv::test {
namespace {

using e2e::Sandbox;
using Names = std::vector<std::string>;

// Keeps zero bytes, since the string is built from the whole range and not from a C string; this
// lets an archive image be compared with what box.read gives.
std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Each member holds its own name followed by " data", so a test can tell from the data alone which
// member it reads. The archive comment is there to be lost in a join.
Bytes three(const std::string& a, const std::string& b, const std::string& c) {
  return archive_of({stored_member(a, a + " data\n"), stored_member(b, b + " data\n"),
                     stored_member(c, c + " data\n")},
                    "Comment of a joined archive.\n");
}

TEST(Order, NamedMembersFirstThenTheOthers) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Names order;
  };
  // Stored order is A, B, C, SUB\D, as the last case shows by selecting nothing. In the first case
  // C and A move to the front as typed, and B and SUB\D follow in the order they already had.
  const Case cases[] = {
      {"arguments in their order", {"c.txt", "a.txt"}, {"C.TXT", "A.TXT", "B.TXT", "SUB\\D.TXT"}},
      {"a path selects only that member", {"sub\\d.txt", "b.txt"},
       {"SUB\\D.TXT", "B.TXT", "A.TXT", "C.TXT"}},
      {"a bare name does not select a member in a directory", {"d.txt", "c.txt"},
       {"C.TXT", "A.TXT", "B.TXT", "SUB\\D.TXT"}},
      {"a name no member has selects nothing", {"x.txt"},
       {"A.TXT", "B.TXT", "C.TXT", "SUB\\D.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("TEST.EKV", abcd_archive());
    std::vector<std::string> args = {"o", "test"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    auto r = box.run(args);
    // Status 0 holds for the last case too: a name that matches no member is not an error.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, updating_head("TEST.EKV", "The archive.\n") +
                         "Files reordered\n    4 file(s)\n");
    const ArchiveContents a = read_archive_file(box, "TEST.EKV");
    ASSERT_TRUE(a.valid);
    EXPECT_EQ(a.names(), c.order);
    EXPECT_EQ(a.comment, "The archive.\n");
    // B.TXT is in every case, sometimes selected and sometimes not, so it shows that a member's
    // comment and data move with its header.
    for (const ArchiveMember& m : a.members) {
      if (m.name != "B.TXT") continue;
      EXPECT_EQ(m.comment, "About B.\n");
      EXPECT_EQ(m.data, "bravo\n");
    }
    // No temporary file may be left beside the rewritten archive.
    EXPECT_EQ(box.list(), (Names{"TEST.EKV"}));
  }
}

TEST(Order, EveryArchiveOfTheRunIsOrdered) {
  Sandbox box;
  box.write("ONE.EKV", three("A.TXT", "B.TXT", "C.TXT"));
  box.write("TWO.EKV", three("A.TXT", "B.TXT", "C.TXT"));
  // Both names are already matched in the first archive, so the second comes out as C, A, B only
  // if the list entries can be matched again.
  auto r = box.run({"o", "*.ekv", "c.txt", "a.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  for (const char* name : {"ONE.EKV", "TWO.EKV"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_archive_file(box, name).names(), (Names{"C.TXT", "A.TXT", "B.TXT"}));
  }
}

TEST(Order, SortedVerboseListingGivesTheOrder) {
  Sandbox box;
  box.write("TEST.EKV", abcd_archive());
  auto listing = box.run({"v", "-jv1", "test"});
  ASSERT_EQ(listing.status, 0);
  // The member lines (longer than 121 characters) sorted backwards; the
  // other lines of the listing stay in the file and are ignored.
  std::vector<std::string> member_lines, other_lines;
  std::istringstream in(listing.out);
  for (std::string line; std::getline(in, line);) {
    (line.size() > 121 ? member_lines : other_lines).push_back(line);
  }
  // Guards the split by length: a wrong count would put member lines among the others, or the
  // reverse, and the sort file would test nothing useful.
  ASSERT_EQ(member_lines.size(), 4u) << listing.out;
  // A less-than comparison over reverse iterators leaves the lines in descending order. The key is
  // the text from offset 121; substr cannot throw here because each of these lines is longer than
  // that.
  std::sort(member_lines.rbegin(), member_lines.rend(),
            [](const std::string& a, const std::string& b) { return a.substr(121) < b.substr(121); });
  std::string sort_file;
  // getline removed the line ends, so they are put back as CR LF. The ignored lines come first, so
  // the reader has to pass over them before it meets a member.
  for (const auto* lines : {&other_lines, &member_lines}) {
    for (const std::string& line : *lines) sort_file += line + "\r\n";
  }
  box.write("EKVSORT.$$$", sort_file);

  // The exclamation mark makes the argument a file to read the order from, not the name of a
  // member.
  auto r = box.run({"o", "test", "!ekvsort.$$$"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_archive_file(box, "TEST.EKV").names(),
            (Names{"SUB\\D.TXT", "C.TXT", "B.TXT", "A.TXT"}));
}

TEST(Order, Refusals) {
  MemberSpec split = stored_member("B.TXT", "first part\n");
  // The flag alone marks the member as continued, so the refusal can be tested without building a
  // second volume.
  split.header_flags = format::flag_volume;
  const Bytes with_split = archive_of({stored_member("A.TXT", "alpha\n"), split});
  struct Case {
    const char* what;
    Bytes archive;
    std::vector<std::string> args;
    std::string message;
  };
  // In the first case a plain name comes before the wildcard: one wildcard anywhere in the list
  // refuses the whole command.
  const Case cases[] = {
      {"a wildcard", abcd_archive(), {"o", "test", "b.txt", "*.txt"},
       "Must specify only non-wildnames for order command"},
      {"a question mark", abcd_archive(), {"o", "test", "?.txt"},
       "Must specify only non-wildnames for order command"},
      {"a member continued on the next volume", with_split, {"o", "test", "b.txt"},
       "Can't order a multiple volume archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("TEST.EKV", c.archive);
    auto r = box.run(c.args);
    EXPECT_EQ(r.status, 2);
    // The newlines on both sides require the message to stand on a line of its own.
    EXPECT_NE(r.out.find("\n" + c.message + "\n"), std::string::npos) << r.out;
    // A refusal must leave the archive the same byte for byte, with no partly written file next to
    // it.
    EXPECT_EQ(box.read("TEST.EKV"), as_text(c.archive));
    EXPECT_EQ(box.list(), (Names{"TEST.EKV"}));
  }
}

TEST(Join, ArchivesAppendedInListOrder) {
  Sandbox box;
  box.write("TARGET.EKV", archive_of({stored_member("T1.TXT", "t1\n"),
                                      stored_member("T2.TXT", "t2\n")},
                                     "Target.\n"));
  box.write("FIRST.EKV", three("F1.TXT", "F2.TXT", "DIR\\F3.TXT"));
  box.write("SECOND.EKV", three("S1.TXT", "S2.TXT", "S3.TXT"));
  auto r = box.run({"j", "target", "first.ekv", "second.ekv"});
  EXPECT_EQ(r.status, 0);
  // The total counts the finished archive, not just what was added: 2 members already in the
  // target plus 3 and 3 give 8.
  EXPECT_EQ(r.out, updating_head("TARGET.EKV", "Target.\n") +
                       "Processing archive: FIRST.EKV\n"
                       "Adding    F1.TXT\nAdding    F2.TXT\nAdding    DIR\\F3.TXT\n"
                       "Processing archive: SECOND.EKV\n"
                       "Adding    S1.TXT\nAdding    S2.TXT\nAdding    S3.TXT\n"
                       "    8 file(s)\n");
  const ArchiveContents a = read_archive_file(box, "TARGET.EKV");
  ASSERT_TRUE(a.valid);
  EXPECT_EQ(a.names(), (Names{"T1.TXT", "T2.TXT", "F1.TXT", "F2.TXT", "DIR\\F3.TXT", "S1.TXT",
                              "S2.TXT", "S3.TXT"}));
  EXPECT_EQ(a.comment, "Target.\n") << "the joined archives' comments are dropped";
  // Index 4 is the third member of FIRST.EKV, after T1, T2, F1 and F2; its directory and data must
  // both come through the join.
  EXPECT_EQ(a.members[4].data, "DIR\\F3.TXT data\n");
  // Without -d the joined archives stay on disk.
  EXPECT_TRUE(box.exists("FIRST.EKV"));
}

TEST(Join, NotAnArchiveIsCountedAndTheOthersJoined) {
  Sandbox box;
  box.write("TARGET.EKV", archive_of({stored_member("T1.TXT", "t1\n")}));
  box.write("FIRST.EKV", three("F1.TXT", "F2.TXT", "F3.TXT"));
  box.write("JUNK.TXT", "no archive here\n");
  box.write("SECOND.EKV", three("S1.TXT", "S2.TXT", "S3.TXT"));
  auto r = box.run({"j", "target", "first.ekv", "junk.txt", "second.ekv"});
  // The junk file in the middle of the list sets the exit status, but does not stop the run.
  EXPECT_EQ(r.status, 9);
  EXPECT_NE(r.out.find("Processing archive: JUNK.TXT\nJUNK.TXT is not an EKV archive\n"
                       "Processing archive: SECOND.EKV\n"),
            std::string::npos)
      << r.out;
  // 1 member of the target plus 3 and 3 give 7; the junk file adds to the errors only.
  EXPECT_NE(r.out.find("    7 file(s)\n\nFound     1 error(s)!\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_archive_file(box, "TARGET.EKV").members.size(), 7u)
      << "the archive is written before the run ends";
}

TEST(Join, AWildcardNeverJoinsTheTargetIntoItself) {
  Sandbox box;
  box.write("TARGET.EKV", archive_of({stored_member("T1.TXT", "t1\n")}));
  box.write("FIRST.EKV", three("F1.TXT", "F2.TXT", "F3.TXT"));
  // The wildcard matches TARGET.EKV as well as FIRST.EKV. Were the target joined too, T1.TXT would
  // be listed twice.
  auto r = box.run({"j", "target", "*.ekv"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_archive_file(box, "TARGET.EKV").names(),
            (Names{"T1.TXT", "F1.TXT", "F2.TXT", "F3.TXT"}));
}

TEST(Join, DeleteRemovesOnlyTheArchivesJoined) {
  Sandbox box;
  box.write("TARGET.EKV", archive_of({stored_member("T1.TXT", "t1\n")}));
  box.write("FIRST.EKV", three("F1.TXT", "F2.TXT", "F3.TXT"));
  box.write("JUNK.TXT", "no archive here\n");
  auto r = box.run({"j", "-d", "-y", "target", "first.ekv", "junk.txt"});
  EXPECT_EQ(r.status, 9) << r.out;
  // Two files were named but one was joined, so the count is 1. The error for the junk file does
  // not hold back the deletion.
  EXPECT_NE(r.out.find("Deleting 1 files\n"), std::string::npos) << r.out;
  EXPECT_FALSE(box.exists("FIRST.EKV"));
  EXPECT_TRUE(box.exists("JUNK.TXT")) << "a file that was not joined stays";
  EXPECT_EQ(read_archive_file(box, "TARGET.EKV").members.size(), 4u);
}

TEST(Join, IntoANewArchive) {
  Sandbox box;
  box.write("FIRST.EKV", three("F1.TXT", "F2.TXT", "F3.TXT"));
  // Neither name exists as a target yet: "new" gets the extension EKV and the archive is created
  // from the joined members alone.
  auto r = box.run({"j", "new", "first.ekv"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Creating archive  : NEW.EKV\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_archive_file(box, "NEW.EKV").names(), (Names{"F1.TXT", "F2.TXT", "F3.TXT"}));
}

}  // namespace
}  // namespace ekv::test
