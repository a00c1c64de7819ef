// Command O's bookkeeping over a real input archive: the positions kept per
// list entry and per member, the copy in the new order, and the count check
// that guards it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "commands/order_join.h"
#include "dos/dos_file.h"
#include "format/header.h"
#include "select/file_list.h"
#include "select/list_entry.h"
#include "select/name_store.h"
#include "tests/commands/edit_context.h"
#include "tests/support/archive_fixture.h"

namespace ekv::driver {
namespace {

namespace fs = std::filesystem;

test::MemberSpec stored(const std::string& name) {
  test::MemberSpec m;
  m.name = name;
  m.data = test::Bytes{'x', '\n'};
  return m;
}

class OrderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ekv-order-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string in_name = (dir_ / "IN.EKV").string();
    ASSERT_TRUE(test::ArchiveBuilder()
                    .archive()
                    .member(stored("A.TXT"))
                    .member(stored("B.TXT"))
                    .member(stored("C.TXT"))
                    .end_marker()
                    .write_file(in_name));
    t_.files.input_archive = dos::open_file(t_.dos_settings, in_name, "rb");
    t_.files.output_archive = dos::open_file(t_.dos_settings, (dir_ / "OUT.EKV").string(), "wb+");
    ASSERT_TRUE(t_.files.input_archive && t_.files.output_archive);
    select::name_store_init(t_.lists.file_list, select::file_list_limit, false);
    for (const char* name : {"C.TXT", "X.TXT"}) {
      select::name_store_add(t_.lists.file_list, nullptr, name, nullptr, stderr);
    }
    select::init_file_status(t_.lists);
    start_order(t_.ctx);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads every member of the input, C.TXT selected by the first entry.
  void read_members() {
    format::ReadSettings settings;
    dos::File& in = *t_.files.input_archive;
    ASSERT_GE(format::find_header(false, in, t_.archive_state), 0);
    ASSERT_EQ(format::read_header(true, in, "IN.EKV", t_.header, t_.archive_state, settings), 1);
    while (format::read_header(false, in, "IN.EKV", t_.header, t_.archive_state, settings) == 1) {
      order_member(t_.ctx, t_.header.file_name == "C.TXT" ? 1 : 0);
    }
  }

  // The member names written to the output so far.
  std::vector<std::string> written() {
    dos::File& out = *t_.files.output_archive;
    out.flush();
    out.seek(0);
    std::vector<std::string> names;
    format::ArchiveState st;
    format::ReadSettings settings;
    format::Header h;
    while (out.tell() < out.size() &&
           format::read_header(false, out, "OUT.EKV", h, st, settings) == 1) {
      names.push_back(h.file_name);
      out.seek(out.tell() + h.compressed_size);
    }
    return names;
  }

  fs::path dir_;
  test::EditContext t_;
};

TEST_F(OrderRun, SelectedFirstThenArchiveOrder) {
  read_members();
  EXPECT_EQ(t_.run.archive.files_done, 3);
  EXPECT_EQ(t_.lists.file_status[0], select::status_done);
  EXPECT_EQ(t_.lists.file_status[1], select::status_pending);
  write_ordered_members(t_.ctx);
  EXPECT_EQ(written(), (std::vector<std::string>{"C.TXT", "A.TXT", "B.TXT"}));
  EXPECT_EQ(t_.printed(), "Files reordered\n");
  // The next archive of the run is ordered by the same list again.
  EXPECT_EQ(t_.lists.file_status[0], select::status_pending);
}

TEST_F(OrderRun, CountMismatchIsFatal) {
  read_members();
  ++t_.run.archive.files_done;  // a member counted that no record holds
  try {
    write_ordered_members(t_.ctx);
    FAIL() << "no fatal error";
  } catch (const RunExit& e) {
    EXPECT_EQ(e.message(), "Order command file count mismatch");
    EXPECT_EQ(e.exit_code(), exit_fatal);
  }
}

}  // namespace
}  // namespace ekv::driver
