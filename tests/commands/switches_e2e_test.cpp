// Switches of the reading commands end to end: per-file questions, name
// display, disk space, archive bits, the index file, -jf, and the faults
// that end an extraction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos_attributes.h"
#include "format/header.h"
#include "tests/commands/packed_member.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/expected_text.h"

namespace ekv::extract_test {
namespace {

using e2e::RunOptions;
using e2e::RunResult;
using e2e::Sandbox;
using test::ArchiveBuilder;

// Runs the extracting and testing commands on archives built in memory, so no adding command has
// to work first. The usual path is named, then packed_member, then ArchiveBuilder, whose bytes are
// written to a Sandbox as TEST.EKV and read by the program. Tests share no files, but a later run
// within one test sees what the earlier runs left behind.
const std::string& kHead = test::kProcessingHead;

// Leaves the other fields at their defaults; packed_member takes the result together with the data
// and the method.
MemberSpec named(const std::string& name) {
  MemberSpec m;
  m.name = name;
  return m;
}

// One member has a path and is packed with method 1, the other has none and is stored with method
// 0, so that selection by path and both method texts can be checked on the same archive.
Bytes two_members() {
  ArchiveBuilder b;
  b.archive()
      .member(packed_member(named("SUB\\A.TXT"), Bytes(800, 'a'), 1))
      .member(packed_member(named("B.TXT"), bytes_of("beta"), 0))
      .end_marker();
  return b.bytes();
}

TEST(Switches, QueryEachFile) {
  Sandbox box;
  box.write("TEST.EKV", two_members());
  RunOptions o;
  // One answer for each member in archive order: no to SUB\A.TXT, yes to B.TXT.
  o.stdin_text = "n\ny\n";
  RunResult r = box.run({"e", "test", "-q"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  // Answers from standard input are not echoed, so the second question follows the first on the
  // same line. The total counts only the extracted file.
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Extract SUB\\A.TXT? Extract B.TXT? Extracting B.TXT          OK        \n"
                       "    1 file(s)\n");
  // Command e drops the stored directory, so an extracted SUB\A.TXT would appear here as A.TXT.
  EXPECT_FALSE(box.exists("A.TXT"));
}

TEST(Switches, DisplayAndVerboseLines) {
  Sandbox box;
  box.write("TEST.EKV", two_members());
  RunResult r = box.run({"e", "test", "-jl", "-jv", "-y"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The verb follows the stored method: 1 prints Uncompressing (1), 0 prints Unstoring.
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Extracting A.TXT        \nUncompressing (1)        800 bytes, OK        \n"
                       "Extracting B.TXT        \nUnstoring                  4 bytes, OK        \n"
                       "    2 file(s)\n");
  // The two switches come in the opposite order here, and t reports the size without naming a
  // method.
  r = box.run({"t", "test", "-jv", "-jl"});
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Testing A.TXT        \n       800 bytes, OK        \n"
                       "Testing B.TXT        \n         4 bytes, OK        \n"
                       "    2 file(s)\n");
}

TEST(Switches, SelectionByPathAndNumber) {
  Sandbox box;
  box.write("TEST.EKV", two_members());
  // With -p the stored path selects the member, yet e still writes it as plain A.TXT.
  RunResult r = box.run({"e", "test", "-p", "SUB\\A.TXT"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("A.TXT"), std::string(800, 'a'));
  EXPECT_FALSE(box.exists("B.TXT"));
  // Members are numbered from 1 in archive order, so 2 is B.TXT.
  r = box.run({"e", "test", "-#", "2"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("B.TXT"), "beta");
}

TEST(Switches, NotEnoughDiskSpace) {
  Sandbox box;
  box.write("TEST.EKV", two_members());
  // The number plus the 800 bytes of A.TXT is 2147483800, above the largest signed 32-bit value,
  // 2147483647; with the 4 bytes of B.TXT it stays below. Only the skip of A.TXT is checked.
  RunResult r = box.run({"e", "test", "-jd2147483000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Not enough disk space, Skipped SUB\\A.TXT\n"), std::string::npos) << r.out;
}

TEST(Switches, IndexFileNamesTheMembers) {
  Sandbox box;
  MemberSpec bad = packed_member(named("BAD.TXT"), bytes_of("bad"), 1);
  // Changed after packing, so the data still unpack and only the comparison with the header's CRC
  // fails.
  bad.file_crc = 7;
  ArchiveBuilder b;
  b.archive().member(packed_member(named("GOOD.TXT"), bytes_of("good"), 1)).member(bad).end_marker();
  box.write("TEST.EKV", b.bytes());
  RunResult r = box.run({"t", "test", "-jiINDEX.TXT"});
  EXPECT_EQ(r.status, 3);
  const std::string index = box.read("INDEX.TXT");
  // The question mark flags a member that failed, so the sound member in the same index must not
  // carry one.
  EXPECT_NE(index.find("? BAD.TXT"), std::string::npos) << index;
  EXPECT_EQ(index.find("? GOOD.TXT"), std::string::npos) << index;
  // Selecting only the sound member gives status 0, and its name stands at the start of a line
  // without a mark.
  r = box.run({"e", "test", "-jiINDEX2.TXT", "GOOD.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(box.read("INDEX2.TXT").find("\nGOOD.TXT"), std::string::npos);
}

TEST(Switches, FullPathAsStoredWithJf) {
  Sandbox box;
  ArchiveBuilder b;
  b.archive().member(packed_member(named("DIR\\..\\UP.TXT"), bytes_of("up"), 0)).end_marker();
  box.write("IN/TEST.EKV", b.bytes());
  RunOptions o;
  o.cwd = "IN";
  // On a POSIX system DIR/../UP.TXT resolves only if DIR exists; writing a file into it creates
  // the directory beforehand.
  box.write("IN/DIR/.keep", "");
  RunResult r = box.run({"x", "test", "-jf", "-y"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("IN/UP.TXT"), "up");
}

TEST(Switches, FaultsEndTheExtractionAndRemoveTheFile) {
  struct Case {
    const char* what;
    std::string fault;
    const char* message;
    int status;
    // Applies to the cases that give no size of their own; the last one sets 40000.
    size_t size = 200000;
  };
  const Case cases[] = {
      {"full disk while writing", "write:1:enospc", "\nCan't write file. Disk full?\n", 5},
      {"data lost at close", "close:1:eio", "\nCan't write file. Disk full?\n", 5},
      // Longer than one decoded piece, shorter than the output buffer: every
      // byte goes out when the file is closed.
      {"full disk at the last write", "write:1:enospc", "\nCan't write file. Disk full?\n", 5, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    ArchiveBuilder b;
    b.archive().member(packed_member(named("BIG.TXT"), sample_text(c.size), 1)).end_marker();
    box.write("TEST.EKV", b.bytes());
    RunOptions o;
    // The fault travels in the environment of the started program, so building the archive in the
    // test process is unaffected.
    o.env["EKV_FAULT"] = c.fault;
    RunResult r = box.run({"e", "test"}, o);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(box.exists("BIG.TXT"));
  }
}

TEST(Switches, StoredMemberCutByTheArchiveEndLeavesNoFile) {
  MemberSpec m = packed_member(named("CUT.BIN"), sample_text(100000), 0);
  ArchiveBuilder b;
  // No end marker follows, so the member's data are the last bytes and the cut below falls inside
  // them.
  b.archive().member(m);
  Bytes bytes = b.bytes();
  // Stored data take one byte for each byte of the file, so 70000 of the 100000 remain.
  bytes.resize(bytes.size() - 30000);
  Sandbox box;
  box.write("TEST.EKV", bytes);
  RunResult r = box.run({"e", "test"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("\nCan't read file or unexpected end of file\n"), std::string::npos) << r.out;
  EXPECT_FALSE(box.exists("CUT.BIN"));
  // The same damaged archive with -jr keeps the partial file that the plain run removed.
  r = box.run({"e", "test", "-jr"});
  EXPECT_TRUE(box.exists("CUT.BIN"));
}

TEST(Switches, AttributesAreRestoredAndB3ClearsTheArchiveBit) {
  Sandbox box;
  ArchiveBuilder b;
  MemberSpec read_only = packed_member(named("RO.TXT"), bytes_of("ro"), 0);
  // Both bits are set, but only the read-only one is checked on this file; B.TXT serves for the
  // archive bit.
  read_only.access_mode = dos::attr_read_only | dos::attr_archive;
  b.archive().member(read_only).member(packed_member(named("B.TXT"), bytes_of("b"), 0)).end_marker();
  box.write("TEST.EKV", b.bytes());
  RunResult r = box.run({"e", "test", "RO.TXT"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dos::get_attributes(box.path("RO.TXT").string()) & dos::attr_read_only,
            dos::attr_read_only);
  r = box.run({"e", "test", "-b3", "B.TXT"});
  EXPECT_EQ(r.status, 0) << r.out;
  const int attributes = dos::get_attributes(box.path("B.TXT").string());
  // Setting an attribute serves as a probe. Where it fails, the file system cannot hold the
  // archive bit, and finding it clear would prove nothing about -b3.
  if (dos::set_attributes(box.path("RO.TXT").string(), dos::attr_read_only) != 0) {
    GTEST_SKIP() << "no extended attributes on this file system";
  }
  EXPECT_EQ(attributes & dos::attr_archive, 0);
}

TEST(Switches, ArchiveCommentToAFile) {
  Sandbox box;
  test::ArchiveSpec a;
  a.comment = "Read me first.\n";
  ArchiveBuilder b;
  // An archive with a comment and no members, hence 0 file(s) beside 1 comment(s) in the output.
  b.archive(a).end_marker();
  box.write("TEST.EKV", b.bytes());
  RunResult r = box.run({"e", "test", "-zCMT.TXT"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Read me first.\n"
                       "Extracting comment to CMT.TXT\n"
                       "    0 file(s)\n"
                       "    1 comment(s)\n");
  // The comment file gets CR LF line ends, although the archive holds a bare LF and the screen
  // shows one.
  EXPECT_EQ(box.read("CMT.TXT"), "Read me first.\r\n");
  // An existing file is overwritten only when the user agrees.
  RunOptions o;
  // CMT.TXT is left from the run above, so this run has to ask; the refusal ends it with status 6.
  o.stdin_text = "n\n";
  r = box.run({"e", "test", "-zCMT.TXT"}, o);
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.out.find("CMT.TXT exists, Overwrite? \nCan't open CMT.TXT\n"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace ekv::extract_test
