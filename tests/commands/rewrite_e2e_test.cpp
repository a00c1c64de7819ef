// The rewrite of an archive through a temporary archive, end to end with
// the commands that copy members (R: without paths, G: garbled): what the
// new archive holds, and that every way the run can fail or be stopped
// leaves the old archive or the new one, complete, and no temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "format/garble.h"
#include "format/header_stream.h"
#include "format/memory_stream.h"
#include "tests/support/archive_fixture.h"
#include "tests/support/archive_reader.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/expected_text.h"

namespace ekv::e2e {
namespace {

namespace fs = std::filesystem;
using test::ArchiveBuilder;
using test::ArchiveSpec;
using test::Bytes;
using test::MemberSpec;

using test::kBanner;
constexpr int64_t kEpoch = 1700000000;  // 2023-11-14 22:13:20 UTC

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes noise(size_t size, uint32_t seed) {
  Bytes b(size);
  for (auto& c : b) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<uint8_t>(seed >> 16);
  }
  return b;
}

MemberSpec member(const std::string& name, Bytes data) {
  MemberSpec m;
  m.name = name;
  m.data = std::move(data);
  return m;
}

// Three members; the last one spans several copy blocks and starts off a
// 4096-byte boundary, so the aligned first block and the later ones run.
Bytes sample_archive(size_t big = 70000, uint8_t archive_flags = 0) {
  ArchiveSpec a;
  a.name = "TEST.EKV";
  a.comment = "Comment.\n";
  a.header_flags = archive_flags;
  ArchiveBuilder b;
  b.archive(a)
      .member(member("README.TXT", text("hi\n")))
      .member(member("DOCS\\GUIDE.TXT", text(std::string(100, 'x'))))
      .member(member("DATA\\BIG.BIN", noise(big, 7)))
      .end_marker();
  return b.bytes();
}

struct Member {
  format::Header header;
  Bytes data;
};

// The members of an archive, read with the program's own header reader;
// fails the test when the archive does not read to its end marker.
std::vector<Member> members_of(const Bytes& bytes, format::Header* archive_header = nullptr) {
  const test::ReadArchive archive = test::read_archive(bytes);
  std::vector<Member> out;
  if (!archive.found) {
    ADD_FAILURE() << "no archive header";
    return out;
  }
  if (archive_header) *archive_header = archive.archive_header;
  for (const test::ReadMember& m : archive.members) out.push_back({m.header, m.stored});
  if (archive.data_cut) {
    out.pop_back();
    ADD_FAILURE() << "member data cut short";
  }
  if (!archive.error.empty()) ADD_FAILURE() << "archive does not read: " << archive.error;
  return out;
}

Bytes bytes_of(const Sandbox& box, const std::string& name) {
  const std::string s = box.read(name);
  return Bytes(s.begin(), s.end());
}

std::vector<std::string> temp_files(const Sandbox& box, const std::string& dir = "") {
  std::vector<std::string> found;
  for (const auto& name : box.list(dir)) {
    if (name.rfind("EKVTEMP", 0) == 0) found.push_back(name);
  }
  return found;
}

RunOptions pinned() {
  RunOptions o;
  o.source_date_epoch = kEpoch;
  return o;
}

// A stored size of 2 GiB or more is a long way forward, never a step back:
// read as a signed number it would lead back to the member's own header and
// the run would read it for ever.
TEST(Rewrite, AHugeStoredSizeNeverMovesBackwards) {
  ArchiveSpec a;
  a.name = "TEST.EKV";
  format::Header h = test::member_header(member("LOOP.BIN", text("abc")));
  const uint32_t header_length = 4 + h.header_size + 4 + 2;
  h.compressed_size = 0u - header_length;
  format::pack_header(h);
  ArchiveBuilder b;
  b.archive(a).raw(test::header_bytes(h)).raw(text("abc")).end_marker();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"l", "test"}, {"d", "test", "OTHER.BIN"}}) {
    SCOPED_TRACE(args[0]);
    Sandbox box;
    box.write("TEST.EKV", b.bytes());
    RunOptions o = pinned();
    o.timeout_seconds = 20;
    auto r = box.run(args, o);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("\nCan't read file or unexpected end of file\n"), std::string::npos) << r.out;
    EXPECT_EQ(bytes_of(box, "TEST.EKV"), b.bytes());
  }
}

TEST(Rewrite, RemovePathsCopiesEveryMemberWithItsData) {
  Sandbox box;
  const Bytes old = sample_archive();
  box.write("TEST.EKV", old);
  auto r = box.run({"r", "test"}, pinned());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, std::string(kBanner) +
                       "Updating archive  : TEST.EKV\n"
                       "Archive created: 2005-06-07 08:09:10, modified: 2005-06-07 08:09:10\n"
                       "Comment.\n"
                       "Removing path: README.TXT\n"
                       "Removing path: DOCS\\GUIDE.TXT\n"
                       "Removing path: DATA\\BIG.BIN\n"
                       "    3 file(s)\n");
  EXPECT_EQ(temp_files(box), std::vector<std::string>{});

  format::Header archive;
  const auto before = members_of(old);
  const auto after = members_of(bytes_of(box, "TEST.EKV"), &archive);
  ASSERT_EQ(after.size(), 3u);
  const char* names[] = {"README.TXT", "GUIDE.TXT", "BIG.BIN"};
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(after[i].header.file_name, names[i]);
    EXPECT_EQ(after[i].header.name_pos, 0);
    EXPECT_EQ(after[i].header.header_flags & format::flag_slash_path, 0);
    EXPECT_EQ(after[i].header.file_crc, before[i].header.file_crc);
    EXPECT_EQ(after[i].data, before[i].data);
  }
  // The archive header keeps its comment and records the time of the update.
  EXPECT_EQ(archive.comment, "Comment.\n");
  EXPECT_EQ(archive.compressed_size, test::pack_dos_time(2023, 11, 14, 22, 13, 20));
}

