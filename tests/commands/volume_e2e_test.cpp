// Members split over volumes: one output file written part by part, the
// check that the parts belong together, and a next part that never comes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "format/crc32.h"
#include "format/header.h"
#include "tests/commands/packed_member.h"
#include "tests/support/e2e_harness.h"

namespace ekv::extract_test {
namespace {

namespace fs = std::filesystem;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::Sandbox;
using test::ArchiveBuilder;
using test::ArchiveSpec;

// Volume `number` holding one part of a member: the bytes [from, to) of data.
Bytes volume(const std::string& name, const Bytes& data, size_t from, size_t to, bool last) {
  ArchiveSpec a;
  // The volume flag is set twice, here in the archive header and below in the member header, and a
  // last part sets neither.
  if (!last) a.header_flags = format::flag_volume;
  MemberSpec m;
  m.name = name;
  // A part starting at 0 gets no position field; any later part records where it resumes, so the
  // 50000 to 90000 part carries continuation_pos 50000.
  if (from > 0) {
    m.header_flags |= format::flag_ext_pos;
    m.continuation_pos = static_cast<uint32_t>(from);
  }
  if (!last) m.header_flags |= format::flag_volume;
  // Only this slice is packed, so the member's data is to - from bytes long and knows nothing of
  // the rest.
  const Bytes part(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to));
  ArchiveBuilder b;
  b.archive(a).member(packed_member(m, part, from == 0 ? 1 : 0)).end_marker();
  return b.bytes();
}

TEST(Volumes, SplitMemberIsWrittenPartByPart) {
  const Bytes data = sample_text(90000, 11);
  Sandbox box;
  // The parts meet at 50000 with no gap or overlap, 50000 bytes and then 40000, so joining them
  // must give back all 90000.
  box.write("TEST.EKV", volume("BIG.TXT", data, 0, 50000, false));
  box.write("TEST.E01", volume("BIG.TXT", data, 50000, 90000, true));
  RunResult r = box.run({"e", "test", "-v", "-y"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("BIG.TXT"), std::string(data.begin(), data.end()));
  EXPECT_NE(r.out.find("Extracting BIG.TXT        Continued on next volume, OK        \n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Extracting BIG.TXT       at position 50000  OK        \n"),
            std::string::npos)
      << r.out;

  // Testing checks each part by its own CRC.
  r = box.run({"t", "test", "-v", "-y"});
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Volumes, SearchCountsEachPartOfASplitMember) {
  Bytes data = sample_text(90000, 11);
  const std::string needle = "NEEDLE";
  // Two needles fall in each part and none crosses the cut at 50000: 49990 ends at 49996, and
  // 89994 ends exactly at 90000. A straddling needle would make the expected counts depend on how
  // parts are joined.
  for (size_t at : {10u, 49990u, 50000u, 89994u}) {
    std::copy(needle.begin(), needle.end(), data.begin() + static_cast<long>(at));
  }
  Sandbox box;
  box.write("TEST.EKV", volume("BIG.TXT", data, 0, 50000, false));
  box.write("TEST.E01", volume("BIG.TXT", data, 50000, 90000, true));
  const RunResult r = box.run({"w", "test", "-v", "-y", "-jq-0,NEEDLE"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string part = "Searching BIG.TXT\nFound    2 occurrence(s) of NEEDLE\n";
  const size_t first = r.out.find(part);
  ASSERT_NE(first, std::string::npos) << r.out;
  // The second search starts past the first match, so a single report cannot satisfy both checks.
  EXPECT_NE(r.out.find(part, first + part.size()), std::string::npos) << r.out;
}

TEST(Volumes, PartOfAnotherMemberEndsTheRun) {
  const Bytes data = sample_text(9000, 12);
  Sandbox box;
  box.write("TEST.EKV", volume("ONE.TXT", data, 0, 5000, false));
  // The position 5000 does follow on from the first part; only the member name differs, so the
  // name alone has to cause the refusal.
  box.write("TEST.E01", volume("TWO.TXT", data, 5000, 9000, true));
  RunResult r = box.run({"e", "test", "-v", "-y"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("\nInvalid multiple volume file sequence\n"), std::string::npos) << r.out;
}

TEST(Volumes, MissingNextPartLeavesTheFirstPartDated) {
  const Bytes data = sample_text(9000, 13);
  Sandbox box;
  box.write("TEST.EKV", volume("ONE.TXT", data, 0, 5000, false));
  RunOptions o;
  // Without -y the run asks before going on, and this answer declines the next volume.
  o.stdin_text = "n\n";
  RunResult r = box.run({"e", "test", "-v"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("OK to process next volume (1)? "), std::string::npos) << r.out;
  EXPECT_EQ(box.read("ONE.TXT"), std::string(data.begin(), data.begin() + 5000));
  // The file clock's epoch depends on the implementation, so the time is converted to the system
  // clock before its seconds are compared.
  const auto t = fs::file_time_type::clock::to_sys(fs::last_write_time(box.path("ONE.TXT")));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(),
            1118131750);
}

TEST(Volumes, ContinuationWithoutItsFileIsSkipped) {
  const Bytes data = sample_text(9000, 14);
  Sandbox box;
  // Only the second volume exists, and the run names it directly, so extraction begins with a part
  // at position 5000.
  box.write("TEST.E01", volume("ONE.TXT", data, 5000, 9000, true));
  RunResult r = box.run({"e", "test.e01"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ONE.TXT       does not exist, Skipped ONE.TXT\n"), std::string::npos)
      << r.out;
  // With a first part already on disk, -y appends at the recorded position.
  box.write("ONE.TXT", std::string(data.begin(), data.begin() + 5000));
  // The date is set after the write, which would otherwise leave the current time. It equals the
  // date an extracted part receives in the test above; a differing date would get the file skipped
  // even under -y.
  fs::last_write_time(box.path("ONE.TXT"),
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds{std::chrono::seconds{1118131750}}));
  r = box.run({"e", "test.e01", "-y"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("ONE.TXT"), std::string(data.begin(), data.end()));
}

TEST(Volumes, StartPositionAppendsToTheFile) {
  Sandbox box;
  ArchiveBuilder b;
  MemberSpec m;
  m.name = "A.TXT";
  // This member has no continuation flag or position of its own, so the offset comes from -jx4
  // alone.
  b.archive().member(packed_member(m, bytes_of("TAIL"), 0)).end_marker();
  box.write("TEST.EKV", b.bytes());
  box.write("A.TXT", "HEAD!!!");
  // The first member continues the file at the -jx position; a date that
  // differs is an error under -y unless -c.
  RunResult r = box.run({"e", "test", "-jx4", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("A.TXT         is not the same date/time, Skipped A.TXT\n"), std::string::npos)
      << r.out;
  r = box.run({"e", "test", "-jx4", "-y", "-c"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Extracting A.TXT         at position 4  OK        \n"), std::string::npos)
      << r.out;
  // Position 4 keeps "HEAD"; the four bytes of "TAIL" replace "!!!" and extend the file from 7
  // bytes to 8. The result also relies on the skipped first run having left the file's start
  // intact.
  EXPECT_EQ(box.read("A.TXT"), "HEADTAIL");
}

}  // namespace
}  // namespace ekv::extract_test
