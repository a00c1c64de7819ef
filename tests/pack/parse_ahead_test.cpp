// A member packed with helpers parsing ahead gives the bytes, sizes and CRC
// of the same member packed on one thread, whichever helpers run which
// segments and when: all of them before the encoder gets there, none, or
// threads racing it. Small segments make the encoder meet a helper's parse
// many times in every member.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/worker_pool.h"
#include "pack/lazy_step.h"
#include "pack/match_search.h"
#include "tests/pack/encode_support.h"
#include "tests/support/corpus.h"

namespace ekv::pack::test {
namespace {

// Runs each task as it is posted: every segment is recorded before the
// encoder reaches it.
class InlineRunner final : public TaskRunner {
 public:
  int threads() const override { return 3; }
  void post(std::function<void()> task, int64_t rank) override {
    (void)rank;
    task();
  }
};

// Never runs a task: the encoder finds every segment unbegun.
class IdleRunner final : public TaskRunner {
 public:
  int threads() const override { return 2; }
  void post(std::function<void()> task, int64_t rank) override {
    (void)task;
    (void)rank;
  }
};

class PoolRunner final : public TaskRunner {
 public:
  explicit PoolRunner(int threads) : pool_(threads) {}
  int threads() const override { return pool_.threads(); }
  void post(std::function<void()> task, int64_t rank) override {
    pool_.submit_ranked(std::move(task), rank, WorkerPool::Wake::every_task);
  }