TEST(Rewrite, GarbleAndUngarbleWithTheCipher) {
  Sandbox box;
  const Bytes old = sample_archive();
  box.write("TEST.EKV", old);
  auto r = box.run({"g", "-gsecret", "test", "*.bin"}, pinned());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Garbling DATA\\BIG.BIN\n    1 file(s)\n"), std::string::npos) << r.out;

  const auto plain = members_of(old);
  const auto garbled = members_of(bytes_of(box, "TEST.EKV"));
  ASSERT_EQ(garbled.size(), 3u);
  EXPECT_EQ(garbled[0].data, plain[0].data);  // not selected: copied as it was
  EXPECT_FALSE(garbled[0].header.garbled);
  const format::Header& h = garbled[2].header;
  EXPECT_TRUE(h.garbled);
  // The modifier is the low byte of the packed time of the update.
  EXPECT_EQ(h.garble_modifier, test::pack_dos_time(2023, 11, 14, 22, 13, 20) & 0xFF);
  Bytes expected = plain[2].data;
  pack::Garble cipher("secret", h.garble_modifier);
  cipher.garble(expected.data(), expected.size());
  EXPECT_EQ(garbled[2].data, expected);

  // A garbled member is left alone: nothing changes, nothing is rewritten.
  const Bytes once = bytes_of(box, "TEST.EKV");
  r = box.run({"g", "-gsecret", "test", "*.bin"}, pinned());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    0 file(s)\n"), std::string::npos) << r.out;
  EXPECT_EQ(bytes_of(box, "TEST.EKV"), once);

  // With the debug letter + the same cipher turns it back.
  r = box.run({"g", "-gsecret", "-hd+", "test", "*.bin"}, pinned());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto back = members_of(bytes_of(box, "TEST.EKV"));
  ASSERT_EQ(back.size(), 3u);
  EXPECT_FALSE(back[2].header.garbled);
  EXPECT_EQ(back[2].data, plain[2].data);
  EXPECT_EQ(temp_files(box), std::vector<std::string>{});
}

// Command Y: -jb3 marks members as backups, -jb2 unmarks them, -jb and
// -jb1 set and clear the archive's own backup type.
TEST(Rewrite, BackupMarksOfMembersAndArchive) {
  struct Step {
    const char* the_switch;
    bool members_marked;
    bool archive_marked;
    const char* line;
  };
  const Step steps[] = {
      {"-jb3", true, false, "Marking   DOCS\\GUIDE.TXT\n"},
      {"-jb", true, true, "[Backups ON] \n"},
      {"-jb2", false, true, "Unmarking DOCS\\GUIDE.TXT\n"},
      {"-jb1", false, false, "[Backups OFF] \n"},
  };
  Sandbox box;
  const Bytes old = sample_archive();
  box.write("TEST.EKV", old);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.the_switch);
    auto r = box.run({"y", step.the_switch, "test"}, pinned());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(step.line), std::string::npos) << r.out;
    format::Header archive;
    const auto members = members_of(bytes_of(box, "TEST.EKV"), &archive);
    ASSERT_EQ(members.size(), 3u);
    for (const auto& m : members) {
      EXPECT_EQ((m.header.header_flags & format::flag_backup) != 0, step.members_marked);
    }
    EXPECT_EQ((archive.header_flags & format::flag_backup) != 0, step.archive_marked);
  }
  const auto before = members_of(old);
  const auto after = members_of(bytes_of(box, "TEST.EKV"));
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].data, before[i].data);
}

// Bytes in front of the archive (a self-extractor) are carried over as
// they are.
TEST(Rewrite, BytesBeforeTheArchiveAreKept) {
  Sandbox box;
  const Bytes prefix = noise(24990, 11);  // more than one copy block, within the search
  ArchiveBuilder b;
  b.prefix(prefix).archive().member(member("DIR\\A.TXT", text("alpha\n"))).end_marker();
  box.write("TEST.EKV", b.bytes());
  auto r = box.run({"r", "test"}, pinned());
  ASSERT_EQ(r.status, 0) << r.out;
  const Bytes after = bytes_of(box, "TEST.EKV");
  ASSERT_GT(after.size(), prefix.size());
  EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(prefix.size())), prefix);
  const auto members = members_of(after);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].header.file_name, "A.TXT");
}

TEST(Rewrite, NothingChangedLeavesTheArchiveFileUntouched) {
  Sandbox box;
  const Bytes old = sample_archive();
  box.write("TEST.EKV", old);
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(box.path("TEST.EKV"), stamp);
  auto r = box.run({"r", "test", "NOSUCH.TXT"}, pinned());
  EXPECT_NE(r.out.find("    0 file(s)\n"), std::string::npos) << r.out;
  EXPECT_EQ(bytes_of(box, "TEST.EKV"), old);
  EXPECT_EQ(fs::last_write_time(box.path("TEST.EKV")), stamp);
  EXPECT_EQ(temp_files(box), std::vector<std::string>{});
}

