// Packing ahead on workers: the main thread gets, in its own order, the
// packing of each file a worker read whole, and nothing for files that are
// missing, not plain files, too large to hold, or passed over.
#include "commands/pack_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/memory_io.h"
#include "tests/support/sample_text.h"

namespace ekv::pack {
namespace {

namespace fs = std::filesystem;

void no_break() {}

std::vector<uint8_t> packed_ahead(const std::string& text) {
  test::MemorySource input(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  AheadRecord record;
  EncodeParams params;
  params.bytes_to_pack = static_cast<int64_t>(text.size());
  encode_ahead(input, params, SIZE_MAX, record);
  return record.bytes;
}

class PackAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pack_ahead_" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "folder");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(PackAheadTest, HandsOutEachFileInOrderAndNothingForTheOthers) {
  const std::string text = test::prose(50000);
  const std::string big = write("BIG", "");
  fs::resize_file(big, PackAhead::largest_file + 1);
  EncodeParams params;
  PackAhead ahead(3, 3);
  ahead.start(0, 0, write("A", text), params);
  ahead.start(1, 1, (dir_ / "MISSING").string(), params);
  ahead.start(2, 2, (dir_ / "folder").string(), params);
  ahead.start(3, 3, big, params);
  // A FIFO in a file's place: opened without waiting for a writer (else
  // the worker, and leaving the scope, would wait for ever).
  const fs::path fifo = dir_ / "FIFO";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ahead.start(4, 4, fifo.string(), params);
  EXPECT_TRUE(ahead.has_room());  // 4 * threads + 1 files unfinished
  ahead.start(5, 5, write("SKIPPED", text), params);
  ahead.start(6, 6, write("E", text + "tail"), params);
  // The names started with, for the main thread to open the same files.
  ASSERT_NE(ahead.host_name_of(4), nullptr);
  EXPECT_EQ(*ahead.host_name_of(4), fifo.string());
  EXPECT_EQ(ahead.host_name_of(7), nullptr);

  // A file no worker has begun yet the main thread packs itself (null);
  // a worker's packing is the encoder's.
  const std::shared_ptr<PackedAhead> a = ahead.take(0, no_break);
  if (a) {
    EXPECT_EQ(a->record.bytes, packed_ahead(text));
  }
  EXPECT_EQ(ahead.take(1, no_break), nullptr);
  EXPECT_EQ(ahead.take(2, no_break), nullptr);
  EXPECT_EQ(ahead.take(3, no_break), nullptr);
  EXPECT_EQ(ahead.take(4, no_break), nullptr);
  // Entry 5 is passed over: asking for 6 drops it.
  const std::shared_ptr<PackedAhead> e = ahead.take(6, no_break);
  if (e) {
    EXPECT_EQ(e->record.original_size, text.size() + 4);
  }
  EXPECT_EQ(ahead.take(5, no_break), nullptr);
  EXPECT_EQ(ahead.host_name_of(5), nullptr);
  EXPECT_EQ(ahead.host_name_of(6), nullptr);
  EXPECT_EQ(ahead.last_key(), 6);
  // Room for at least the files unfinished, and for 32 * threads + 1 in all
  // however fast the workers finish. A worker may still be packing the file
  // passed over (entry 5): it counts as unfinished until that worker ends.
  int started = 0;
  for (int i = 7; ahead.has_room() && started <= 97; ++i, ++started) {
    ahead.start(i, i, (dir_ / "MISSING").string(), params);
  }
  EXPECT_GE(started, 12);
  EXPECT_LE(started, 97);
}

// Given time to begin, a worker packs the file and the main thread gets
// exactly what the encoder gives.
TEST_F(PackAheadTest, AWorkerThatBeganHandsOverTheEncodersBytes) {
  const std::string text = test::prose(80000, 4);
  const std::string path = write("T", text);
  bool handed_over = false;
  for (int attempt = 0; attempt < 50 && !handed_over; ++attempt) {
    PackAhead ahead(2, 2);
    ahead.start(7, 7, path, EncodeParams{});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (const std::shared_ptr<PackedAhead> job = ahead.take(7, no_break)) {
      handed_over = true;
      EXPECT_TRUE(job->usable);
      EXPECT_EQ(job->record.bytes, packed_ahead(text));
      EXPECT_EQ(job->record.original_size, text.size());
    }
  }
  EXPECT_TRUE(handed_over);
}

// A packing a worker has finished is found without waiting or dropping
// anything, and it is what take() then gives; a file that could not be
// packed, a key never started and one already taken have none.
TEST_F(PackAheadTest, AFinishedPackingIsTheOneTakeGives) {
  const std::string path = write("T", test::prose(30000, 2));
  PackAhead ahead(2, 2);
  ahead.start(1, 1, (dir_ / "MISSING").string(), EncodeParams{});
  ahead.start(2, 2, path, EncodeParams{});
  std::shared_ptr<PackedAhead> seen;
  for (int i = 0; i < 20000 && !(seen = ahead.finished(2)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(ahead.finished(2), seen);
  EXPECT_EQ(ahead.finished(1), nullptr);
  EXPECT_EQ(ahead.finished(3), nullptr);
  EXPECT_EQ(ahead.take(2, no_break), seen);
  EXPECT_EQ(ahead.finished(2), nullptr);
}

// While the main thread waits for a file a worker is packing, it starts
// further files (the owner's refill), so that the other workers go on.
TEST_F(PackAheadTest, WaitingForAFileStartsFurtherOnes) {
  const std::string path = write("LARGE", test::prose(2000000));
  const std::string small = write("SMALL", test::prose(2000));
  bool waited = false;
  for (int attempt = 0; attempt < 20 && !waited; ++attempt) {
    PackAhead ahead(2, 2);
    int next = 1;
    ahead.set_refill([&] {
      for (; ahead.has_room() && next < 6; ++next) ahead.start(next, next, small, EncodeParams{});
    });
    ahead.start(0, 0, path, EncodeParams{});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ahead.take(0, no_break) == nullptr) continue;  // no worker had begun it
    waited = true;
    EXPECT_EQ(next, 6);
    for (int i = 1; i < 6; ++i) {
      const std::shared_ptr<PackedAhead> job = ahead.take(i, no_break);
      if (job) {
        EXPECT_EQ(job->record.bytes, packed_ahead(test::prose(2000)));
      }
    }
  }
  EXPECT_TRUE(waited);
}

// Leaving the scope while workers are busy joins them: nothing runs on.
TEST_F(PackAheadTest, LeavingWithWorkBusyJoinsTheWorkers) {
  const std::string path = write("LARGE", test::prose(3000000));
  for (int round = 0; round < 3; ++round) {
    PackAhead ahead(4, 4);
    for (int i = 0; i < 5; ++i) ahead.start(i, i, path, EncodeParams{});
  }
  SUCCEED();
}

}  // namespace
}  // namespace ekv::pack
