// The adding commands with worker threads give what one thread gives: the
// same archive bytes, the same output and the same status, over a tree
// whose files pack, store, give up at some starts and not at others, and
// exceed the in-memory member size.
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/e2e_harness.h"
#include "tests/support/sample_text.h"

namespace ekv::e2e {
namespace {

constexpr int64_t kNow = 1577934246;

std::string random_text(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// A tree in `dir` with fixed dates: every kind of file the encoders treat
// differently, in an order that moves each member's start around.
void make_tree(const Sandbox& box, const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"A.TXT", test::prose(3000, 2)},
      {"EMPTY.DAT", ""},
      {"TINY.DAT", "abcabcabc"},
      {"NOISE.BIN", random_text(20000, 1)},
      {"BIG.TXT", test::prose(700000, 3)},
      // About 200 KB of noise then text: whether packing gives up depends
      // on where in the archive the member starts.
      {"MIXED.BIN", random_text(198051, 198051) + test::prose(40000)},
      {"SUB/B.TXT", test::prose(9000) + random_text(3000, 2)},
      {"SUB/C.ZIP", test::prose(5000)},
      {"SUB/DEEP/D.TXT", test::prose(123)},
  };
  for (int i = 0; i < 40; ++i) {
    files.push_back({"MANY/F" + std::to_string(i) + ".TXT",
                     test::prose(static_cast<size_t>(200 + 997 * i % 20000), static_cast<unsigned>(i + 10))});
  }
  for (const auto& [name, bytes] : files) {
    box.write(dir + "/" + name, bytes);
    struct utimbuf t{1500000000, 1500000000};
    utime(box.path(dir + "/" + name).c_str(), &t);
  }
}

struct Step {
  std::vector<std::string> args;
  std::string stdin_text;
  // Files changed before the step (new content, a later date).
  std::vector<std::string> touch;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Each step's output and status, then the archive's bytes.
std::vector<std::string> run_case(const Case& c, const std::string& threads) {
  Sandbox box;
  make_tree(box, "T");
  std::vector<std::string> seen;
  for (const Step& step : c.steps) {
    for (const std::string& name : step.touch) {
      box.write("T/" + name, test::prose(4321) + name);
      struct utimbuf t{1600000000, 1600000000};
      utime(box.path("T/" + name).c_str(), &t);
    }
    RunOptions o;
    o.source_date_epoch = kNow;
    o.cwd = "T";
    o.env["EKV_THREADS"] = threads;
    if (!step.stdin_text.empty()) o.stdin_text = step.stdin_text;
    const RunResult r = box.run(step.args, o);
    seen.push_back(r.out + r.err + "status " + std::to_string(r.status));
  }
  seen.push_back(box.exists("ARC.EKV") ? box.read("ARC.EKV") : "no archive");
  return seen;
}

TEST(Threads, EveryAddingCommandGivesTheBytesAndOutputOfOneThread) {
  const std::vector<Case> cases = {
      {"a", {{{"a", "-r", "-y", "../ARC", "*.*"}, "", {}}}},
      {"a_m4_jv", {{{"a", "-r", "-y", "-m4", "-jv", "../ARC", "*.*"}, "", {}}}},
      {"a_m2_jm", {{{"a", "-r", "-y", "-m2", "-jm", "../ARC", "*.*"}, "", {}}}},
      {"a_m3_store_zip", {{{"a", "-r", "-y", "-m3", "-js.ZIP", "../ARC", "*.*"}, "", {}}}},
      {"a_m0", {{{"a", "-r", "-y", "-m0", "../ARC", "*.*"}, "", {}}}},
      {"query_each",
       {{{"a", "-r", "-q", "../ARC", "*.*"}, "y\nn\ny\nn\nn\ny\ny\nn\ny\ny\ny\nn\n", {}}}},
      {"u_f_then_new",
       {{{"a", "-y", "../ARC", "*.*"}, "", {}},
        {{"u", "-r", "-y", "../ARC", "*.*"}, "", {"A.TXT", "SUB/B.TXT", "MANY/F3.TXT"}},
        {{"f", "-r", "-y", "../ARC", "*.*"}, "", {"NOISE.BIN", "MANY/F7.TXT"}}}},
      {"m", {{{"m", "-r", "-y", "../ARC", "MANY\\*.*", "SUB\\*.*"}, "", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> one = run_case(c, "1");
    for (const std::string threads : {"2", "5"}) {
      const std::vector<std::string> many = run_case(c, threads);
      ASSERT_EQ(one.size(), many.size());
      for (size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i], many[i]) << "threads " << threads << ", step " << i;
      }
    }
  }
}

// A break while workers are packing ahead ends the run as it ends with
// one thread: the same messages and status, and no archive left.
TEST(Threads, ABreakAtAQuestionEndsTheRunAsWithOneThread) {
  std::vector<std::string> seen;
  for (const std::string threads : {"1", "4"}) {
    Sandbox box;
    make_tree(box, "T");
    RunOptions o;
    o.source_date_epoch = kNow;
    o.cwd = "T";
    o.env["EKV_THREADS"] = threads;
    o.stdin_text = "y\ny\ny\n";
    o.interrupt_at = "Add MIXED.BIN?";
    const RunResult r = box.run({"a", "-r", "-q", "../ARC", "*.*"}, o);
    seen.push_back(r.out + r.err + "status " + std::to_string(r.status) +
                   (box.exists("ARC.EKV") ? " archive" : " no archive"));
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_NE(seen[0].find("Break signaled"), std::string::npos) << seen[0];
}

}  // namespace
}  // namespace ekv::e2e
