// Commands E, X, T, P, S and B end to end, on archives packed by the
// program's own encoders: every method, text and binary, garbled members,
// directories, damaged members and the refusals of unsafe names.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format/header.h"
#include "tests/commands/packed_member.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/expected_text.h"

namespace ekv::extract_test {
namespace {

namespace fs = std::filesystem;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::Sandbox;
using test::ArchiveBuilder;

using test::kBanner;
// Whole-output comparisons start from this text. E and T print it to standard output; P keeps
// standard output for member data, so there the same text is expected in r.err.
const std::string& kHead = test::kProcessingHead;

// Sets the name and type and leaves the other fields at the MemberSpec defaults. Tests change
// host, mode or garble modifier before packed_member runs, but CRC, size or data after it, so that
// header and data then disagree.
MemberSpec named(const std::string& name, uint8_t file_type = format::type_binary) {
  MemberSpec m;
  m.name = name;
  m.file_type = file_type;
  return m;
}

// Members go in with the order of the list, and the expected outputs rely on that order. The end
// marker is part of the result; a test that needs an archive without one has to use ArchiveBuilder
// itself.
Bytes archive_of(const std::vector<MemberSpec>& members) {
  ArchiveBuilder b;
  b.archive();
  for (const MemberSpec& m : members) b.member(m);
  b.end_marker();
  return b.bytes();
}

// Copies by range, so zero bytes inside the data are kept and the result can be compared with what
// box.read returns.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The file clock's epoch is up to the library, so the time goes through to_sys to count from 1970.
// The cast drops fractions of a second. A missing file throws here, because last_write_time is
// called without an error code.
int64_t unix_time_of(const Sandbox& box, const std::string& name) {
  const auto t = fs::last_write_time(box.path(name));
  return std::chrono::duration_cast<std::chrono::seconds>(
             fs::file_time_type::clock::to_sys(t).time_since_epoch())
      .count();
}

// 2005-06-07 08:09:10 UTC.
constexpr int64_t kSampleUnix = 1118131750;

// The sandbox is new for each method, so E finds no earlier output to ask about and one method's
// files cannot pass for another's.
TEST(Extract, EveryMethodRoundTripsWithDateRestored) {
  const Bytes text = sample_text(70000);
  Bytes binary(40000);
  // Fixed arithmetic gives the same non-text bytes on every run: i = 1 gives 7919 >> 3 = 989,
  // stored as 221, and i = 2 gives 1979, stored as 187. The largest product, about 317 million,
  // still fits in 32 bits.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>((i * 7919u) >> 3);
  for (int method = 0; method <= 4; ++method) {
    SCOPED_TRACE(method);
    Sandbox box;
    box.write("TEST.EKV", archive_of({packed_member(named("TEXT.TXT"), text, method),
                                      packed_member(named("DATA.BIN"), binary, method)}));
    RunResult r = box.run({"e", "test"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, std::string(kHead) +
                         "Extracting TEXT.TXT       OK        \n"
                         "Extracting DATA.BIN       OK        \n"
                         "    2 file(s)\n");
    EXPECT_EQ(box.read("TEXT.TXT"), str(text));
    EXPECT_EQ(box.read("DATA.BIN"), str(binary));
    // The constant is the UTC reading of the member's date, so this holds just where the run
    // treats member dates as UTC.
    EXPECT_EQ(unix_time_of(box, "TEXT.TXT"), kSampleUnix);

    // The extracted files are still on disk here. Without -jt1 they are not compared, so the lines
    // have no "Matched" or "NOT found" in them.
    r = box.run({"t", "test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kHead) +
                         "Testing TEXT.TXT       OK        \n"
                         "Testing DATA.BIN       OK        \n"
                         "    2 file(s)\n");
  }
}

// The packed data hold bare line feeds, and the carriage returns are added on output: 8 bytes in
// the archive become 10 on disk. Status 0 shows that the longer output does not upset the member's
// check.
TEST(Extract, TextMemberIsWrittenWithDosLineEnds) {
  Sandbox box;
  box.write("TEST.EKV", archive_of({packed_member(named("A.TXT", format::type_text),
                                                  bytes_of("one\ntwo\n"), 1)}));
  RunResult r = box.run({"e", "test"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("A.TXT"), "one\r\ntwo\r\n");
}

// Both members claim the same foreign host, so the type alone decides. In text the top bit is
// cleared: 0xC1 becomes 0x41 'A' and 0xE2 becomes 0x62 'b', while 'z' stays. The binary keeps its
// bytes and gets a warning, which does not change the status.
TEST(Extract, ForeignHostTextLosesTopBitsBinaryIsWarnedAbout) {
  Sandbox box;
  MemberSpec text = named("T.TXT", format::type_text);
  text.host_os = 2;
  MemberSpec binary = named("B.BIN");
  binary.host_os = 2;
  box.write("TEST.EKV", archive_of({packed_member(text, bytes_of("\xC1\xE2z\n"), 0),
                                    packed_member(binary, bytes_of("\xC1\xE2"), 0)}));
  RunResult r = box.run({"e", "test"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("T.TXT"), "Abz\r\n");
  EXPECT_EQ(box.read("B.BIN"), "\xC1\xE2");
  EXPECT_NE(r.out.find("Extracting B.BIN        , Warning! Binary file from a different OS  OK"),
            std::string::npos)
      << r.out;
}

// Backslashes in member names become folders on disk for X. With -jyc the run creates DOCS and
// SUB, and the exact output below leaves no room for a question about them.
TEST(Extract, FullPathsAndBareNames) {
  Sandbox box;
  box.write("TEST.EKV", archive_of({packed_member(named("DOCS\\SUB\\GUIDE.TXT"), bytes_of("g"), 1),
                                    packed_member(named("README"), bytes_of("r"), 0)}));
  RunResult r = box.run({"x", "test", "-jyc"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("DOCS/SUB/GUIDE.TXT"), "g");
  EXPECT_EQ(box.read("README"), "r");
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Extracting DOCS\\SUB\\GUIDE.TXT          OK        \n"
                       "Extracting README         OK        \n"
                       "    2 file(s)\n");

  // E takes the bare name, into the base directory.
  r = box.run({"e", "test", "OUT\\", "-y"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("OUT/GUIDE.TXT"), "g");
  // Nothing in the test creates OUT beforehand; the run with -y makes it. The line shows the
  // stored path first and then the real target, since the two differ here.
  EXPECT_NE(r.out.find("Extracting DOCS\\SUB\\GUIDE.TXT         to OUT\\GUIDE.TXT               OK"), std::string::npos)
      << r.out;
}

// A directory member has no data, so it skips packed_member. The archive has no member for TREE
// itself: X must create the missing parent as well as EMPTY.
TEST(Extract, DirectoryMemberIsCreated) {
  Sandbox box;
  MemberSpec dir = named("TREE\\EMPTY", format::type_directory);
  dir.access_mode = 0x10;
  box.write("TEST.EKV", archive_of({dir}));
  RunResult r = box.run({"x", "test", "-y"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_directory(box.path("TREE/EMPTY")));
  EXPECT_NE(r.out.find("Extracting TREE\\EMPTY                  OK        \n"), std::string::npos)
      << r.out;
}

// Method 0 checks garbling on unpacked bytes, 1 and 4 check it on top of two packing methods. The
// modifier is set before packed_member is called, because that call garbles the data and has to
// use the value the header will carry.
TEST(Extract, GarbledMembers) {
  const Bytes data = sample_text(30000, 7);
  for (int method : {0, 1, 4}) {
    SCOPED_TRACE(method);
    Sandbox box;
    MemberSpec m = named("SECRET.TXT");
    m.garble_modifier = 0x5A;
    box.write("TEST.EKV", archive_of({packed_member(m, data, method, "open sesame")}));

    // Without a password the member is skipped before any output is made, and the skip counts as
    // an error. As no file is left, the next run can extract without an overwrite question.
    RunResult r = box.run({"e", "test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("File is password encrypted, Skipped SECRET.TXT\n"), std::string::npos)
        << r.out;
    EXPECT_FALSE(box.exists("SECRET.TXT"));

    // The password contains a space, so the switch with its value has to stay one element of the
    // argument list.
    r = box.run({"e", "test", "-gopen sesame"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(box.read("SECRET.TXT"), str(data));

    // -g? asks for the password without echo.
    RunOptions typed;
    typed.stdin_text = "open sesame\n";
    r = box.run({"t", "test", "-g?"}, typed);
    EXPECT_EQ(r.status, 0) << r.out;
    // rfind with position 0 tests for a prefix: the prompt must come directly after the banner,
    // before the archive is processed. The line feed right behind the prompt also means that a
    // program printing the typed password would fail here.
    EXPECT_EQ(r.out.rfind(std::string(kBanner) + "Enter garble password: \n", 0), 0u) << r.out;
  }
}

// Standard input is a terminal here, unlike the piped password in GarbledMembers. Without
// script(1) the case cannot be run, so it is skipped instead of failing.
TEST(Extract, PasswordPromptOnATerminal) {
  if (!e2e::terminal_available()) GTEST_SKIP() << "script(1) is not installed";
  Sandbox box;
  box.write("TEST.EKV",
            archive_of({packed_member(named("S.TXT"), bytes_of("secret data"), 1, "hidden pw")}));
  RunOptions o;
  o.terminal = true;
  o.stdin_text = "hidden pw\n";
  RunResult r = box.run({"e", "test", "-g?"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  // (The harness types everything before the program starts, so the
  // terminal has echoed it already; the echo-free read has its own tests.)
  EXPECT_NE(r.out.find("Enter garble password: \n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("S.TXT"), "secret data");
}

// The member is stored, so a wrong password still yields the right number of bytes, just different
// ones. The CRC is what reveals it, after the data were decoded, and the output must therefore be
// deleted again.
TEST(Extract, WrongPasswordIsACrcError) {
  Sandbox box;
  box.write("TEST.EKV",
            archive_of({packed_member(named("S.TXT"), sample_text(5000), 0, "right")}));
  RunResult r = box.run({"e", "test", "-gwrong"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("Extracting S.TXT          CRC error!\n"), std::string::npos) << r.out;
  EXPECT_FALSE(box.exists("S.TXT"));
}

// A member with `data` packed by `method`, then damaged by `damage`.
struct Damage {
  // Shown through SCOPED_TRACE, so a failure names the row of the table.
  const char* what;
  int method;
  // A plain function pointer is enough because the lambdas in the table capture nothing. It is
  // applied after packing, so it can spoil the data, the CRC or the size independently of each
  // other.
  void (*damage)(MemberSpec&);
  const char* message;  // what follows the name on the member's line
};

// Two rows add 40 zero bytes but keep the CRC and original size: a decoder that stopped happily at
// the original size would report OK, yet the verdict must be an error. The cut row halves data
// that the builder then writes as a whole member, so the next header is still found.
const Damage kDamage[] = {
    {"stored, wrong CRC", 0, [](MemberSpec& m) { m.file_crc = 1; }, "CRC error!\n"},
    {"packed, wrong CRC", 1, [](MemberSpec& m) { m.file_crc = 1; }, "CRC error!\n"},
    {"trailing bytes after a whole stream", 1,
     [](MemberSpec& m) { m.data.insert(m.data.end(), 40, 0); }, "CRC error!\n"},
    {"method 4, trailing bytes", 4, [](MemberSpec& m) { m.data.insert(m.data.end(), 40, 0); },
     "CRC error!\n"},
    {"stream cut short (its size says so)", 1, [](MemberSpec& m) { m.data.resize(m.data.size() / 2); },
     "CRC error!\n"},
    {"garbage tables", 2,
     [](MemberSpec& m) {
       // The first two bytes stay as packed and the next ten are overwritten. This row expects the
       // longer message, as the decoder finds the data themselves invalid before a CRC could be
       // compared.
       for (size_t i = 2; i < 12 && i < m.data.size(); ++i) m.data[i] = 0xFF;
     },
     "Bad file data, CRC error!\n"},
    {"lying original size", 1, [](MemberSpec& m) { m.original_size += 100000; }, "CRC error!\n"},
};

// The damaged member comes first on purpose: GOOD.TXT must still be extracted after it, which
// proves that the archive loop finds the next header whatever the decoder consumed.
TEST(Extract, DamagedMembersAreCrcErrorsAndTheirOutputIsDeleted) {
  for (const Damage& d : kDamage) {
    SCOPED_TRACE(d.what);
    MemberSpec m = packed_member(named("BAD.TXT"), sample_text(60000, 3), d.method);
    d.damage(m);
    Sandbox box;
    box.write("TEST.EKV", archive_of({m, packed_member(named("GOOD.TXT"), bytes_of("fine"), 1)}));
    RunResult r = box.run({"e", "test"});
    EXPECT_EQ(r.status, 3);
    // The total counts the good member alone, the error is counted separately, and status 3 holds
    // for the run although its last member succeeded.
    EXPECT_EQ(r.out, std::string(kHead) + "Extracting BAD.TXT        " + d.message +
                         "Extracting GOOD.TXT       OK        \n"
                         "    1 file(s)\n"
                         "\nFound     1 error(s)!\n");
    EXPECT_FALSE(box.exists("BAD.TXT"));
    EXPECT_EQ(box.read("GOOD.TXT"), "fine");

    // -jr keeps what was written; T reports the same verdict.
    r = box.run({"e", "test", "-jr", "-y", "BAD.TXT"});
    // BAD.TXT was named in the arguments, so GOOD.TXT, already on disk from the first run, takes
    // no part. Keeping the output does not soften the verdict: the status is still 3.
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(box.exists("BAD.TXT"));
    r = box.run({"t", "test"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find(std::string("Testing BAD.TXT        ") + d.message), std::string::npos)
        << r.out;
  }
}

// The wrong CRC forces the deletion of an output whose member asks for a read-only file. The mode
// must not get in the way of that clean-up.
TEST(Extract, DamagedReadOnlyMemberLeavesNoFile) {
  MemberSpec m = packed_member(named("RO.TXT"), bytes_of("read only"), 1);
  m.access_mode = 0x21;
  m.file_crc = 9;
  Sandbox box;
  box.write("TEST.EKV", archive_of({m}));
  RunResult r = box.run({"e", "test"});
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(box.exists("RO.TXT"));
}

// Packed bytes cut off where they were zero: the bit reader's zero fill
// would give back the same bits, but the symbols need bits the member does
// not hold, and that alone makes it a CRC error.
TEST(Extract, MemberNeedingBitsBeyondItsDataIsACrcError) {
  // The limit is cumulative: at most 4 cases after method 1, 8 after method 2, 12 and 16 after
  // methods 3 and 4. If one method yields too few, later ones may use up the rest. Sizes run from
  // 237 for seed 1 to 1643 for seed 39.
  int cases = 0;
  for (int method = 1; method <= 4; ++method) {
    for (unsigned seed = 1; seed < 40 && cases < 4 * method; ++seed) {
      MemberSpec m = packed_member(named("Z.TXT"), sample_text(200 + seed * 37, seed), method);
      // Passes over members that ended up stored, which have no bit stream, and those whose last
      // packed byte is not zero, because cutting them would change the bits read.
      if (m.method == 0 || m.data.empty() || m.data.back() != 0) continue;
      while (!m.data.empty() && m.data.back() == 0) m.data.pop_back();
      ++cases;
      SCOPED_TRACE(method);
      SCOPED_TRACE(seed);
      Sandbox box;
      box.write("TEST.EKV", archive_of({m}));
      RunResult r = box.run({"t", "test"});
      EXPECT_EQ(r.status, 3);
      EXPECT_NE(r.out.find("Testing Z.TXT          CRC error!\n"), std::string::npos) << r.out;
    }
  }
  // Keeps the test from passing with nothing tested, for instance if a change to the encoders left
  // no stream that ends in a zero byte.
  EXPECT_GT(cases, 0);
}

// No end marker is added, so the archive ends with the member's data and the resize takes off a
// third of them.
TEST(Extract, TruncatedArchiveEndsWithACrcErrorAndNoOutput) {
  MemberSpec m = packed_member(named("CUT.TXT"), sample_text(50000, 5), 1);
  ArchiveBuilder b;
  b.archive().member(m);
  Bytes bytes = b.bytes();
  bytes.resize(bytes.size() - m.data.size() / 3);
  Sandbox box;
  box.write("TEST.EKV", bytes);
  RunResult r = box.run({"e", "test"});
  EXPECT_EQ(r.status, 3);
  // The member gets its own verdict first, then the read error ends the run without totals. The
  // status stays 3 from the CRC error, whereas listing a shortened archive ends with 2.
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Extracting CUT.TXT        CRC error!\n"
                       "\nCan't read file or unexpected end of file\n");
  EXPECT_FALSE(box.exists("CUT.TXT"));
}

// Each member has one reason to be refused, checked from its header. Method 4 is valid elsewhere
// in these tests, so that case depends on both fields: method 4 together with version_made 1.
TEST(Extract, RefusedMembers) {
  struct Case {
    const char* what;
    MemberSpec member;
    const char* line;
  };
  MemberSpec version = named("V.TXT");
  version.version_needed = 9;
  MemberSpec method = named("M.TXT");
  method.method = 7;
  MemberSpec old_fast = named("F.TXT");
  old_fast.method = 4;
  old_fast.version_made = 1;
  MemberSpec type = named("Y.TXT");
  type.file_type = 6;
  const Case cases[] = {
      {"version", version, "Unknown version: 9, Skipped V.TXT\n"},
      {"method", method, "Unknown method: 7, Skipped M.TXT\n"},
      {"method 4 from version 1", old_fast, "Unknown method: 4, Skipped F.TXT\n"},
      {"file type", type, "Unknown file type: 6, Skipped Y.TXT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is const, so the data go into a copy. They are never unpacked, but they must be
    // there: the program has to step over them by their size to reach OK.TXT.
    MemberSpec m = c.member;
    m.data = bytes_of("some bytes");
    Sandbox box;
    box.write("TEST.EKV", archive_of({m, packed_member(named("OK.TXT"), bytes_of("ok"), 0)}));
    RunResult r = box.run({"e", "test"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(kHead) + c.line +
                         "Extracting OK.TXT         OK        \n"
                         "    1 file(s)\n"
                         "\nFound     1 error(s)!\n");
    // Testing skips it without counting an error.
    r = box.run({"t", "test"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(c.line), std::string::npos);
  }
}

// A name that matches nothing gives a count of zero plus one error, and not a message of its own.
TEST(Extract, MissingMemberIsAnError) {
  Sandbox box;
  box.write("TEST.EKV", archive_of({packed_member(named("A.TXT"), bytes_of("a"), 1)}));
  RunResult r = box.run({"e", "test", "NOFILE.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kHead) +
                       "    0 file(s)\n"
                       "\nFound     1 error(s)!\n");
}

// Data and messages go to different streams, so the output can be piped on. The text member gains
// a carriage return here too, while the line feed in the binary one stays as it is.
TEST(Extract, PrintWritesToStandardOutput) {
  Sandbox box;
  box.write("TEST.EKV",
            archive_of({packed_member(named("A.TXT", format::type_text), bytes_of("line\n"), 1),
                        packed_member(named("B.BIN"), bytes_of("raw\n"), 0)}));
  RunResult r = box.run({"p", "test"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "line\r\nraw\n");
  EXPECT_EQ(r.err, std::string(kHead) +
                       "Extracting A.TXT         to STDOUT  OK        \n"
                       "Extracting B.BIN         to STDOUT  OK        \n"
                       "    2 file(s)\n");
}

TEST(Extract, PrintToAFailingDeviceIsAWriteError) {
  // /dev/full is a character device that refuses every byte: the data are
  // lost, so the run must not report success.
  Sandbox box;
  box.write("TEST.EKV", archive_of({packed_member(named("B.BIN"), Bytes(50000, 'x'), 1)}));
  RunOptions o;
  o.stdout_path = "/dev/full";
  RunResult r = box.run({"p", "test"}, o);
  // The messages are still readable because P writes them to standard error, which is not
  // redirected to the device.
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_NE(r.err.find("\nCan't write file. Disk full?\n"), std::string::npos) << r.err;
}

TEST(Extract, SampleShowsPagesAndStopsWhenEnough) {
  Sandbox box;
  Bytes lines;
  for (int i = 0; i < 60; ++i) {
    const std::string l = "line " + std::to_string(i) + "\n";
    lines.insert(lines.end(), l.begin(), l.end());
  }
  box.write("TEST.EKV", archive_of({packed_member(named("A.TXT", format::type_text), lines, 1)}));
  // -y: enough after the first page, without asking; a cut member is no CRC error.
  RunResult r = box.run({"s", "test", "-y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("\nline 0\nline 1\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("line 40"), std::string::npos);
  EXPECT_NE(r.err.find("Extracting A.TXT         to STDOUT  "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("CRC error"), std::string::npos) << r.err;
}

// The first answer is empty, so the prompt appears twice; the second answer then serves both
// members, since no further input follows. The backslashes keep the shell from expanding $$ in the
// temporary file's name. Appending with >> makes the order of the members visible.
TEST(Extract, BatchCommandRunsOnEachMember) {
  Sandbox box;
  box.write("TEST.EKV", archive_of({packed_member(named("A.TXT"), bytes_of("alpha"), 1),
                                    packed_member(named("B.TXT"), bytes_of("beta"), 0)}));
  RunOptions typed;
  typed.stdin_text = "\ncat EKVTEMP.\\$\\$\\$ >> all.out\n";
  RunResult r = box.run({"b", "test"}, typed);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("all.out"), "alphabeta");
  EXPECT_FALSE(box.exists("EKVTEMP.$$$"));
  EXPECT_NE(r.out.find("Enter system command: Enter system command: "), std::string::npos) << r.out;

  r = box.run({"b", "test", "-jqcat EKVTEMP.\\$\\$\\$ >> q.out"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("q.out"), "alphabeta");
}

// "before" and "after!" are both 6 bytes long, so equal sizes do not settle it and the contents
// must be compared. The count includes all three members, as their own data are intact; the
// mismatch and the missing file make the two errors.
TEST(Extract, CompareWithFilesOnDisk) {
  Sandbox box;
  box.write("TEST.EKV", archive_of({packed_member(named("A.TXT"), bytes_of("same"), 1),
                                    packed_member(named("B.TXT"), bytes_of("before"), 1),
                                    packed_member(named("C.TXT"), bytes_of("gone"), 0)}));
  box.write("A.TXT", "same");
  box.write("B.TXT", "after!");
  RunResult r = box.run({"t", "test", "-jt1"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Testing A.TXT          Matched,     OK        \n"
                       "Testing B.TXT          NOT matched, OK        \n"
                       "Testing C.TXT          NOT found,   OK        \n"
                       "    3 file(s)\n"
                       "\nFound     2 error(s)!\n");
}

// With a base directory, -jt1 compares each member with the file below it,
// and the line names the file compared.
TEST(Extract, CompareBelowABaseDirectoryNamesTheFileCompared) {
  Sandbox box;
  box.write("TEST.EKV", archive_of({packed_member(named("A.TXT"), bytes_of("same"), 1),
                                    packed_member(named("B.TXT"), bytes_of("before"), 1)}));
  box.write("CMP/A.TXT", "same");
  box.write("CMP/B.TXT", "after!");
  box.write("B.TXT", "before");  // beside the archive: not the file compared
  RunResult r = box.run({"t", "-jt1", "test", "CMP\\"});
  EXPECT_EQ(r.status, 3);
  // B.TXT is the telling line: had the file beside the archive been read, it would say Matched,
  // because that file holds the member's bytes.
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Testing CMP\\A.TXT                   Matched,     OK        \n"
                       "Testing CMP\\B.TXT                   NOT matched, OK        \n"
                       "    2 file(s)\n"
                       "\nFound     1 error(s)!\n");
}

// The damaged member is the second one. A.TXT missing afterwards shows that the test pass covers
// the whole archive before the first file is written, not member by member.
TEST(Extract, TestFirstWithJtStopsBeforeExtracting) {
  Sandbox box;
  MemberSpec bad = packed_member(named("BAD.TXT"), bytes_of("bad"), 1);
  bad.file_crc = 5;
  box.write("TEST.EKV", archive_of({packed_member(named("A.TXT"), bytes_of("a"), 1), bad}));
  RunResult r = box.run({"e", "test", "-jt"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Testing A.TXT          OK        \n"
                       "Testing BAD.TXT        CRC error!\n"
                       "\nFound     1 error(s)!\n");
  EXPECT_FALSE(box.exists("A.TXT"));

  // The failed run wrote nothing, so this one needs no -y. With a sound archive both passes show
  // up in the output, and the total counts A.TXT once.
  box.write("TEST.EKV", archive_of({packed_member(named("A.TXT"), bytes_of("a"), 1)}));
  r = box.run({"e", "test", "-jt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kHead) +
                       "Testing A.TXT          OK        \n"
                       "Extracting A.TXT          OK        \n"
                       "    1 file(s)\n");
}

}  // namespace
}  // namespace ekv::extract_test