TEST(Rewrite, KeepBackupAndPermissions) {
  Sandbox box;
  const Bytes old = sample_archive();
  box.write("TEST.EKV", old);
  box.write("TEST.BAK", "an older backup");
  fs::permissions(box.path("TEST.EKV"), fs::perms(0640));
  auto r = box.run({"r", "-k", "test"}, pinned());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(bytes_of(box, "TEST.BAK"), old);
  EXPECT_NE(bytes_of(box, "TEST.EKV"), old);
  EXPECT_EQ(members_of(bytes_of(box, "TEST.EKV")).size(), 3u);
  EXPECT_EQ(fs::status(box.path("TEST.EKV")).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(temp_files(box), std::vector<std::string>{});
}

// An adding command keeps the archive name as typed ("test" finds
// TEST.EKV); the backup it makes is named in upper case all the same.
TEST(Rewrite, KeptBackupIsNamedInUpperCaseWhateverTheTyping) {
  Sandbox box;
  const Bytes old = sample_archive();
  box.write("TEST.EKV", old);
  box.write("NEW.TXT", "a new file");
  for (const char* typed : {"test", "Test.ekv"}) {
    auto r = box.run({"a", "-k", typed, "NEW.TXT"}, pinned());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(box.list(), (std::vector<std::string>{"NEW.TXT", "TEST.BAK", "TEST.EKV"})) << typed;
  }
  EXPECT_EQ(members_of(bytes_of(box, "TEST.BAK")).size(), members_of(old).size() + 1);
}

TEST(Rewrite, WorkDirectoryIsCopiedBackNextToTheArchiveAndCompared) {
  Sandbox box;
  box.write("TEST.EKV", sample_archive());
  fs::create_directories(box.path("work"));
  auto r = box.run({"r", "-wwork", "-jt", "test"}, pinned());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Testing BIG.BIN        OK        \n"
                       "Copying temp WORK\\EKVTEMP.$00 to archive TEST.EKV\n"
                       "Testing TEST.EKV  OK        \n"),
            std::string::npos)
      << r.out;
  const auto after = members_of(bytes_of(box, "TEST.EKV"));
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[2].header.file_name, "BIG.BIN");
  EXPECT_EQ(temp_files(box), std::vector<std::string>{});
  EXPECT_EQ(temp_files(box, "work"), std::vector<std::string>{});
}

// Runs that end before the install, each with its message and status; the
// archive is byte for byte the old one and no temporary file is left.
TEST(Rewrite, RefusalsLeaveTheArchiveAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    uint8_t archive_flags;
    bool fill_temp_names;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"all 100 temporary names taken", {"r", "test"}, 0, true, 6,
       "\nCan't open EKVTEMP.$99\n"},
      {"a secured archive", {"r", "test"}, format::flag_secured, false, 4,
       "Can't update an EKV-SECURED archive!\n"},
      {"the no-write debug mode", {"r", "-hdn", "test"}, 0, false, 0, "Removing path: README.TXT\n"},
      {"-jt finding a damaged member", {"r", "-jt", "test"}, 0, false, 3,
       "\nFound     1 error(s)!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    Bytes old = sample_archive(70000, c.archive_flags);
    if (c.args[1] == "-jt") old[old.size() - 5] ^= 1;  // the last member's data
    box.write("TEST.EKV", old);
    if (c.fill_temp_names) {
      for (int i = 0; i < 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "EKVTEMP.$%02d", i);
        box.write(name, "taken");
      }
    }
    auto r = box.run(c.args, pinned());
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(bytes_of(box, "TEST.EKV"), old);
    EXPECT_EQ(temp_files(box).size(), c.fill_temp_names ? 100u : 0u);
  }
}

// Temporary archives that killed runs left behind are reclaimed when a
// changing command needs a name: an archive that no end marker finishes and
// that no process holds. A finished one (-jk keeps those), one that its
// writer holds and a file that is not an archive stay.
TEST(Rewrite, StaleTemporaryArchivesAreReclaimed) {
  ArchiveBuilder cut;
  cut.archive().member(member("README.TXT", text("hi\n")));  // killed: no end marker
  ArchiveBuilder finished;
  finished.archive().member(member("README.TXT", text("hi\n"))).end_marker();
  struct Case {
    const char* what;
    Bytes bytes;
    bool held;
    bool reclaimed;
  };
  const Case cases[] = {
      {"left by a killed run", cut.bytes(), false, true},
      {"finished, as -jk keeps it", finished.bytes(), false, false},
      {"held by its writer", cut.bytes(), true, false},
      {"not an archive", text("a file of the user's"), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("TEST.EKV", sample_archive());
    // The case's file first; every other name is taken by a file that is
    // not an archive.
    for (int i = 0; i < 100; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "EKVTEMP.$%02d", i);
      box.write(name, i == 0 ? c.bytes : text("taken"));
    }
    const int held = c.held ? ::open(box.path("EKVTEMP.$00").c_str(), O_RDONLY) : -1;
    if (c.held) {
      ASSERT_GE(held, 0);
      ASSERT_EQ(flock(held, LOCK_EX), 0);
    }
    auto r = box.run({"r", "test"}, pinned());
    if (held >= 0) ::close(held);
    if (c.reclaimed) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(members_of(bytes_of(box, "TEST.EKV")).size(), 3u);
      EXPECT_EQ(temp_files(box).size(), 99u);
      EXPECT_FALSE(box.exists("EKVTEMP.$00"));
    } else {
      // Every name is taken: the message names the last one tried.
      EXPECT_EQ(r.status, 6) << r.out;
      EXPECT_NE(r.out.find("\nCan't open EKVTEMP.$99\n"), std::string::npos) << r.out;
      EXPECT_EQ(bytes_of(box, "TEST.EKV"), sample_archive());
      EXPECT_EQ(temp_files(box).size(), 100u);
      EXPECT_EQ(bytes_of(box, "EKVTEMP.$00"), c.bytes);
    }
  }
}

