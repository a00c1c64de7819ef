// Commands A, U, F and M end to end: the built ekv adds files and trees to
// archives, and the test reads each archive back with the decoders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/listing.h"
#include "format/header.h"
#include "tests/support/archive_reader.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/sample_text.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/expected_text.h"

namespace ekv::e2e {
namespace {

using test::ReadArchive;

using test::kBanner;
// 2020-01-02 03:04:06 UTC, the clock of every run.
constexpr int64_t kNow = 1577934246;

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

using test::noise;
using test::prose;

void set_mtime(const Sandbox& box, const std::string& name, int64_t seconds) {
  struct utimbuf t{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
  ASSERT_EQ(utime(box.path(name).c_str(), &t), 0) << name;
}

RunOptions clock() {
  RunOptions o;
  o.source_date_epoch = kNow;
  return o;
}

RunResult run(const Sandbox& box, const std::vector<std::string>& args, RunOptions o = clock()) {
  if (!o.source_date_epoch) o.source_date_epoch = kNow;
  return box.run(args, o);
}

ReadArchive archive(const Sandbox& box, const std::string& name = "TEST.EKV",
                    const std::string& password = "") {
  const std::string bytes = box.read(name);
  ReadArchive read = test::read_archive(std::vector<uint8_t>(bytes.begin(), bytes.end()), password);
  EXPECT_EQ(read.error, "") << name;
  return read;
}

std::vector<std::string> names(const ReadArchive& a) {
  std::vector<std::string> out;
  for (const auto& m : a.members) out.push_back(m.header.file_name);
  return out;
}

std::string data(const test::ReadMember& m) { return std::string(m.data.begin(), m.data.end()); }

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The start of a file's line: the verb, the name padded to 13 columns and
// two blanks.
std::string line_start(const std::string& verb, const std::string& name) {
  std::string padded = name;
  if (padded.size() < 13) padded.resize(13, ' ');
  return verb + padded + "  ";
}

std::string ratio_text(const format::Header& h) {
  const unsigned r = driver::ratio_permille(static_cast<int32_t>(h.compressed_size),
                                            static_cast<int32_t>(h.original_size));
  char text[24];
  std::snprintf(text, sizeof text, "%3u.%u%%    \n", r / 10, r % 10);
  return text;
}

TEST(Add, NewArchiveOutputLineByLine) {
  Sandbox box;
  box.write("A.TXT", prose(5000));
  box.write("B.DAT", std::string("xyz"));
  auto r = run(box, {"a", "test", "A.TXT", "B.DAT"});
  EXPECT_EQ(r.status, 0) << r.out;
  const ReadArchive a = archive(box);
  ASSERT_EQ(a.members.size(), 2u);
  const auto& h = a.members[0].header;
  EXPECT_EQ(r.out, std::string(kBanner) + "Creating archive  : TEST.EKV\n" +
                       line_start("Adding    ", "A.TXT") + ratio_text(h) +
                       line_start("Adding    ", "B.DAT") + "100.0%    \n" +
                       "    2 file(s)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(a.ends_cleanly);
  EXPECT_EQ(a.archive_header.file_name, "TEST.EKV");
}

// Each method over a tree with a text, a file that does not pack and an
// empty file; -r walks the directories depth-first.
TEST(Add, TreeWithEveryMethodReadsBack) {
  for (int method = 0; method <= 4; ++method) {
    SCOPED_TRACE(method);
    Sandbox box;
    box.write("TREE/A.TXT", prose(40000));
    box.write("TREE/SUB/B.BIN", noise(3000));
    box.write("TREE/SUB/DEEP/EMPTY", std::string());
    auto r = run(box, {"a", "-r", "-m" + std::to_string(method), "test", "TREE\\*.*"});
    ASSERT_EQ(r.status, 0) << r.out;
    const ReadArchive a = archive(box);
    ASSERT_EQ(names(a), (std::vector<std::string>{"TREE\\A.TXT", "TREE\\SUB\\B.BIN",
                                                  "TREE\\SUB\\DEEP\\EMPTY"}));
    EXPECT_EQ(data(a.members[0]), prose(40000));
    EXPECT_EQ(data(a.members[1]), noise(3000));
    for (const auto& m : a.members) {
      EXPECT_TRUE(m.crc_ok) << m.header.file_name;
      EXPECT_EQ(m.header.header_flags & format::flag_slash_path, format::flag_slash_path);
      EXPECT_EQ(m.header.version_made, 6);
    }
    EXPECT_EQ(a.members[0].header.method, method);
    EXPECT_LT(a.members[0].header.compressed_size, method == 0 ? 40001u : 20000u);
    // Random bytes do not pack: stored instead.
    EXPECT_EQ(a.members[1].header.method, 0);
    EXPECT_EQ(a.members[1].header.compressed_size, 3000u);
    // An empty file: methods 1-3 fall back to storing, method 4 writes nothing.
    EXPECT_EQ(a.members[2].header.method, method == 4 ? 4 : 0);
    EXPECT_EQ(a.members[2].header.compressed_size, 0u);
    auto list = run(box, {"l", "test"});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(contains(list.out, "    3 files")) << list.out;
  }
}

// An archive made by another writer, with a member comment: U replaces the
// newer file (keeping the comment), keeps the older one's member, adds the
// new file; F only freshens.
TEST(Add, UpdateAndFreshenOfAnExistingArchive) {
  for (const char* command : {"u", "f"}) {
    SCOPED_TRACE(command);
    Sandbox box;
    test::ArchiveBuilder b;
    b.archive({});
    test::MemberSpec old_a;
    old_a.name = "A.TXT";
    old_a.data = bytes_of("old a");
    old_a.comment = "kept comment";
    old_a.mtime = test::pack_dos_time(2010, 1, 1, 0, 0, 0);
    test::MemberSpec old_b;
    old_b.name = "B.TXT";
    old_b.data = bytes_of("old b");
    old_b.mtime = test::pack_dos_time(2019, 1, 1, 0, 0, 0);
    b.member(old_a).member(old_b).end_marker();
    box.write("TEST.EKV", b.bytes());
    box.write("A.TXT", std::string("new a"));
    box.write("B.TXT", std::string("new b"));
    box.write("C.TXT", std::string("new c"));
    set_mtime(box, "A.TXT", 1420070400);  // 2015: newer than the member
    set_mtime(box, "B.TXT", 1420070400);  // older than the member
    auto r = run(box, {command, "test", "*.TXT"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "Updating archive  : TEST.EKV\n")) << r.out;
    EXPECT_TRUE(contains(r.out, line_start("Updating  ", "A.TXT"))) << r.out;
    EXPECT_FALSE(contains(r.out, "B.TXT")) << r.out;
    const ReadArchive a = archive(box);
    const bool update = std::string(command) == "u";
    ASSERT_EQ(a.members.size(), update ? 3u : 2u);
    EXPECT_EQ(data(a.members[0]), "new a");
    EXPECT_EQ(a.members[0].header.comment, "kept comment");
    EXPECT_EQ(data(a.members[1]), "old b");
    if (update) {
      EXPECT_EQ(data(a.members[2]), "new c");
      EXPECT_TRUE(contains(r.out, "Adding    C.TXT")) << r.out;
    }
  }
}

// A on an existing member replaces it whatever the dates; -jb keeps the old
// version as a backup in front of the new one; -n adds only new files.
TEST(Add, ReplaceBackupAndOnlyNew) {
  Sandbox box;
  box.write("A.TXT", std::string("first"));
  ASSERT_EQ(run(box, {"a", "test", "A.TXT"}).status, 0);
  box.write("A.TXT", std::string("second"));
  auto r = run(box, {"a", "test", "A.TXT"});
  EXPECT_TRUE(contains(r.out, "Replacing A.TXT")) << r.out;
  box.write("A.TXT", std::string("third"));
  r = run(box, {"a", "-jb", "test", "A.TXT"});
  EXPECT_TRUE(contains(r.out, "Marking   A.TXT\n")) << r.out;
  ReadArchive a = archive(box);
  ASSERT_EQ(a.members.size(), 2u);
  EXPECT_EQ(data(a.members[0]), "second");
  EXPECT_TRUE(a.members[0].header.header_flags & format::flag_backup);
  EXPECT_EQ(data(a.members[1]), "third");
  EXPECT_FALSE(a.members[1].header.header_flags & format::flag_backup);

  box.write("A.TXT", std::string("fourth"));
  box.write("N.TXT", std::string("new"));
  r = run(box, {"a", "-n", "test", "*.TXT"});
  a = archive(box);
  ASSERT_EQ(a.members.size(), 3u);
  EXPECT_EQ(data(a.members[1]), "third");
  EXPECT_EQ(data(a.members[2]), "new");
}

TEST(Add, ArchiveIsNeverAddedToItself) {
  Sandbox box;
  box.write("A.TXT", std::string("a"));
  ASSERT_EQ(run(box, {"a", "test", "*.*"}).status, 0);
  auto r = run(box, {"a", "test", "*.*"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(names(archive(box)), (std::vector<std::string>{"A.TXT"}));
}

// Which files go in, and under which names: base directories, -e, -e1,
// -jf, exclusions, list files, -js.
TEST(Add, SelectionAndStoredNames) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"a base directory stays in the name", {"-r", "test", "SRC\\", "*.C"}, {"SRC\\A.C", "SRC\\LIB\\B.C"}},
      {"-e1 leaves the base directory out", {"-r", "-e1", "test", "SRC\\", "*.C"}, {"A.C", "LIB\\B.C"}},
      {"-e stores bare names", {"-r", "-e", "test", "SRC\\*.C"}, {"A.C", "B.C"}},
      {"-x excludes by pattern", {"-r", "-x*.H", "test", "SRC\\*.*"}, {"SRC\\A.C", "SRC\\LIB\\B.C"}},
      {"a list file names the files", {"test", "!LIST"}, {"SRC\\A.H", "SRC\\LIB\\B.C"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("SRC/A.C", prose(300));
    box.write("SRC/A.H", prose(200));
    box.write("SRC/LIB/B.C", prose(100));
    box.write("LIST", std::string("src\\a.h\r\nSRC\\LIB\\B.C\n"));
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(box, args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(names(archive(box)), c.stored) << r.out;
  }
}

// A leading ..\ is not stored unless -jf keeps the path as given.
TEST(Add, ParentPrefixIsDroppedUnlessFullPath) {
  Sandbox box;
  box.write("UP.TXT", std::string("up"));
  box.write("W/KEEP", std::string());
  RunOptions o = clock();
  o.cwd = "W";
  ASSERT_EQ(run(box, {"a", "test", "..\\UP.TXT"}, o).status, 0);
  EXPECT_EQ(names(archive(box, "W/TEST.EKV")), (std::vector<std::string>{"UP.TXT"}));
  ASSERT_EQ(run(box, {"a", "-jf", "full", "..\\UP.TXT"}, o).status, 0);
  EXPECT_EQ(names(archive(box, "W/FULL.EKV")), (std::vector<std::string>{"..\\UP.TXT"}));
}

TEST(Add, StoreSuffixesAreNotPacked) {
  Sandbox box;
  box.write("IN.ZIP", prose(5000));
  box.write("IN.TXT", prose(5000));
  auto r = run(box, {"a", "-js", "test", "IN.*"});
  EXPECT_EQ(r.status, 0) << r.out;
  const ReadArchive a = archive(box);
  ASSERT_EQ(a.members.size(), 2u);
  for (const auto& m : a.members) {
    EXPECT_EQ(m.header.method, m.header.file_name == "IN.ZIP" ? 0 : 1) << m.header.file_name;
    EXPECT_TRUE(m.crc_ok);
  }
}

// Text members: CR LF read as LF; a file that loses more than a fifth in
// text mode is packed again as binary; a high byte makes -t1 binary, -t1g
// keeps it text.
TEST(Add, TextTypeProbeAndRearchiving) {
  Sandbox box;
  std::string crlf;
  while (crlf.size() < 20000) crlf += "\r\n";
  box.write("CRLF.TXT", crlf);
  box.write("LINES.TXT", std::string("one\r\ntwo\r\n") + prose(3000));
  std::string high = prose(5000);
  high[100] = static_cast<char>(0xE9);
  box.write("HIGH.TXT", high);
  auto r = run(box, {"a", "-t1", "test", "CRLF.TXT", "LINES.TXT", "HIGH.TXT"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "       \nRe-archiving CRLF.TXT as a binary file\n" +
                                  line_start("Adding    ", "CRLF.TXT"))) << r.out;
  ReadArchive a = archive(box);
  ASSERT_EQ(a.members.size(), 3u);
  EXPECT_EQ(a.members[0].header.file_type, format::type_binary);
  EXPECT_EQ(data(a.members[0]), crlf);
  EXPECT_EQ(a.members[1].header.file_type, format::type_text);
  EXPECT_EQ(data(a.members[1]), "one\ntwo\n" + prose(3000));
  EXPECT_EQ(a.members[2].header.file_type, format::type_binary);

  r = run(box, {"a", "-t1g", "test", "HIGH.TXT"});
  a = archive(box);
  EXPECT_EQ(a.members[2].header.file_type, format::type_text);
  EXPECT_TRUE(a.members[2].crc_ok);
}

// readme and README are one DOS name: one member, a one-line warning.
TEST(Add, NamesDifferingOnlyInCaseGiveOneMember) {
  Sandbox box;
  box.write("README", std::string("upper"));
  box.write("readme", std::string("lower"));
  box.write("sub/Mixed.Txt", std::string("mixed"));
  auto r = run(box, {"a", "-r", "test", "*.*"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "Skipping README: another file of this name, differing only in "
                              "case, is added\n")) << r.out;
  const ReadArchive a = archive(box);
  ASSERT_EQ(names(a), (std::vector<std::string>{"README", "SUB\\MIXED.TXT"}));
  EXPECT_EQ(data(a.members[0]), "upper");
  EXPECT_EQ(data(a.members[1]), "mixed");

  // -e gives two files one bare name: the same rule.
  box.write("X/A.TXT", std::string("x"));
  box.write("Y/A.TXT", std::string("y"));
  r = run(box, {"a", "-e", "-r", "bare", "A.TXT"});
  EXPECT_TRUE(contains(r.out, "Skipping Y\\A.TXT: X\\A.TXT is added under the same name A.TXT\n"))
      << r.out;
  EXPECT_EQ(names(archive(box, "BARE.EKV")), (std::vector<std::string>{"A.TXT"}));
}

// A tree typed in another case than the disk's, deeper and wider than the
// folders the packing keeps, with folders whose names differ only in case:
// every member holds the bytes of the very file its name was found as.
TEST(Add, EveryFileOfADeepTreeIsReadFromItsOwnFolder) {
  Sandbox box;
  std::vector<std::string> files;
  for (const char* folder : {"tree/Sub", "tree/sub", "tree/sub/deep", "tree/Sub/deep"}) {
    files.push_back(std::string(folder) + "/" + (folder[5] == 'S' ? "upper" : "lower") + ".txt");
  }
  for (int i = 0; i < 12; ++i) {
    files.push_back("tree/wide/f" + std::to_string(i) + "/g/file.txt");
    files.push_back("tree/wide/f" + std::to_string(i) + "/top.txt");
  }
  for (const std::string& name : files) box.write(name, "bytes of " + name);
  const auto r = run(box, {"a", "-r", "test", "TREE\\*.*"});
  EXPECT_EQ(r.status, 0) << r.out;
  const ReadArchive a = archive(box);
  ASSERT_EQ(a.members.size(), files.size()) << r.out;
  for (const auto& m : a.members) {
    std::string host = m.header.file_name;
    for (char& c : host) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The disk's own spelling of the folders: Sub holds upper.txt.
    if (host.find("/upper.txt") != std::string::npos) host.replace(5, 3, "Sub");
    EXPECT_EQ(data(m), "bytes of " + host) << m.header.file_name;
  }
}

// 2147483648 bytes cannot be stored: refused by name, counted, the other
// files still go in.
TEST(Add, FileOfTwoGigabytesIsRefused) {
  Sandbox box;
  box.write("SMALL.TXT", std::string("small"));
  box.write("BIG.DAT", std::string());
  ASSERT_EQ(truncate(box.path("BIG.DAT").c_str(), int64_t{1} << 31), 0);
  auto r = run(box, {"a", "test", "*.*"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "Can't add BIG.DAT: a file of 2147483648 bytes or more can't be "
                              "archived\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Found     1 error(s)!")) << r.out;
  EXPECT_EQ(names(archive(box)), (std::vector<std::string>{"SMALL.TXT"}));
}

// M deletes what it archived, directories after their files; when the new
// archive cannot be installed, nothing is deleted.
TEST(Add, MoveDeletesOnlyOnceTheArchiveIsInstalled) {
  Sandbox box;
  box.write("D/A.TXT", prose(1000));
  box.write("D/S/B.TXT", prose(2000));
  RunOptions failing = clock();
  failing.env["EKV_FAULT"] = "rename:1:eio";
  auto r = run(box, {"m", "-r", "test", "D\\*.*"}, failing);
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_TRUE(box.exists("D/A.TXT"));
  EXPECT_TRUE(box.exists("D/S/B.TXT"));
  EXPECT_FALSE(contains(r.out, "Deleting")) << r.out;

  r = run(box, {"m", "-r", "test", "D\\*.*"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Deleting 2 files\n")) << r.out;
  EXPECT_FALSE(box.exists("D/A.TXT"));
  EXPECT_FALSE(box.exists("D/S/B.TXT"));
  const ReadArchive a = archive(box);
  ASSERT_EQ(a.members.size(), 2u);
  EXPECT_EQ(data(a.members[1]), prose(2000));
}

// M with -u: a file no newer than its member counts as done (the archive
// holds it), so it is deleted although nothing was packed.
TEST(Add, MoveWithUpdateDeletesFilesTheArchiveAlreadyHolds) {
  Sandbox box;
  box.write("A.TXT", std::string("a"));
  ASSERT_EQ(run(box, {"a", "test", "A.TXT"}).status, 0);
  const std::string before = box.read("TEST.EKV");
  auto r = run(box, {"m", "-u", "test", "A.TXT"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The copy of the member is read back before its file goes.
  EXPECT_TRUE(contains(r.out, "Testing A.TXT          OK        \nDeleting 1 files\n")) << r.out;
  EXPECT_FALSE(box.exists("A.TXT"));
  EXPECT_EQ(box.read("TEST.EKV"), before);
}

TEST(Add, QueryEachFile) {
  Sandbox box;
  box.write("A.TXT", std::string("a"));
  box.write("B.TXT", std::string("b"));
  RunOptions o = clock();
  o.stdin_text = "n\ny\n";
  auto r = run(box, {"a", "-q", "test", "A.TXT", "B.TXT"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(contains(r.out, "Add A.TXT? ")) << r.out;
  EXPECT_EQ(names(archive(box)), (std::vector<std::string>{"B.TXT"}));
}

TEST(Add, GarbledMembersNeedThePassword) {
  Sandbox box;
  box.write("A.TXT", prose(3000));
  auto r = run(box, {"a", "-gsecret", "test", "A.TXT"});
  EXPECT_EQ(r.status, 0) << r.out;
  const ReadArchive a = archive(box, "TEST.EKV", "secret");
  ASSERT_EQ(a.members.size(), 1u);
  EXPECT_TRUE(a.members[0].header.header_flags & format::flag_garbled);
  EXPECT_TRUE(a.members[0].crc_ok);
  EXPECT_EQ(data(a.members[0]), prose(3000));
}

// -jv: the two-line form with the method and sizes, and the totals line;
// -ji: the index lines and the restart record.
TEST(Add, VerboseLinesAndIndexFile) {
  Sandbox box;
  box.write("A.TXT", prose(10000));
  auto r = run(box, {"a", "-jv", "-jiINDEX", "test", "A.TXT"});
  EXPECT_EQ(r.status, 0) << r.out;
  const ReadArchive a = archive(box);
  ASSERT_EQ(a.members.size(), 1u);
  const auto& h = a.members[0].header;
  char sizes[64];
  std::snprintf(sizes, sizeof sizes, "%10ld bytes, ", static_cast<long>(h.compressed_size));
  EXPECT_TRUE(contains(r.out, std::string("Adding    binary file A.TXT        \n"
                                          "Compressing (1)      10000 bytes, ") + sizes))
      << r.out;
  EXPECT_TRUE(contains(r.out, "----------------------------------------------------------\n"
                              "    1 file(s)        10000 bytes, ")) << r.out;
  // The index is a DOS text file.
  const std::string index = box.read("INDEX");
  EXPECT_TRUE(contains(index, "\r\nA.TXT\r\nNext volume - 000 2          0 \r\n")) << index;
}

TEST(Add, DirectoriesAsMembersWithA1) {
  Sandbox box;
  box.write("TOP/IN/F.TXT", std::string("f"));
  auto r = run(box, {"a", "-a1", "-r", "test", "TOP\\*.*"});
  EXPECT_EQ(r.status, 0) << r.out;
  const ReadArchive a = archive(box);
  ASSERT_EQ(names(a), (std::vector<std::string>{"TOP\\IN", "TOP\\IN\\F.TXT"}));
  EXPECT_EQ(a.members[0].header.file_type, format::type_directory);
  EXPECT_EQ(a.members[0].header.version_needed, 3);
  EXPECT_EQ(a.members[0].header.compressed_size, 0u);
}

// -o and -ob take files by date; -c replaces a member whatever the dates.
TEST(Add, DateLimitsAndSkippingTheTimeCheck) {
  Sandbox box;
  box.write("OLD.TXT", std::string("old"));
  box.write("NEW.TXT", std::string("new"));
  set_mtime(box, "OLD.TXT", 946684800);   // 2000-01-01
  set_mtime(box, "NEW.TXT", 1420070400);  // 2015-01-01
  ASSERT_EQ(run(box, {"a", "-o100101", "after", "*.TXT"}).status, 0);
  EXPECT_EQ(names(archive(box, "AFTER.EKV")), (std::vector<std::string>{"NEW.TXT"}));
  ASSERT_EQ(run(box, {"a", "-ob100101", "before", "*.TXT"}).status, 0);
  EXPECT_EQ(names(archive(box, "BEFORE.EKV")), (std::vector<std::string>{"OLD.TXT"}));

  box.write("OLD.TXT", std::string("older still"));
  set_mtime(box, "OLD.TXT", 915148800);  // 1999: older than the member
  auto r = run(box, {"u", "before", "OLD.TXT"});
  EXPECT_EQ(data(archive(box, "BEFORE.EKV").members[0]), "old");
  r = run(box, {"u", "-c", "before", "OLD.TXT"});
  EXPECT_TRUE(contains(r.out, line_start("Updating  ", "OLD.TXT"))) << r.out;
  EXPECT_EQ(data(archive(box, "BEFORE.EKV").members[0]), "older still");
}

// -b1 takes only files whose archive bit is set and clears it afterwards,
// so that a second -b finds nothing new.
TEST(Add, ArchiveBitsSelectAndReset) {
  Sandbox box;
  box.write("A.TXT", std::string("a"));
  if (setxattr(box.path("A.TXT").c_str(), "user.ekvprobe", "1", 1, 0) != 0) {
    GTEST_SKIP() << "no extended attributes here";
  }
  removexattr(box.path("A.TXT").c_str(), "user.ekvprobe");
  auto r = run(box, {"a", "-b1", "first", "A.TXT"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(names(archive(box, "FIRST.EKV")), (std::vector<std::string>{"A.TXT"}));
  r = run(box, {"a", "-b", "second", "A.TXT"});
  EXPECT_TRUE(contains(r.out, "    0 file(s)\n")) << r.out;
  EXPECT_FALSE(box.exists("SECOND.EKV"));
}

// Plain -d asks before deleting; No keeps the files.
TEST(Add, DeleteAfterAddingAsksFirst) {
  for (const char* answer : {"n\n", "y\n"}) {
    SCOPED_TRACE(answer);
    Sandbox box;
    box.write("A.TXT", std::string("a"));
    RunOptions o = clock();
    o.stdin_text = answer;
    auto r = run(box, {"a", "-d", "test", "A.TXT"}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "OK to delete 1 files? ")) << r.out;
    EXPECT_EQ(box.exists("A.TXT"), answer[0] == 'n');
    EXPECT_EQ(names(archive(box)), (std::vector<std::string>{"A.TXT"}));
  }
}

// A file that fails to read part way is not archived with what was read:
// the member it was to replace stays as it was, the error is counted and
// the other files still go in.
TEST(Add, ReadErrorKeepsTheOldMember) {
  Sandbox box;
  box.write("A.TXT", prose(5000, 3));
  box.write("B.TXT", std::string("b"));
  ASSERT_EQ(run(box, {"a", "test", "A.TXT"}).status, 0);
  const std::string before = box.read("TEST.EKV");
  box.write("A.TXT", prose(6000, 4));
  bool hit = false;
  for (int k = 1; k <= 40 && !hit; ++k) {
    box.write("TEST.EKV", before);
    RunOptions o = clock();
    o.env["EKV_FAULT"] = "read:" + std::to_string(k) + ":eio";
    auto r = run(box, {"a", "test", "A.TXT", "B.TXT"}, o);
    if (!contains(r.out, "Can't read A.TXT\n")) continue;
    hit = true;
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Found     1 error(s)!")) << r.out;
    const ReadArchive a = archive(box);
    ASSERT_EQ(names(a), (std::vector<std::string>{"A.TXT", "B.TXT"})) << r.out;
    EXPECT_EQ(data(a.members[0]), prose(5000, 3));
    EXPECT_TRUE(a.members[0].crc_ok);
  }
  EXPECT_TRUE(hit);
}

// A with -jo asks before replacing a member; -hi writes detailed index lines.
TEST(Add, UpdateQuestionAndDetailedIndex) {
  Sandbox box;
  box.write("A.TXT", std::string("first"));
  ASSERT_EQ(run(box, {"a", "test", "A.TXT"}).status, 0);
  box.write("A.TXT", std::string("second"));
  RunOptions o = clock();
  o.stdin_text = "n\n";
  auto r = run(box, {"a", "-jo", "test", "A.TXT"}, o);
  EXPECT_TRUE(contains(r.out, "Update A.TXT? ")) << r.out;
  EXPECT_EQ(data(archive(box).members[0]), "first");

  box.write("B.TXT", prose(2000));
  r = run(box, {"a", "-hi", "-jiINDEX", "test", "B.TXT"});
  EXPECT_EQ(r.status, 0) << r.out;
  const ReadArchive a = archive(box);
  ASSERT_EQ(a.members.size(), 2u);
  const auto& h = a.members[1].header;
  const unsigned ratio = driver::ratio_permille(static_cast<int32_t>(h.compressed_size),
                                                static_cast<int32_t>(h.original_size));
  char line[160];
  std::snprintf(line, sizeof line, "%s %10ld %10ld %u.%03u %s\r\n",
                format::packed_date_text(h.mtime).c_str(), static_cast<long>(h.original_size),
                static_cast<long>(h.compressed_size), ratio / 1000, ratio % 1000, "B.TXT");
  EXPECT_TRUE(contains(box.read("INDEX"), line)) << box.read("INDEX");
}

// -s dates the archive as its newest member, -s1 keeps the date it had.
TEST(Add, ArchiveDateSwitches) {
  Sandbox box;
  box.write("A.TXT", std::string("a"));
  set_mtime(box, "A.TXT", 1420070400);  // 2015-01-01 00:00:00
  ASSERT_EQ(run(box, {"a", "-s", "test", "A.TXT"}).status, 0);
  struct stat st{};
  ASSERT_EQ(stat(box.path("TEST.EKV").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1420070400);
  set_mtime(box, "TEST.EKV", 1262304000);  // 2010-01-01 00:00:00
  box.write("B.TXT", std::string("b"));
  ASSERT_EQ(run(box, {"a", "-s1", "test", "B.TXT"}).status, 0);
  ASSERT_EQ(stat(box.path("TEST.EKV").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1262304000);
  EXPECT_EQ(names(archive(box)), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

// A break while files are added: the archive is not made; with -jk the
// temporary archive is kept, holding every file whose line was finished.
TEST(Add, BreakWithKeepTempKeepsEveryFinishedMember) {
  Sandbox box;
  // The break is sent once F050's line shows, which may be only when the
  // buffered output reaches the file some lines later; the last file is
  // large, so that the run is still busy then however fast the packing is.
  for (int i = 0; i < 400; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IN/F%03d.TXT", i);
    box.write(name, prose(i == 399 ? 20000000 : 3000, static_cast<unsigned>(i)));
  }
  RunOptions o = clock();
  o.interrupt_at = "Adding    IN\\F050.TXT";
  auto r = run(box, {"a", "-jk", "test", "IN\\*.*"}, o);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_TRUE(contains(r.out, "Break signaled!")) << r.out;
  EXPECT_FALSE(box.exists("TEST.EKV"));
  ASSERT_TRUE(box.exists("EKVTEMP.$00"));
  // A line ends with its ratio once its member is written whole; the break
  // may cut off the member of the last line or come before the next one.
  size_t finished = 0;
  for (size_t at = r.out.find("%    \n"); at != std::string::npos;
       at = r.out.find("%    \n", at + 1)) {
    ++finished;
  }
  const ReadArchive a = archive(box, "EKVTEMP.$00");
  EXPECT_TRUE(a.ends_cleanly);
  EXPECT_EQ(a.members.size(), finished) << r.out;
  for (const auto& m : a.members) EXPECT_TRUE(m.crc_ok) << m.header.file_name;
}

// A break between two members (here while the next file's question waits)
// keeps the member written last in the -jk archive.
TEST(Add, BreakBetweenMembersKeepsTheLastWholeMember) {
  Sandbox box;
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) box.write(name, prose(2000));
  RunOptions o = clock();
  o.stdin_text = "y\ny\n";
  o.interrupt_at = "Add C.TXT? ";
  auto r = run(box, {"a", "-jk", "-q", "test", "A.TXT", "B.TXT", "C.TXT"}, o);
  EXPECT_EQ(r.status, 2) << r.out;
  ASSERT_TRUE(box.exists("EKVTEMP.$00")) << r.out;
  const ReadArchive a = archive(box, "EKVTEMP.$00");
  EXPECT_TRUE(a.ends_cleanly);
  EXPECT_EQ(names(a), (std::vector<std::string>{"A.TXT", "B.TXT"})) << r.out;
  for (const auto& m : a.members) EXPECT_TRUE(m.crc_ok) << m.header.file_name;
}

// Names the user types keep their spelling for the lookup on the disk: of
// two files whose names differ only in case, the one named exactly is the
// file, and two named files that make one member are not silently one.
TEST(Add, TypedNamesFindTheFileOfExactlyThatSpelling) {
  Sandbox box;
  box.write("abc.txt", std::string("lower"));
  box.write("ABC.txt", std::string("UPPER"));
  auto r = run(box, {"a", "test", "abc.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(contains(r.out, "Skipping")) << r.out;
  ReadArchive a = archive(box);
  ASSERT_EQ(names(a), (std::vector<std::string>{"ABC.TXT"}));
  EXPECT_EQ(data(a.members[0]), "lower");

  // No file of exactly this spelling: the first in byte order.
  r = run(box, {"a", "second", "ABC.TXT"});
  EXPECT_EQ(r.status, 0) << r.out;
  a = archive(box, "SECOND.EKV");
  ASSERT_EQ(a.members.size(), 1u);
  EXPECT_EQ(data(a.members[0]), "UPPER");

  r = run(box, {"a", "third", "abc.txt", "ABC.txt"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "Skipping ABC.TXT: another file of this name, differing only in "
                              "case, is added\n"))
      << r.out;
  a = archive(box, "THIRD.EKV");
  ASSERT_EQ(a.members.size(), 1u);
  EXPECT_EQ(data(a.members[0]), "lower");

  // Moving deletes the file that was archived, never its namesake.
  r = run(box, {"m", "fourth", "abc.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(box.exists("abc.txt"));
  EXPECT_EQ(box.read("ABC.txt"), "UPPER");
}

// The archive name, comment files and list files typed by the user find the
// file of exactly their spelling too.
TEST(Add, TypedArchiveAndCommentNamesFindTheirOwnFile) {
  Sandbox box;
  box.write("A.TXT", std::string("a"));
  box.write("B.TXT", std::string("b"));
  ASSERT_EQ(run(box, {"a", "first", "A.TXT"}).status, 0);
  ASSERT_EQ(run(box, {"a", "second", "B.TXT"}).status, 0);
  std::filesystem::rename(box.path("FIRST.EKV"), box.path("x.ekv"));
  std::filesystem::rename(box.path("SECOND.EKV"), box.path("X.EKV"));
  box.write("c.txt", std::string("lower comment\n"));
  box.write("C.txt", std::string("UPPER comment\n"));
  box.write("list.lst", std::string("A.TXT\n"));
  box.write("LIST.lst", std::string("B.TXT\n"));

  auto r = run(box, {"c", "x.ekv", "-y", "-zc.txt"});
  EXPECT_EQ(r.status, 0) << r.out;
  r = run(box, {"a", "x.ekv", "!list.lst"});
  EXPECT_EQ(r.status, 0) << r.out;
  ReadArchive a = archive(box, "x.ekv");
  EXPECT_EQ(a.archive_header.comment, "lower comment\n");
  EXPECT_EQ(names(a), (std::vector<std::string>{"A.TXT"}));
  a = archive(box, "X.EKV");
  EXPECT_EQ(a.archive_header.comment, "");
  EXPECT_EQ(names(a), (std::vector<std::string>{"B.TXT"}));

  r = run(box, {"l", "x.ekv"});
  EXPECT_TRUE(contains(r.out, "Processing archive: X.EKV\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\nA.TXT ")) << r.out;
  EXPECT_FALSE(contains(r.out, "\nB.TXT ")) << r.out;
}

// A temporary archive that cannot be made is reported by the archive's name.
TEST(Add, MissingArchiveFolderNamesTheArchive) {
  Sandbox box;
  box.write("A.TXT", std::string("a"));
  auto r = run(box, {"a", "NODIR\\T", "A.TXT"});
  EXPECT_EQ(r.status, 6) << r.out;
  EXPECT_TRUE(contains(r.out, "\nCan't open NODIR\\T.EKV\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "EKVTEMP")) << r.out;
}

// Replacing a large member moves past its old data to the next member.
TEST(Add, ReplacingALargeMemberKeepsTheOnesAfterIt) {
  Sandbox box;
  box.write("BIG.TXT", noise(50000, 1));
  box.write("NEXT.TXT", prose(3000));
  ASSERT_EQ(run(box, {"a", "test", "BIG.TXT", "NEXT.TXT"}).status, 0);
  box.write("BIG.TXT", noise(60000, 2));
  ASSERT_EQ(run(box, {"a", "test", "BIG.TXT"}).status, 0);
  const ReadArchive a = archive(box);
  ASSERT_EQ(names(a), (std::vector<std::string>{"BIG.TXT", "NEXT.TXT"}));
  EXPECT_EQ(data(a.members[0]), noise(60000, 2));
  EXPECT_EQ(data(a.members[1]), prose(3000));
  EXPECT_TRUE(a.ends_cleanly);
}

}  // namespace
}  // namespace ekv::e2e
