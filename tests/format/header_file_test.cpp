// The header operations over real archive files of the dos layer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/fatal_error.h"
#include "dos/dos_fault.h"
#include "dos/dos_file.h"
#include "dos/dos_settings.h"
#include "format/header.h"
#include "tests/support/archive_fixture.h"

namespace ekv::format {
namespace {

using test::ArchiveBuilder;
using test::MemberSpec;

// Fixture for tests that go through real files. Each test gets a fresh directory of its own under
// the system temporary directory, and a default Settings object that it may change before opening
// a file.
class HeaderFile : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The counter keeps tests of one process apart, but it starts again at 0 in the next process,
    // so a later run can form the same name.
    dir_ = std::filesystem::temp_directory_path() /
           ("ekv-format-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(counter++) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same name left behind if it ended before TearDown.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The DOS spelling of a host path: '\' separators from the root.
  std::string dos_name(const std::string& file) const {
    std::string name = (dir_ / file).string();
    // For example /tmp/x/A.EKV becomes \tmp\x\A.EKV, while a path that already uses '\' is
    // unchanged.
    for (char& c : name)
      if (c == '/') c = '\\';
    return name;
  }
  std::string host(const std::string& file) const { return (dir_ / file).string(); }

  std::filesystem::path dir_;
  dos::Settings settings_;
};

TEST_F(HeaderFile, ReadsAnArchiveBehindAPrefix) {
  MemberSpec m;
  m.name = "SUB\\DATA.BIN";
  m.data = {1, 2, 3};
  // The read has to step over this extended header too, or the data check below would see its
  // bytes instead of 1, 2, 3.
  m.ext_headers = {{9, 9, 9}};
  ASSERT_TRUE(ArchiveBuilder().prefix(test::Bytes(1000, 'M')).archive().member(m).end_marker().write_file(host("A.EKV")));

  auto f = dos::open_file(settings_, dos_name("A.EKV"), "rb");
  ASSERT_TRUE(f);
  ArchiveState st;
  Header h;
  // A successful search leaves the file at the header, so the read below needs no seek.
  EXPECT_EQ(find_header(false, *f, st), 1000);
  ASSERT_EQ(read_header(true, *f, "A.EKV", h, st, ReadSettings{}), 1);
  EXPECT_EQ(h.header_pos, 1000);
  ASSERT_EQ(read_header(false, *f, "A.EKV", h, st, ReadSettings{}), 1);
  EXPECT_EQ(h.file_name, "SUB\\DATA.BIN");
  uint8_t data[3];
  // Reading all three bytes also brings the file to the end marker, where the last read returns 0.
  ASSERT_EQ(f->read(data, 3), 3u);
  EXPECT_EQ(data[2], 3);
  EXPECT_EQ(read_header(false, *f, "A.EKV", h, st, ReadSettings{}), 0);
}

TEST_F(HeaderFile, WritesAndPatchesAnArchive) {
  // Opened for reading as well as writing, because the rewrite at the end has to read back the
  // header it patches.
  auto out = dos::open_file(settings_, dos_name("NEW.EKV"), "wb+");
  ASSERT_TRUE(out);
  ArchiveState st;
  Header h;
  // The last argument sets the volume flag, which gives the later rewrite something to clear.
  new_archive_header(h, "NEW.EKV", test::sample_mtime, true);
  write_header(*out, h, st);
  Header m = test::member_header(MemberSpec{});
  write_header(*out, m, st);
  EXPECT_GT(st.last_header_pos, 0);
  write_end_marker(*out, st);
  EXPECT_EQ(st.last_header_pos, 0);
  rewrite_archive_header(RewriteKind::clear_volume_flag, *out, st);
  // Closing first makes sure that buffered bytes are in the file before it is opened again.
  ASSERT_TRUE(out->close());

  auto in = dos::open_file(settings_, dos_name("NEW.EKV"), "rb");
  ASSERT_TRUE(in);
  // A fresh state, so that archive_continues comes from the file and not from the writing side.
  ArchiveState read_state;
  ASSERT_EQ(read_header(true, *in, "NEW.EKV", h, read_state, ReadSettings{}), 1);
  EXPECT_FALSE(read_state.archive_continues);
  ASSERT_EQ(read_header(false, *in, "NEW.EKV", h, read_state, ReadSettings{}), 1);
  EXPECT_EQ(h.file_name, "FILE.TXT");
  EXPECT_EQ(read_header(false, *in, "NEW.EKV", h, read_state, ReadSettings{}), 0);
}

TEST_F(HeaderFile, AFailingDiskIsFatal) {
  dos::FaultInjector faults;
  settings_.faults = &faults;
  auto out = dos::open_file(settings_, dos_name("FULL.EKV"), "wb");
  ASSERT_TRUE(out);
  // Armed after the open, so the fault meets the header write and not the opening of the file.
  faults.arm(dos::FaultKind::write, 1, dos::FaultError::disk_full);
  ArchiveState st;
  Header m = test::member_header(MemberSpec{});
  try {
    write_header(*out, m, st);
    // Reached if write_header returns normally; without it a missing exception would pass
    // unnoticed.
    FAIL() << "no fatal error";
  } catch (const RunExit& e) {
    EXPECT_EQ(e.message(), "Can't write file. Disk full?");
    EXPECT_EQ(e.exit_code(), 5);
  }
}

}  // namespace
}  // namespace ekv::format