TEST(Rewrite, BreakWhileMembersAreWritten) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "with -jk" : "without -jk");
    Sandbox box;
    const Bytes old = sample_archive();
    box.write("TEST.EKV", old);
    RunOptions o = pinned();
    o.stdin_text = "y\ny\n";
    o.interrupt_at = "Remove path DATA\\BIG.BIN? ";
    std::vector<std::string> args = {"r", "-q", "test"};
    if (keep) args.insert(args.begin() + 1, "-jk");
    auto r = box.run(args, o);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("\nBreak signaled!\n"), std::string::npos) << r.out;
    EXPECT_EQ(bytes_of(box, "TEST.EKV"), old);
    const auto temps = temp_files(box);
    if (!keep) {
      EXPECT_EQ(temps, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(temps, std::vector<std::string>{"EKVTEMP.$00"});
    // A valid archive of every member written whole: the break came while
    // the question for the third member waited, after GUIDE.TXT was whole.
    const auto kept = members_of(bytes_of(box, "EKVTEMP.$00"));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].header.file_name, "README.TXT");
    EXPECT_EQ(kept[1].header.file_name, "GUIDE.TXT");
    auto list = box.run({"l", "EKVTEMP.$00"});
    EXPECT_EQ(list.status, 0) << list.out;
    EXPECT_NE(list.out.find("README.TXT"), std::string::npos) << list.out;
  }
}

// Every write, close, rename, delete and fsync of an update fails in turn.
// A failure before the install leaves the old archive byte for byte and no
// temporary file; the only step after the install's rename is the fsync of
// the directory, whose failure is reported as such over the new, complete
// archive.
TEST(Rewrite, EveryFailingCallOfAnUpdate) {
  struct Kind {
    const char* kind;
    std::vector<std::string> switches;
    const char* message;
    int status;
    const char* other_message = nullptr;  // a second failure this kind can meet
    int other_status = 0;
  };
  const Kind kinds[] = {
      {"write", {}, "\nCan't write file. Disk full?\n", 5},
      {"close", {}, "\nCan't write file. Disk full?\n", 5},
      {"fsync", {}, "\nCan't write file. Disk full?\n", 5},
      {"rename", {}, "\nCan't rename EKVTEMP.$00 to TEST.EKV\n", 2},
      {"delete", {"-k"}, "\nCan't delete TEST.BAK\n", 2},
      {"write", {"-wwork"}, "\nCan't copy temp WORK\\EKVTEMP.$00 to archive TEST.EKV\n", 2,
       "\nCan't write file. Disk full?\n", 5},
  };
  Sandbox reference;
  reference.write("TEST.EKV", sample_archive());
  ASSERT_EQ(reference.run({"r", "test"}, pinned()).status, 0);
  const Bytes updated = bytes_of(reference, "TEST.EKV");

  for (const Kind& k : kinds) {
    bool succeeded = false;
    for (int call = 1; call <= 40 && !succeeded; ++call) {
      const std::string fault = std::string(k.kind) + ":" + std::to_string(call) + ":enospc";
      SCOPED_TRACE(fault + (k.switches.empty() ? "" : " " + k.switches[0]));
      Sandbox box;
      const Bytes old = sample_archive();
      box.write("TEST.EKV", old);
      box.write("TEST.BAK", "older");
      fs::create_directories(box.path("work"));
      RunOptions o = pinned();
      o.env["EKV_FAULT"] = fault;
      std::vector<std::string> args = {"r"};
      args.insert(args.end(), k.switches.begin(), k.switches.end());
      args.push_back("test");
      auto r = box.run(args, o);
      EXPECT_EQ(temp_files(box), std::vector<std::string>{});
      EXPECT_EQ(temp_files(box, "work"), std::vector<std::string>{});
      if (r.status == 0) {
        succeeded = true;  // the fault came after the last call of its kind
        EXPECT_EQ(bytes_of(box, "TEST.EKV"), updated);
        continue;
      }
      const Bytes now = bytes_of(box, "TEST.EKV");
      const bool after_rename = now == updated;
      EXPECT_TRUE(now == old || (after_rename && std::string(k.kind) == "fsync")) << r.out;
      if (after_rename) {
        EXPECT_EQ(r.status, 5);
        EXPECT_NE(r.out.find("\nTEST.EKV is updated, but its folder could not be synced\n"),
                  std::string::npos)
            << r.out;
        continue;
      }
      // With -w a write of the temporary archive fails as any write does,
      // one of the copy next to the archive as a failed copy.
      const bool other = k.other_message && r.out.find(k.message) == std::string::npos;
      EXPECT_NE(r.out.find(other ? k.other_message : k.message), std::string::npos) << r.out;
      EXPECT_EQ(r.status, other ? k.other_status : k.status) << r.out;
    }
    EXPECT_TRUE(succeeded) << k.kind;
  }
}