 private:
  WorkerPool pool_;
};

struct Member {
  std::string name;
  Bytes data;
};

std::vector<Member> members() {
  std::vector<Member> out = {
      {"text", wordy_bytes(300000, 1)},
      {"random", random_bytes(200000, 2)},
      {"zeros", Bytes(250000, 0)},
      {"short", wordy_bytes(40000, 3)},
  };
  // Runs of zeros between text: the parses fall into step with the runs.
  Bytes runs;
  for (int i = 0; runs.size() < 260000; ++i) {
    const Bytes text = wordy_bytes(3000 + 977 * (i % 7), static_cast<uint32_t>(i));
    runs.insert(runs.end(), text.begin(), text.end());
    runs.insert(runs.end(), static_cast<size_t>(1000 + 4099 * (i % 5)), uint8_t{0});
  }
  out.push_back({"runs", runs});
  // Ends just around where the windows of the default parameters end and
  // where a refill comes.
  for (const size_t size : {31744u * 3 + 5120u * 7 - 516u, 31744u * 3 + 5120u * 7 - 515u,
                            31744u * 3 + 5120u * 7, 31744u * 3 + 5120u * 7 + 1u, 31744u + 3u}) {
    out.push_back({"text_" + std::to_string(size), wordy_bytes(size, static_cast<uint32_t>(size))});
  }
  const std::string dir = ekv::test::find_corpus_dir();
  if (!dir.empty()) {
    for (const char* name : {"cmake.elf", "all.html", "images.tar", "dpkg-status.txt"}) {
      out.push_back({name, read_file(dir + "/" + name, 400000)});
    }
  }
  return out;
}

struct Variant {
  const char* name;
  int method;
  int max_compression;
  unsigned huf_bufsiz;
};

constexpr Variant variants[] = {
    {"m1", 1, 0, 16384}, {"m2", 2, 0, 16384}, {"m1_jm", 1, 1, 16384}, {"m2_jm1", 2, 2, 16384},
    {"m1_jm2", 1, 3, 16384}, {"m2_jm3", 2, 4, 16384}, {"m1_jh2048", 1, 0, 2048},
    {"m2_jh65535", 2, 0, 65535},
};

EncodeParams params_of(const Variant& v) {
  EncodeParams params;
  params.method = v.method;
  params.max_compression = v.max_compression;
  params.huf_bufsiz = v.huf_bufsiz;
  return params;
}

void expect_same(const Packed& one, const Packed& many) {
  EXPECT_EQ(one.result.status, many.result.status);
  EXPECT_EQ(one.result.original_size, many.result.original_size);
  EXPECT_EQ(one.result.compressed_size, many.result.compressed_size);
  EXPECT_EQ(one.result.file_crc, many.result.file_crc);
  EXPECT_TRUE(one.bytes == many.bytes);
}

TEST(ParseAhead, GivesTheBytesOfOneThreadWhoeverParsesTheSegments) {
  InlineRunner inline_runner;
  IdleRunner idle;
  PoolRunner pool(4);
  const std::vector<Member> all = members();
  if (ekv::test::find_corpus_dir().empty() && ekv::test::corpus_required()) FAIL() << "no corpus";
  for (const Member& m : all) {
    for (const Variant& v : variants) {
      // Every member under one variant, every variant over a few members.
      if (m.name != "text" && m.name != "cmake.elf" && m.name != "runs" && v.method + v.max_compression + v.huf_bufsiz != 1 + 16384) {
        continue;
      }
      SCOPED_TRACE(m.name + " " + v.name);
      const Packed one = pack(m.data, params_of(v));
      struct Run {
        const char* name;
        TaskRunner* runner;
        uint32_t segment;
        uint32_t overlap;
        size_t read_size;
      };
      const Run runs[] = {
          {"inline", &inline_runner, 9000, 3000, SIZE_MAX},
          {"inline_tiny_overlap", &inline_runner, 7001, 64, SIZE_MAX},
          {"idle", &idle, 9000, 3000, SIZE_MAX},
          {"pool", &pool, 12000, 2000, SIZE_MAX},
          {"pool_small_reads", &pool, 65536, 4096, 1000},
      };
      for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        EncodeParams params = params_of(v);
        uint64_t taken = 0;
        params.helpers = run.runner;
        params.split.segment = run.segment;
        params.split.overlap = run.overlap;
        params.split.smallest_member = 0;
        params.split.steps_taken = &taken;
        expect_same(one, pack(m.data, params, run.read_size));
        // The helpers' parses were met and taken wherever the runner ran
        // them (in a run of zeros they never meet: their matches of 256
        // stay out of step with the encoder's).
        if (run.runner == &inline_runner && m.data.size() > 100000 && m.name != "zeros") {
          EXPECT_GT(taken, 0u);
        }
        if (run.runner == &idle) {
          EXPECT_EQ(taken, 0u);
        }
      }
    }
  }
}

// Packing gives up at the same flush: a member of random bytes whose packing
// expands, with a BitWriter that gives up.
TEST(ParseAhead, GivesUpWhereOneThreadGivesUp) {
  InlineRunner runner;
  Bytes data = wordy_bytes(120000, 9);
  const Bytes noise = random_bytes(300000, 10);
  data.insert(data.end(), noise.begin(), noise.end());
  for (const uint32_t start : {0u, 100u, 511u}) {
    EncodeParams params;
    params.output_position = start;
    const Packed one = pack(noise, params);
    ASSERT_EQ(one.result.status, EncodeStatus::unpackable);
    params.helpers = &runner;
    params.split = SplitTuning{8192, 2048, 0, nullptr};
    expect_same(one, pack(noise, params));
    params.helpers = nullptr;
    const Packed mixed = pack(data, params);
    params.helpers = &runner;
    expect_same(mixed, pack(data, params));
  }
}

// Chains loaded afresh from a window find what the chains built up over
// the member find there, at every position of the window that is parsed.
TEST(ParseAhead, ReloadedChainsSearchAsTheChainsOfTheWholeMember) {
  const LzParameters p;
  const Bytes data = [] {
    Bytes text = wordy_bytes(200000, 4);
    const Bytes elf = read_file(ekv::test::find_corpus_dir() + "/cmake.elf", 200000);
    text.insert(text.end(), elf.begin(), elf.end());
    return text;
  }();
  HashChains whole(p);
  HashChains fresh(p);
  const int slide = p.window - p.getsiz;
  int64_t start = 0;
  std::memcpy(whole.text(), data.data(), static_cast<size_t>(p.window));
  whole.clear_head();
  whole.insert(0, p.window - 3);
  whole.cut_chain(p.window - 2);
  whole.cut_chain(p.window - 1);
  int compared = 0;
  while (start + slide + p.window <= static_cast<int64_t>(data.size())) {
    std::memmove(whole.text(), whole.text() + slide, static_cast<size_t>(p.getsiz));
    std::memcpy(whole.text() + p.getsiz, data.data() + start + p.window, static_cast<size_t>(slide));
    whole.rebase(slide, p.getsiz);
    whole.insert(p.getsiz - 2, p.window - 3);
    whole.cut_chain(p.window - 2);
    whole.cut_chain(p.window - 1);
    start += slide;
    if ((start / slide) % 5 != 0) continue;
    std::memcpy(fresh.text(), data.data() + start, static_cast<size_t>(p.window));
    fresh.reload(p.window);
    for (int c = 0; c + full_reserve + 256 < p.window; c += 3) {
      whole.match_pos = fresh.match_pos = -1;
      ASSERT_EQ(whole.search(c), fresh.search(c)) << "at " << start + c;
      ASSERT_EQ(whole.match_pos, fresh.match_pos) << "at " << start + c;
      ++compared;
    }
  }
  EXPECT_GT(compared, 100000);
}

}  // namespace
}  // namespace ekv::pack::test
