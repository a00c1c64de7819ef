// Read errors are read errors: a file that fails to read is reported and
// counted every time, never turned into an empty comment, a silently
// re-read member or a verdict that the archive is not one. Each case makes
// the k-th read of the run fail, for every k until the run no longer meets
// the fault.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/commands/edits_archive.h"

namespace ekv::test {
namespace {

using e2e::RunOptions;
using e2e::RunResult;
using e2e::Sandbox;

constexpr int64_t kEpoch = 1700000000;
constexpr const char* kReadFailed = "\nCan't read file or unexpected end of file\n";

RunOptions failing_read(int k) {
  RunOptions o;
  o.source_date_epoch = kEpoch;
  if (k > 0) o.env["EKV_FAULT"] = "read:" + std::to_string(k) + ":eio";
  return o;
}

Bytes bytes_of(const Sandbox& box, const std::string& name) {
  const std::string s = box.read(name);
  return Bytes(s.begin(), s.end());
}

// Runs `args` in a fresh sandbox made by `setup` with the k-th read failing,
// for k = 1, 2, ... until a run succeeds; `check` judges each run that met
// the fault, and a run that succeeds must leave what a run without any
// fault leaves.
template <class Setup, class Check>
void for_every_failing_read(const std::vector<std::string>& args, Setup setup, Check check) {
  Sandbox reference;
  setup(reference);
  ASSERT_EQ(reference.run(args, failing_read(0)).status, 0);
  const Bytes expected = bytes_of(reference, "TEST.EKV");
  for (int k = 1; k <= 60; ++k) {
    SCOPED_TRACE("read " + std::to_string(k));
    Sandbox box;
    setup(box);
    const Bytes before = bytes_of(box, "TEST.EKV");
    const RunResult r = box.run(args, failing_read(k));
    if (r.status == 0) {
      EXPECT_EQ(bytes_of(box, "TEST.EKV"), expected) << "a read error went unreported\n" << r.out;
      return;
    }
    check(box, r, before);
  }
  ADD_FAILURE() << "every run met the fault";
}

TEST(ReadErrors, ACommentFileThatFailsToReadLeavesTheArchive) {
  for (const char* the_switch : {"-zNEW.TXT", "-jzNEW.TXT"}) {
    SCOPED_TRACE(the_switch);
    for_every_failing_read(
        {"c", "-y", the_switch, "test"},
        [](const Sandbox& box) {
          box.write("TEST.EKV", abcd_archive());
          box.write("NEW.TXT", "The new comment, long enough to be read in one piece.\n");
        },
        [](const Sandbox& box, const RunResult& r, const Bytes& before) {
          EXPECT_EQ(r.status, 2) << r.out;
          EXPECT_NE(r.out.find(kReadFailed), std::string::npos) << r.out;
          EXPECT_EQ(bytes_of(box, "TEST.EKV"), before);
        });
  }
}

// A file whose packing meets a read error is not stored instead: storing
// would read it again and hide the error.
TEST(ReadErrors, AFileThatFailsToReadIsReportedNotStored) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i % 7) + " of a text that packs\n";
  for (const char* command : {"a", "u", "f"}) {
    SCOPED_TRACE(command);
    for_every_failing_read(
        {command, "test", "A.TXT"},
        [&](const Sandbox& box) {
          box.write("TEST.EKV", archive_of({stored_member("A.TXT", "old\n")}));
          box.write("A.TXT", text);
          // One date for every sandbox (newer than the member's), so that
          // the archives of the runs compare.
          std::filesystem::last_write_time(
              box.path("A.TXT"), std::filesystem::file_time_type::clock::from_sys(
                                     std::chrono::sys_seconds{std::chrono::seconds{kEpoch}}));
        },
        [](const Sandbox& box, const RunResult& r, const Bytes& before) {
          // The archive's own reads fail the run; the file's are counted.
          const bool file_failed = r.out.find("Can't read A.TXT") != std::string::npos;
          EXPECT_TRUE(file_failed || r.out.find(kReadFailed) != std::string::npos) << r.out;
          EXPECT_EQ(r.status, file_failed ? 1 : 2) << r.out;
          if (file_failed) {
            const ArchiveContents a = read_archive_file(box, "TEST.EKV");
            ASSERT_TRUE(a.valid);
            EXPECT_EQ(a.members.size(), 1u);
          } else {
            EXPECT_EQ(bytes_of(box, "TEST.EKV"), before);
          }
        });
  }
}

TEST(ReadErrors, TheFirstReadOfAnArchiveIsNotTakenForItsContents) {
  for (const char* command : {"l", "t", "e", "d"}) {
    SCOPED_TRACE(command);
    Sandbox box;
    box.write("TEST.EKV", abcd_archive());
    const RunResult r = box.run({command, "test", "B.TXT"}, failing_read(1));
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(kReadFailed), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("is not an EKV archive"), std::string::npos) << r.out;
    EXPECT_EQ(bytes_of(box, "TEST.EKV"), abcd_archive());
  }
}

}  // namespace
}  // namespace ekv::test