// A failed write with -jk keeps the temporary archive: once its archive
// header is on the disk, a valid archive of the members written before.
TEST(Rewrite, FailedWriteWithKeepTemp) {
  bool succeeded = false;
  for (int call = 3; call <= 30 && !succeeded; ++call) {
    const std::string fault = "write:" + std::to_string(call) + ":enospc";
    SCOPED_TRACE(fault);
    Sandbox box;
    const Bytes old = sample_archive(200000);
    box.write("TEST.EKV", old);
    RunOptions o = pinned();
    o.env["EKV_FAULT"] = fault;
    auto r = box.run({"r", "-jk", "test"}, o);
    if (r.status == 0) {
      succeeded = true;
      EXPECT_EQ(temp_files(box), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_NE(r.out.find("\nCan't write file. Disk full?\n"), std::string::npos) << r.out;
    EXPECT_EQ(bytes_of(box, "TEST.EKV"), old);
    ASSERT_EQ(temp_files(box), std::vector<std::string>{"EKVTEMP.$00"});
    // members_of fails the test unless it reads to an end marker.
    EXPECT_LE(members_of(bytes_of(box, "EKVTEMP.$00")).size(), 3u);
  }
  EXPECT_TRUE(succeeded);
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string run_shell(const std::string& script) {
  const std::string command = "bash -c " + shell_quote(script) + " 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A file-size limit makes the write fail (the process is not killed by the
// signal), and the run ends as on a full disk.
TEST(Rewrite, FileSizeLimitEndsAsAFullDisk) {
  if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "prlimit is not installed";
  Sandbox box;
  const Bytes old = sample_archive(200000);
  box.write("TEST.EKV", old);
  const std::string script = "cd " + shell_quote(box.root().string()) +
                             " && env -u EKV_SW TZ=UTC prlimit --fsize=100000 " + shell_quote(ekv_binary()) +
                             " r test </dev/null; echo \"status=$?\"";
  const std::string out = run_shell(script);
  EXPECT_NE(out.find("\nCan't write file. Disk full?\n"), std::string::npos) << out;
  EXPECT_NE(out.find("status=5"), std::string::npos) << out;
  EXPECT_EQ(bytes_of(box, "TEST.EKV"), old);
  EXPECT_EQ(temp_files(box), std::vector<std::string>{});
}

// A kill at any moment of an update leaves, under the archive's name, the
// old archive or the new one, complete. The kills are spread over three
// times the length of a whole run, timed here, so that they fall all
// over the run and past its end however slow the build or the machine.
TEST(Rewrite, KilledAtManyPointsLeavesOldOrNew) {
  Sandbox box;
  box.write("OLD.EKV", sample_archive(3000000));
  box.write("TEST.EKV", sample_archive(3000000));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(box.run({"r", "test"}, pinned()).status, 0);
  const double run_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  fs::rename(box.path("TEST.EKV"), box.path("NEW.EKV"));
  ASSERT_NE(bytes_of(box, "OLD.EKV"), bytes_of(box, "NEW.EKV"));

  std::ostringstream delays;
  delays << std::fixed << std::setprecision(4);
  for (int i = 0; i <= 40; ++i) delays << " " << std::max(0.001, 3 * run_seconds * i / 40);
  std::ostringstream script;
  script << "cd " << shell_quote(box.root().string()) << " || exit 1\n"
         << "export SOURCE_DATE_EPOCH=" << kEpoch << " TZ=UTC\n"
         << "for d in" << delays.str() << "; do\n"
         << "  cp OLD.EKV TEST.EKV; rm -f EKVTEMP.*\n"
         << "  timeout -s KILL $d " << shell_quote(ekv_binary())
         << " r TEST.EKV >/dev/null 2>&1\n"
         << "  if cmp -s TEST.EKV OLD.EKV; then echo old; elif cmp -s TEST.EKV NEW.EKV; then "
            "echo new; else echo broken; fi\n"
         << "done\n";
  const std::string verdicts = run_shell(script.str());
  EXPECT_EQ(verdicts.find("broken"), std::string::npos) << verdicts;
  EXPECT_NE(verdicts.find("old"), std::string::npos) << verdicts;
  EXPECT_NE(verdicts.find("new"), std::string::npos) << verdicts;
}

// Two runs changing one archive at once: never both report success while
// the changes of one are missing.
TEST(Rewrite, ConcurrentUpdatesNeverLoseOneSilently) {
  Sandbox box;
  const Bytes old = sample_archive(2000000);
  box.write("OLD.EKV", old);
  std::ostringstream script;
  const std::string ekv = shell_quote(ekv_binary());
  script << "cd " << shell_quote(box.root().string()) << " || exit 1\n"
         << "for i in $(seq 1 12); do\n"
         << "  cp OLD.EKV TEST.EKV\n"
         << "  " << ekv << " r TEST.EKV >/dev/null 2>&1 & a=$!\n"
         << "  " << ekv << " g -gpw TEST.EKV >/dev/null 2>&1 & b=$!\n"
         << "  wait $a; ra=$?; wait $b; rb=$?\n"
         << "  echo \"$ra $rb\"; cp TEST.EKV RESULT$i.EKV\n"
         << "done\n";
  std::istringstream lines(run_shell(script.str()));
  int round = 0;
  for (std::string line; std::getline(lines, line);) {
    ++round;
    SCOPED_TRACE("round " + std::to_string(round) + ": " + line);
    int ra = -1, rb = -1;
    std::istringstream(line) >> ra >> rb;
    const auto result = members_of(bytes_of(box, "RESULT" + std::to_string(round) + ".EKV"));
    ASSERT_EQ(result.size(), 3u);
    const bool paths_removed = result[1].header.file_name == "GUIDE.TXT";
    const bool garbled = result[1].header.garbled;
    if (ra == 0) {
      EXPECT_TRUE(paths_removed);
    }
    if (rb == 0) {
      EXPECT_TRUE(garbled);
    }
    EXPECT_TRUE(ra == 0 || rb == 0 || (!paths_removed && !garbled));
  }
  EXPECT_EQ(round, 12);
}

// Runs "ekv r -q <switches> TEST.EKV" in the sandbox until it asks about
// its second member, runs the shell command `meanwhile` there, then ends it
// with SIGTERM; what `meanwhile` printed, then the run's status.
std::string while_asking(const Sandbox& box, const std::string& switches,
                         const std::string& meanwhile) {
  std::ostringstream script;
  script << "cd " << shell_quote(box.root().string()) << " || exit 1\n"
         << "mkfifo IN; exec 3<>IN\n"
         << "printf 'y\\n' >&3\n"
         << shell_quote(ekv_binary()) << " r -q " << switches << " TEST.EKV <IN >OUT 2>&1 & pid=$!\n"
         << "for i in $(seq 1 100); do grep -q 'GUIDE.TXT? ' OUT && break; sleep 0.05; done\n"
         << meanwhile << "\n"
         << "kill -TERM $pid; wait $pid; echo $?\n";
  return run_shell(script.str());
}

// SIGTERM is a break too: the run ends through the exit handler.
TEST(Rewrite, TerminatedWhileMembersAreWritten) {
  Sandbox box;
  const Bytes old = sample_archive();
  box.write("TEST.EKV", old);
  const std::string status = while_asking(box, "", "");
  EXPECT_EQ(status, "2\n") << box.read("OUT");
  EXPECT_NE(box.read("OUT").find("\nBreak signaled!\n"), std::string::npos) << box.read("OUT");
  EXPECT_EQ(bytes_of(box, "TEST.EKV"), old);
  EXPECT_EQ(temp_files(box), std::vector<std::string>{});
}

// Adding *.* never takes the archive itself, under its name or another
// name of the same file.
TEST(Rewrite, AnArchiveIsNeverAddedToItself) {
  Sandbox box;
  box.write("A.TXT", "alpha\n");
  box.write("TEST.EKV", sample_archive());
  fs::create_hard_link(box.path("TEST.EKV"), box.path("LINK.EKV"));
  auto r = box.run({"a", "test", "*.*"}, pinned());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Adding    A.TXT"), std::string::npos) << r.out;
  const auto after = members_of(bytes_of(box, "TEST.EKV"));
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3].header.file_name, "A.TXT");
  EXPECT_EQ(temp_files(box), std::vector<std::string>{});
}

TEST(Rewrite, UpdateWithNothingNewerLeavesTheArchiveUntouched) {
  Sandbox box;
  box.write("A.TXT", "alpha\n");
  ASSERT_EQ(box.run({"a", "test", "A.TXT"}, pinned()).status, 0);
  const Bytes made = bytes_of(box, "TEST.EKV");
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(box.path("TEST.EKV"), stamp);
  auto r = box.run({"u", "test", "A.TXT"}, pinned());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(bytes_of(box, "TEST.EKV"), made);
  EXPECT_EQ(fs::last_write_time(box.path("TEST.EKV")), stamp);
  EXPECT_EQ(temp_files(box), std::vector<std::string>{});
}

// A new archive killed at any moment: under its name either nothing or the
// complete archive.
TEST(Rewrite, KilledWhileCreatingLeavesNothingOrTheWholeArchive) {
  Sandbox box;
  const Bytes big = noise(4000000, 3);
  box.write("BIG.BIN", big);
  box.write("SMALL.TXT", "small\n");
  ASSERT_EQ(box.run({"a", "-m0", "new", "BIG.BIN", "SMALL.TXT"}, pinned()).status, 0);
  ASSERT_EQ(members_of(bytes_of(box, "NEW.EKV")).size(), 2u);
  fs::rename(box.path("NEW.EKV"), box.path("FULL.EKV"));

  std::ostringstream script;
  script << "cd " << shell_quote(box.root().string()) << " || exit 1\n"
         << "export SOURCE_DATE_EPOCH=" << kEpoch << " TZ=UTC\n"
         << "for d in $(seq 1 3 90); do\n"
         << "  rm -f NEW.EKV EKVTEMP.*\n"
         << "  timeout -s KILL 0.$(printf %03d $d) " << shell_quote(ekv_binary())
         << " a -m0 NEW.EKV BIG.BIN SMALL.TXT >/dev/null 2>&1\n"
         << "  if [ ! -e NEW.EKV ]; then echo none; elif cmp -s NEW.EKV FULL.EKV; then echo whole;"
            " else echo broken; fi\n"
         << "done\n";
  const std::string verdicts = run_shell(script.str());
  EXPECT_EQ(verdicts.find("broken"), std::string::npos) << verdicts;
  EXPECT_NE(verdicts.find("none"), std::string::npos) << verdicts;
}

// Without sharing locks (-hs) a temporary archive is still held by its
// writer, so that another run never takes it for a stale one.
TEST(Rewrite, ATemporaryArchiveIsHeldWhileItIsWritten) {
  Sandbox box;
  box.write("TEST.EKV", sample_archive());
  const std::string out =
      while_asking(box, "-hs", "flock -n 'EKVTEMP.$00' true && echo unheld || echo held");
  EXPECT_EQ(out, "held\n2\n") << box.read("OUT");
}


// The changing commands whose rewrite is checked by the crash, fault and
// concurrency cases below, each with what shows that its change was made.
struct Change {
  const char* what;
  std::vector<std::string> args;
  std::string typed;  // answers on standard input
  bool (*made)(const std::vector<Member>& members, const format::Header& archive);
};

constexpr const char* kNewComment = "The new comment.\n";

const Member* by_bare_name(const std::vector<Member>& members, const std::string& bare) {
  for (const Member& m : members) {
    if (m.header.bare_name() == bare) return &m;
  }
  return nullptr;
}

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"C with an archive comment file", {"c", "-y", "-zNEW.TXT", "test"}, "",
       [](const std::vector<Member>&, const format::Header& a) { return a.comment == kNewComment; }},
      {"C with a member comment file", {"c", "-y", "-jzNEW.TXT", "test"}, "",
       [](const std::vector<Member>& ms, const format::Header&) {
         for (const Member& m : ms) {
           if (m.header.comment != kNewComment) return false;
         }
         return !ms.empty();
       }},
      {"N", {"n", "test", "readme.txt"}, "RENAMED.TXT\n",
       [](const std::vector<Member>& ms, const format::Header&) {
         return by_bare_name(ms, "RENAMED.TXT") != nullptr;
       }},
      {"R", {"r", "test"}, "",
       [](const std::vector<Member>& ms, const format::Header&) {
         const Member* m = by_bare_name(ms, "GUIDE.TXT");
         return m != nullptr && m->header.file_name == "GUIDE.TXT";
       }},
      {"O", {"o", "test", "data\\big.bin"}, "",
       [](const std::vector<Member>& ms, const format::Header&) {
         return !ms.empty() && ms[0].header.bare_name() == "BIG.BIN";
       }},
      {"J", {"j", "test", "OTHER.EKV"}, "",
       [](const std::vector<Member>& ms, const format::Header&) {
         return by_bare_name(ms, "OTHER.TXT") != nullptr;
       }},
      {"G", {"g", "-gpw", "test"}, "",
       [](const std::vector<Member>& ms, const format::Header&) {
         const Member* m = by_bare_name(ms, "GUIDE.TXT");
         return m != nullptr && m->header.garbled;
       }},
      {"Y", {"y", "-jb3", "test"}, "",
       [](const std::vector<Member>& ms, const format::Header&) {
         const Member* m = by_bare_name(ms, "GUIDE.TXT");
         return m != nullptr && (m->header.header_flags & format::flag_backup) != 0;
       }},
  };
  return all;
}

