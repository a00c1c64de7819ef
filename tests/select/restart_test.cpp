/*
 * Checks how an interrupted run is taken up again and how temporary names and forward skips work.
 * A restart point comes from a file name or from the last record of an index file; apply_restart
 * then marks the listed files that come before it and returns the volume, position and
 * continuation. Failures arrive as RunExit, whose message is compared. The tests run in a fresh
 * current directory, so the index and data files they make resolve there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "dos/dos_file.h"
#include "dos/dos_settings.h"
#include "select/restart.h"
#include "select/temp_names.h"
#include "tests/select/capture_stream.h"
#include "tests/select/temp_dir.h"

namespace ekv::select {
namespace {

class Restart : public TempDirTest {
 protected:
  Restart() { settings_.message_stream = messages_.get(); }

  // The base class must run first, as it makes the directory. The names are added before
  // init_file_status, since the status list is sized for them: four names give five values in the
  // tests below.
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* name : {"A.TXT", "SUB\\B.TXT", "C.TXT", "D.TXT"})
      name_store_add(lists_.file_list, nullptr, name, nullptr, stderr);
    init_file_status(lists_);
  }

  // Turns a fatal error into its message. The text returned without one matches no expected
  // message, so a missing error fails the comparison.
  std::string fatal_of(std::string_view name, std::string_view index) {
    try {
      apply_restart(settings_, lists_, name, index);
    } catch (const RunExit& e) {
      return e.message();
    }
    return "(no fatal error)";
  }

  // Declared before settings_, which keeps its stream: members are destroyed in reverse order, so
  // the stream outlives the settings.
  CaptureStream messages_;
  dos::Settings settings_;
  NameLists lists_;
};

TEST_F(Restart, NamedFileMarksTheEntriesBeforeIt) {
  RestartPoint point = apply_restart(settings_, lists_, "C.TXT", "");
  // "C.TXT" has index 2, so entries 0 and 1 become 4 and the others keep 1.
  EXPECT_EQ(lists_.file_status, (std::vector<std::uint8_t>{4, 4, 1, 1, 1}));
  EXPECT_EQ(point.volume_number, 0);
  EXPECT_FALSE(point.continues);
  EXPECT_EQ(fatal_of("E.TXT", ""), "Can't find restart file: E.TXT");
}

TEST_F(Restart, LastRecordOfTheIndexFileWins) {
  make_file("RUN.IDX",
            "File Date  Time       Position Filename\r\n"
            "Next volume - 001 0          0 A.TXT\r\n"
            "Adding    SUB\\B.TXT\r\n"
            "Next volume - 012 1      70000 SUB\\B.TXT\r\n"
            "Adding    C.TXT\r\n");
  RestartPoint point = apply_restart(settings_, lists_, "", "RUN.IDX");
  // "012" is read as decimal, giving 12 and not the octal 10. The 1 that follows it makes the run
  // continue inside SUB\B.TXT at position 70000.
  EXPECT_EQ(point.volume_number, 12);
  EXPECT_TRUE(point.continues);
  EXPECT_EQ(point.position, 70000);
  EXPECT_EQ(lists_.file_status, (std::vector<std::uint8_t>{4, 1, 1, 1, 1}));
}

TEST_F(Restart, IndexFileFailures) {
  // The record holds a 2 in that place and names the last file of the list, so nothing is left to
  // do.
  make_file("DONE.IDX", "Next volume - 003 2          0 D.TXT\n");
  make_file("NONE.IDX", "File Date  Time       Position Filename\n");
  make_file("GONE.IDX", "Next volume - 003 0          0 X.TXT\n");
  EXPECT_EQ(fatal_of("", "DONE.IDX"), "Nothing to do");
  EXPECT_EQ(fatal_of("", "NONE.IDX"), "Can't find restart information");
  EXPECT_EQ(fatal_of("", "MISSING.IDX"), "Can't find restart information");
  EXPECT_EQ(fatal_of("", "GONE.IDX"), "Can't find restart file: X.TXT");
}

TEST_F(Restart, IndexFileHeadingIsAppended) {
  make_file("RUN.IDX", "old\r\n");
  // Each open adds a heading behind what is there, even behind an earlier heading, and never
  // truncates.
  open_index_file(settings_, "RUN.IDX")->close();
  open_index_file(settings_, "RUN.IDX")->close();
  EXPECT_EQ(read_file("RUN.IDX"),
            "old\r\nFile Date  Time       Position Filename\r\n"
            "File Date  Time       Position Filename\r\n");
  try {
    open_index_file(settings_, "NO\\SUCH\\DIR\\RUN.IDX");
    ADD_FAILURE() << "no fatal error";
  } catch (const RunExit& e) {
    EXPECT_EQ(e.message(), "Can't write file. Disk full?");
  }
}

class TempNames : public TempDirTest {
 protected:
  dos::Settings settings_;
};

TEST_F(TempNames, FirstFreeTwoDigitName) {
  // The two taken names differ in case from the wanted one and from each other; both must count as
  // taken.
  make_file("arc/ekvtemp.$00");
  make_file("arc/EKVTEMP.$01");
  std::string name = "ARC\\EKVTEMP.$%02d";
  unique_temp_name(settings_, name);
  EXPECT_EQ(name, "ARC\\EKVTEMP.$02");

  make_file("100%02d/EKVTEMP.$00");  // a '%' in the directory is no format
  name = "100%02d\\EKVTEMP.$%02d";
  unique_temp_name(settings_, name);
  EXPECT_EQ(name, "100%02d\\EKVTEMP.$01");
}

TEST_F(TempNames, AllHundredTakenIsFatal) {
  for (int i = 0; i < 100; ++i) make_file("EKVTEMP.$" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  std::string name = "EKVTEMP.$%02d";
  try {
    unique_temp_name(settings_, name);
    ADD_FAILURE() << "no fatal error";
  } catch (const RunExit& e) {
    // The message names the last name tried.
    EXPECT_EQ(e.message(), "Can't open EKVTEMP.$99");
    EXPECT_EQ(e.exit_code(), exit_cannot_open);
  }
}

TEST_F(TempNames, SkipForwardReadsShortMovesAndSeeksLongOnes) {
  std::string data;
  // Neighbouring bytes differ, so a position that is off by one shows: offset 4095 holds 'n' and
  // 8192 holds 'c'.
  for (int i = 0; i < 10000; ++i) data += static_cast<char>('a' + i % 26);
  make_file("DATA.BIN", data);
  dos::Settings settings;
  auto in = dos::open_file(settings, "DATA.BIN", "rb");
  ASSERT_TRUE(in);
  EXPECT_TRUE(skip_forward(*in, 0));
  EXPECT_TRUE(skip_forward(*in, 4095));
  EXPECT_EQ(in->getc(), data[4095]);
  EXPECT_TRUE(skip_forward(*in, 4096));
  EXPECT_EQ(in->getc(), data[4096 + 4096]);
  EXPECT_TRUE(skip_forward(*in, 3, dos::SeekOrigin::set));
  EXPECT_EQ(in->getc(), data[3]);
  // The position is 4 after the last read, so the skips reach 4004 and 8004, and the third would
  // need 12004 of 10000 bytes.
  EXPECT_TRUE(skip_forward(*in, 4000));
  EXPECT_TRUE(skip_forward(*in, 4000));
  EXPECT_FALSE(skip_forward(*in, 4000));  // past the end: the data ended early
}

}  // namespace
}  // namespace ekv::select
