// Extraction in a hostile folder: another process swaps folders for links
// while files are written, existing files have second names elsewhere.
// Nothing may be created or changed outside the base folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "format/header.h"
#include "tests/support/e2e_harness.h"
#include "tests/commands/packed_member.h"

namespace ekv::extract_test {
namespace {

namespace fs = std::filesystem;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::Sandbox;
using test::ArchiveBuilder;

MemberSpec stored(const std::string& name, const std::string& data) {
  MemberSpec m;
  m.name = name;
  return packed_member(m, bytes_of(data), 0);
}

size_t entries(const fs::path& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec))
    ++n;
  return n;
}

// Keeps replacing OUT/DIR by a link to ../OUTSIDE and putting it back, as
// fast as it can, until stopped.
class FolderSwapper {
 public:
  explicit FolderSwapper(const Sandbox& box)
      : dir_(box.path("OUT/DIR")), parked_(box.path("OUT/PARKED")), thread_([this] { run(); }) {}
  ~FolderSwapper() {
    stop_ = true;
    thread_.join();
  }
  int swaps() const { return swaps_; }

 private:
  void run() {
    std::error_code ec;
    while (!stop_) {
      fs::rename(dir_, parked_, ec);
      fs::create_directory_symlink("../OUTSIDE", dir_, ec);
      if (!ec) ++swaps_;
      std::this_thread::yield();
      if (fs::is_symlink(dir_, ec)) fs::remove(dir_, ec);
      fs::rename(parked_, dir_, ec);
    }
  }
  fs::path dir_, parked_;
  std::atomic<bool> stop_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

// The race is bounded in time: rounds stop after a few seconds of runs.
TEST(Escape, AFolderSwappedForALinkNeverLeadsOutside) {
  Sandbox box;
  ArchiveBuilder b;
  b.archive();
  for (int i = 0; i < 3000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "DIR\\F%04d", i);
    b.member(stored(name, "x"));
  }
  b.end_marker();
  box.write("TEST.EKV", b.bytes());
  fs::create_directories(box.path("OUTSIDE"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  int rounds = 0, swaps = 0;
  for (; rounds < 10 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    std::error_code ec;
    fs::remove_all(box.path("OUT"), ec);
    fs::create_directories(box.path("OUT/DIR"));
    RunOptions o;
    o.timeout_seconds = 120;
    RunResult r;
    {
      FolderSwapper swapper(box);
      r = box.run({"x", "-y", "test", "OUT\\"}, o);
      swaps += swapper.swaps();
    }
    ASSERT_GE(r.status, 0) << r.out;
    ASSERT_EQ(entries(box.path("OUTSIDE")), 0u) << "round " << rounds;
  }
  EXPECT_GT(swaps, 0);
  RecordProperty("rounds", rounds);
}

// An existing file with a second name outside: overwriting replaces the
// name inside, never the file's content or date through the other name.
TEST(Escape, OverwritingNeverWritesThroughAHardLink) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"x -y", {"x", "-y", "test", "OUT\\"}},
      {"e -y", {"e", "-y", "test", "OUT\\"}},
      {"e -jyo", {"e", "-jyo", "test", "OUT\\"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    ArchiveBuilder b;
    b.archive().member(stored("B.TXT", "from the archive")).end_marker();
    box.write("TEST.EKV", b.bytes());
    box.write("OUTSIDE/HARD.TXT", "outside");
    fs::create_directories(box.path("OUT"));
    fs::create_hard_link(box.path("OUTSIDE/HARD.TXT"), box.path("OUT/B.TXT"));
    const auto date = fs::last_write_time(box.path("OUTSIDE/HARD.TXT"));
    RunResult r = box.run(c.args);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(box.read("OUT/B.TXT"), "from the archive");
    EXPECT_EQ(box.read("OUTSIDE/HARD.TXT"), "outside");
    EXPECT_EQ(fs::last_write_time(box.path("OUTSIDE/HARD.TXT")), date);
    EXPECT_EQ(box.list("OUT"), std::vector<std::string>{"B.TXT"});
  }
}

// A member that continues one from the previous volume is written into the
// existing file: a file with other links is refused instead.
TEST(Escape, ContinuingAFileWithOtherLinksIsRefused) {
  Sandbox box;
  MemberSpec m;
  m.name = "B.TXT";
  m.header_flags = format::flag_ext_pos;
  m.continuation_pos = 4;
  ArchiveBuilder b;
  b.archive().member(packed_member(m, bytes_of("tail"), 0)).end_marker();
  box.write("TEST.EKV", b.bytes());
  box.write("OUTSIDE/HARD.TXT", "head");
  fs::create_directories(box.path("OUT"));
  fs::create_hard_link(box.path("OUTSIDE/HARD.TXT"), box.path("OUT/B.TXT"));
  // The disk file has the member's date, so -y continues it.
  using namespace std::chrono;
  fs::last_write_time(box.path("OUT/B.TXT"),
                      fs::file_time_type::clock::from_sys(sys_seconds{seconds{1118131750}}));
  RunResult r = box.run({"e", "-y", "test", "OUT\\"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("Can't open OUT\\B.TXT\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("OUTSIDE/HARD.TXT"), "head");

  fs::remove(box.path("OUTSIDE/HARD.TXT"));
  r = box.run({"e", "-y", "test", "OUT\\"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("OUT/B.TXT"), "headtail");
}

// A member that fails its check leaves the file it would have replaced as
// it was.
TEST(Escape, AFailedExtractionLeavesTheOldFile) {
  Sandbox box;
  MemberSpec m = stored("B.TXT", "damaged data");
  m.file_crc = 1;
  ArchiveBuilder b;
  b.archive().member(m).end_marker();
  box.write("TEST.EKV", b.bytes());
  box.write("OUT/B.TXT", "old");
  RunResult r = box.run({"e", "-y", "test", "OUT\\"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_NE(r.out.find("CRC error!\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("OUT/B.TXT"), "old");
  EXPECT_EQ(box.list("OUT"), std::vector<std::string>{"B.TXT"});
  // -jr keeps what was extracted.
  r = box.run({"e", "-y", "-jr", "test", "OUT\\"});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(box.read("OUT/B.TXT"), "damaged data");
}

}  // namespace
}  // namespace ekv::extract_test