// The archive a change works on, the comment file and the archive to join.
void change_fixture(const Sandbox& box, size_t big = 70000) {
  box.write("TEST.EKV", sample_archive(big));
  box.write("NEW.TXT", kNewComment);
  ArchiveBuilder other;
  other.archive().member(member("OTHER.TXT", text("other\n"))).end_marker();
  box.write("OTHER.EKV", other.bytes());
}

bool change_made(const Change& c, const Bytes& archive) {
  format::Header h;
  const auto members = members_of(archive, &h);
  return c.made(members, h);
}

// Each changing command with each write, close, fsync and rename failing in
// turn: the old archive byte for byte, or (a failed fsync of the folder
// after the install) the new one with its own message; no temporary file.
TEST(Rewrite, EveryFailingCallOfEachChangingCommand) {
  struct Kind {
    const char* kind;
    const char* message;
    int status;
  };
  const Kind kinds[] = {
      {"write", "\nCan't write file. Disk full?\n", 5},
      {"close", "\nCan't write file. Disk full?\n", 5},
      {"fsync", "\nCan't write file. Disk full?\n", 5},
      // The archive's name as typed (J) or as found (the others).
      {"rename", "\nCan't rename EKVTEMP.$00 to ", 2},
  };
  for (const Change& c : changes()) {
    SCOPED_TRACE(c.what);
    RunOptions o = pinned();
    if (!c.typed.empty()) o.stdin_text = c.typed;
    Sandbox reference;
    change_fixture(reference);
    ASSERT_EQ(reference.run(c.args, o).status, 0);
    const Bytes updated = bytes_of(reference, "TEST.EKV");
    ASSERT_TRUE(change_made(c, updated));

    for (const Kind& k : kinds) {
      bool succeeded = false;
      for (int call = 1; call <= 40 && !succeeded; ++call) {
        const std::string fault = std::string(k.kind) + ":" + std::to_string(call) + ":enospc";
        SCOPED_TRACE(fault);
        Sandbox box;
        change_fixture(box);
        const Bytes old = bytes_of(box, "TEST.EKV");
        RunOptions faulty = o;
        faulty.env["EKV_FAULT"] = fault;
        auto r = box.run(c.args, faulty);
        EXPECT_EQ(temp_files(box), std::vector<std::string>{});
        const Bytes now = bytes_of(box, "TEST.EKV");
        if (r.status == 0) {
          succeeded = true;  // the fault came after the last call of its kind
          EXPECT_EQ(now, updated);
          continue;
        }
        if (now == updated && std::string(k.kind) == "fsync") {
          EXPECT_EQ(r.status, 5);
          EXPECT_NE(r.out.find("\nTEST.EKV is updated, but its folder could not be synced\n"),
                    std::string::npos)
              << r.out;
          continue;
        }
        EXPECT_EQ(now, old) << r.out;
        EXPECT_NE(r.out.find(k.message), std::string::npos) << r.out;
        EXPECT_EQ(r.status, k.status) << r.out;
      }
      EXPECT_TRUE(succeeded) << k.kind;
    }
  }
}

// A folder that cannot be synced after the install: the archive is updated
// and the run says so (status 5); M and -d keep the files they added.
TEST(Rewrite, AFolderThatCannotBeSyncedIsReportedAsSuch) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a", "test", "A.TXT"}, {"m", "test", "A.TXT"},
        {"a", "-d", "test", "A.TXT"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 3 ? " -d" : ""));
    bool reported = false;
    for (int call = 1; call <= 10 && !reported; ++call) {
      Sandbox box;
      box.write("TEST.EKV", sample_archive());
      box.write("A.TXT", "alpha\n");
      RunOptions o = pinned();
      o.env["EKV_FAULT"] = "fsync:" + std::to_string(call) + ":eio";
      auto r = box.run(args, o);
      if (r.status == 0) break;
      if (members_of(bytes_of(box, "TEST.EKV")).size() != 4u) continue;  // before the install
      reported = true;
      EXPECT_EQ(r.status, 5) << r.out;
      EXPECT_NE(r.out.find("\nTEST.EKV is updated, but its folder could not be synced\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.out.find("Disk full"), std::string::npos) << r.out;
      EXPECT_TRUE(box.exists("A.TXT"));
    }
    EXPECT_TRUE(reported);
  }
}

// Each changing command killed at many moments leaves, under the archive's
// name, the old archive or the new one, complete.
TEST(Rewrite, EachChangingCommandKilledAtManyPointsLeavesOldOrNew) {
  for (const Change& c : changes()) {
    SCOPED_TRACE(c.what);
    RunOptions o = pinned();
    if (!c.typed.empty()) o.stdin_text = c.typed;
    Sandbox box;
    change_fixture(box, 3000000);
    fs::copy_file(box.path("TEST.EKV"), box.path("OLD.EKV"));
    ASSERT_EQ(box.run(c.args, o).status, 0);
    fs::rename(box.path("TEST.EKV"), box.path("NEW.EKV"));

    std::string command = shell_quote(ekv_binary());
    for (const std::string& a : c.args) command += " " + shell_quote(a);
    std::ostringstream script;
    script << "cd " << shell_quote(box.root().string()) << " || exit 1\n"
           << "export SOURCE_DATE_EPOCH=" << kEpoch << " TZ=UTC\n"
           << "for d in $(seq 1 6 79); do\n"
           << "  cp OLD.EKV TEST.EKV; rm -f EKVTEMP.*\n"
           << "  printf %s " << shell_quote(c.typed) << " | timeout -s KILL 0.$(printf %03d $d) "
           << command << " >/dev/null 2>&1\n"
           << "  if cmp -s TEST.EKV OLD.EKV; then echo old; elif cmp -s TEST.EKV NEW.EKV; then "
              "echo new; else echo broken; fi\n"
           << "done\n";
    const std::string verdicts = run_shell(script.str());
    EXPECT_EQ(verdicts.find("broken"), std::string::npos) << verdicts;
    EXPECT_NE(verdicts.find("old"), std::string::npos) << verdicts;
  }
}

// Each changing command run at the same time as another on one archive:
// never do both report success while the change of one is missing. The
// other is C with an archive comment file, whose change no member flag
// hides (G leaves members marked as backups alone, so it pairs with Y only
// as the first of the two); C itself runs beside G.
TEST(Rewrite, EachChangingCommandBesideAnotherNeverLosesOneSilently) {
  const Change* comment = nullptr;
  const Change* garble = nullptr;
  for (const Change& c : changes()) {
    if (std::string(c.what) == "C with an archive comment file") comment = &c;
    if (std::string(c.what) == "G") garble = &c;
  }
  ASSERT_NE(comment, nullptr);
  ASSERT_NE(garble, nullptr);
  for (const Change& c : changes()) {
    const Change& other = &c == comment ? *garble : *comment;
    SCOPED_TRACE(std::string(c.what) + " beside " + other.what);
    Sandbox box;
    change_fixture(box, 2000000);
    fs::copy_file(box.path("TEST.EKV"), box.path("OLD.EKV"));
    auto command_of = [](const Change& change) {
      std::string command = shell_quote(ekv_binary());
      for (const std::string& a : change.args) command += " " + shell_quote(a);
      return "printf %s " + shell_quote(change.typed) + " | " + command + " >/dev/null 2>&1";
    };
    std::ostringstream script;
    script << "cd " << shell_quote(box.root().string()) << " || exit 1\n"
           << "for i in $(seq 1 4); do\n"
           << "  cp OLD.EKV TEST.EKV\n"
           << "  " << command_of(c) << " & a=$!\n"
           << "  " << command_of(other) << " & b=$!\n"
           << "  wait $a; ra=$?; wait $b; rb=$?\n"
           << "  echo \"$ra $rb\"; cp TEST.EKV RESULT$i.EKV\n"
           << "done\n";
    std::istringstream lines(run_shell(script.str()));
    int round = 0;
    for (std::string line; std::getline(lines, line);) {
      ++round;
      SCOPED_TRACE("round " + std::to_string(round) + ": " + line);
      int ra = -1, rb = -1;
      std::istringstream(line) >> ra >> rb;
      const Bytes result = bytes_of(box, "RESULT" + std::to_string(round) + ".EKV");
      if (ra == 0) {
        EXPECT_TRUE(change_made(c, result));
      }
      if (rb == 0) {
        EXPECT_TRUE(change_made(other, result));
      }
    }
    EXPECT_EQ(round, 4);
  }
}

}  // namespace
}  // namespace ekv::e2e
