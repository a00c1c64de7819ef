// The adding commands with worker threads give what one thread gives: the
// same archive bytes, the same output and the same status, over a tree
// whose files pack, store, give up at some starts and not at others, and
// exceed the in-memory member size.
#include <gtest/gtest.h>
#include <utime.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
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
  // Files given a later date before the step, their bytes unchanged (the
  // tree's kinds of file, now newer than their members).
  std::vector<std::string> retime = {};
};

// The date files get before step `index`: later with each step.
time_t step_date(size_t index) { return 1600000000 + 1000000 * static_cast<time_t>(index); }

void set_date(const Sandbox& box, const std::string& name, time_t when) {
  struct utimbuf t{when, when};
  utime(box.path("T/" + name).c_str(), &t);
}

// The forty files of MANY.
std::vector<std::string> many_files() {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("MANY/F" + std::to_string(i) + ".TXT");
  return names;
}

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// A run in the tree T with the fixed clock, on `threads` threads. Under
// ThreadSanitizer on a busy machine of two cores a run over the corpus can
// take over a minute, one over the 16 MiB file half of one: the harness's
// default minute would cut them short.
RunOptions options_for(const std::string& threads) {
  RunOptions o;
  o.timeout_seconds = 600;
  o.source_date_epoch = kNow;
  o.cwd = "T";
  o.env["EKV_THREADS"] = threads;
  return o;
}

// Each step's output and status, then the archive's bytes.
std::vector<std::string> run_case(const Case& c, const std::string& threads) {
  Sandbox box;
  make_tree(box, "T");
  std::vector<std::string> seen;
  for (size_t index = 0; index < c.steps.size(); ++index) {
    const Step& step = c.steps[index];
    for (const std::string& name : step.touch) {
      box.write("T/" + name, test::prose(4321) + name);
      set_date(box, name, step_date(index));
    }
    for (const std::string& name : step.retime) set_date(box, name, step_date(index));
    RunOptions o = options_for(threads);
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
      // Members replaced in place among members kept: files of every kind
      // newer than their members, files changed, files left as they were.
      {"u_f_replace_some",
       {{{"a", "-r", "-y", "../ARC", "*.*"}, "", {}},
        {{"u", "-r", "-y", "../ARC", "*.*"},
         "",
         {"A.TXT", "MANY/F5.TXT"},
         {"MIXED.BIN", "BIG.TXT", "NOISE.BIN", "SUB/C.ZIP", "EMPTY.DAT", "MANY/F1.TXT",
          "MANY/F12.TXT", "MANY/F13.TXT", "MANY/F30.TXT"}},
        {{"f", "-r", "-y", "-m3", "../ARC", "*.*"},
         "",
         {"SUB/DEEP/D.TXT"},
         {"TINY.DAT", "MIXED.BIN", "SUB/B.TXT", "MANY/F2.TXT", "MANY/F20.TXT", "MANY/F39.TXT"}}}},
      // A replaces every member that a file given matches, whatever its date.
      {"a_over_members",
       {{{"a", "-r", "-y", "../ARC", "*.*"}, "", {}},
        {{"a", "-r", "-y", "-m2", "../ARC", "*.*"}, "", {"NOISE.BIN", "MANY/F9.TXT"}}}},
      // The filters the look ahead must apply as the walk does: exclusions
      // and dates (of members and files alike), and -jb keeping the old
      // member beside the new one.
      {"u_f_filters_backups",
       {{{"a", "-r", "-y", "../ARC", "*.*"}, "", {}},
        {{"u", "-r", "-y", "-jb", "-x*.BIN", "-ob201001", "../ARC", "*.*"},
         "",
         {"MANY/F3.TXT"},
         {"A.TXT", "MIXED.BIN", "BIG.TXT", "NOISE.BIN", "MANY/F8.TXT"}},
        {{"f", "-r", "-y", "-o170101", "../ARC", "*.*"}, "", {}, {"MANY/F9.TXT", "TINY.DAT", "A.TXT"}},
        {{"f", "-r", "-y", "-ob201001", "../ARC", "*.*"}, "", {}, {"MANY/F10.TXT", "BIG.TXT"}}}},
      // Members in another order than the file list; U adds new files
      // behind them.
      {"other_order",
       {{{"a", "-y", "../ARC", "MANY\\F9.TXT", "BIG.TXT", "MANY\\F2.TXT", "MIXED.BIN",
          "SUB\\B.TXT", "A.TXT", "MANY\\F30.TXT", "NOISE.BIN", "MANY\\F1.TXT"},
         "",
         {}},
        {{"u", "-r", "-y", "../ARC", "*.*"},
         "",
         {},
         {"MANY/F9.TXT", "MIXED.BIN", "MANY/F2.TXT", "A.TXT", "NOISE.BIN", "MANY/F1.TXT"}},
        {{"f", "-y", "../ARC", "NOISE.BIN", "MANY\\F1.TXT", "BIG.TXT", "SUB\\B.TXT",
          "MANY\\F9.TXT"},
         "",
         {"SUB/B.TXT"},
         {"BIG.TXT", "MANY/F1.TXT"}}}},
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

// The corpus of real files: its large members are each packed by several
// threads (helpers parse their segments ahead), and the archive, the
// output and the status are those of one thread.
TEST(Threads, TheCorpusGivesTheBytesAndOutputOfOneThread) {
  const std::string corpus = ekv::test::find_corpus_dir();
  if (corpus.empty()) {
    if (ekv::test::corpus_required()) FAIL() << "no corpus (set EKV_CORPUS)";
    GTEST_SKIP() << "no corpus beside the source tree (set EKV_CORPUS)";
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a", "-y", "-m1", "../ARC", "*.*"},
        std::vector<std::string>{"a", "-y", "-m2", "-jh4096", "../ARC", "*.*"}}) {
    std::vector<std::string> seen;
    for (const std::string threads : {"1", "8", "3"}) {
      Sandbox box;
      for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().filename() == "README.md") continue;
        std::filesystem::create_directories(box.path("T"));
        std::filesystem::copy_file(entry.path(), box.path("T") / entry.path().filename());
        struct utimbuf t{1500000000, 1500000000};
        utime((box.path("T") / entry.path().filename()).c_str(), &t);
      }
      const RunResult r = box.run(args, options_for(threads));
      seen.push_back(r.out + r.err + "status " + std::to_string(r.status) + "\n" +
                     (box.exists("ARC.EKV") ? box.read("ARC.EKV") : "no archive"));
    }
    EXPECT_TRUE(seen[0] == seen[1]) << args[2] << " 8 threads";
    EXPECT_TRUE(seen[0] == seen[2]) << args[2] << " 3 threads";
    EXPECT_NE(seen[0].find("CMAKE.ELF"), std::string::npos) << seen[0].substr(0, 2000);
  }
}

// A file over the size packed ahead is packed by the main thread, whose
// encoder the idle workers help (they parse its segments ahead): archive,
// output and status are those of one thread.
TEST(Threads, AFileTheMainThreadPacksWithTheWorkersGivesTheBytesOfOneThread) {
  // Text repeated within the window, a byte changed every 1500: the parse
  // is quick (mostly long matches) and still searches at every change.
  const std::string text = test::prose(20000, 7);
  std::string huge;
  while (huge.size() < 16 * 1024 * 1024 + 300000) huge += text;
  uint32_t noise = 12345;
  for (size_t i = 0; i < huge.size(); i += 1500) {
    noise = noise * 1103515245u + 12345u;
    huge[i] = static_cast<char>(noise >> 24);
  }
  std::vector<std::string> seen;
  for (const std::string threads : {"1", "4"}) {
    Sandbox box;
    box.write("T/A.TXT", test::prose(5000, 2));
    box.write("T/HUGE.TXT", huge);
    for (const char* name : {"T/A.TXT", "T/HUGE.TXT"}) {
      struct utimbuf t{1500000000, 1500000000};
      utime(box.path(name).c_str(), &t);
    }
    const RunResult r = box.run({"a", "-y", "../ARC", "*.*"}, options_for(threads));
    seen.push_back(r.out + r.err + "status " + std::to_string(r.status) + "\n" + box.read("ARC.EKV"));
  }
  EXPECT_TRUE(seen[0] == seen[1]);
  EXPECT_NE(seen[0].find("HUGE.TXT"), std::string::npos) << seen[0].substr(0, 2000);
}

// Files that change between the look ahead of U over the archive and the
// walk reaching their members (at the question for the first member the
// workers have packed the next ones): one rewritten, one set back to an
// older date than its member's, one gone. The run gives what one thread
// gives: the new bytes, the member kept, the file not found.
TEST(Threads, FilesChangedBehindTheLookAheadEndAsWithOneThread) {
  std::string yes_to_each;
  for (int i = 0; i < 40; ++i) yes_to_each += "y\n";
  std::vector<std::string> seen;
  for (const std::string threads : {"1", "2", "5"}) {
    Sandbox box;
    make_tree(box, "T");
    RunOptions o = options_for(threads);
    ASSERT_EQ(box.run({"a", "-r", "-y", "../ARC", "*.*"}, o).status, 0);
    for (const std::string& name : many_files()) set_date(box, name, step_date(1));
    o.cue = RunOptions::Cue{"Update MANY\\F0.TXT?",
                            [&box] {
                              box.write("T/MANY/F10.TXT", test::prose(7777, 99));
                              set_date(box, "MANY/F10.TXT", step_date(2));
                              set_date(box, "MANY/F11.TXT", 1400000000);
                              std::filesystem::remove(box.path("T/MANY/F12.TXT"));
                            },
                            yes_to_each};
    const RunResult r = box.run({"u", "-r", "-q", "../ARC", "MANY\\*.*"}, o);
    seen.push_back(r.out + r.err + "status " + std::to_string(r.status) + "\n" + box.read("ARC.EKV"));
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
  EXPECT_NE(seen[0].find("Update MANY\\F13.TXT?"), std::string::npos) << seen[0];
  EXPECT_EQ(seen[0].find("Update MANY\\F11.TXT?"), std::string::npos) << seen[0];
}

// A file that gives up or not by where its member starts, behind members
// of different sizes (at 9 of these 24 starts a worker's packing of it
// gives up where the member starts): the main thread then packs it itself,
// and every run gives what one thread gives.
TEST(Threads, AFileThatGivesUpAtItsStartIsPackedAsWithOneThread) {
  const std::string mixed = random_text(198051, 198051) + test::prose(40000);
  for (int shift = 0; shift < 24; ++shift) {
    std::vector<std::string> seen;
    for (const std::string threads : {"1", "4"}) {
      Sandbox box;
      box.write("T/A.TXT", test::prose(static_cast<size_t>(1000 + 37 * shift), 5));
      box.write("T/M.BIN", mixed);
      const RunResult r = box.run({"a", "-jv", "../ARC", "A.TXT", "M.BIN"}, options_for(threads));
      seen.push_back(r.out + r.err + "status " + std::to_string(r.status) + "\n" + box.read("ARC.EKV"));
    }
    EXPECT_EQ(seen[0], seen[1]) << "shift " << shift;
  }
}

// A break while workers are packing ahead ends the run as it ends with
// one thread: the same messages and status, and no archive left.
TEST(Threads, ABreakAtAQuestionEndsTheRunAsWithOneThread) {
  std::vector<std::string> seen;
  for (const std::string threads : {"1", "4"}) {
    Sandbox box;
    make_tree(box, "T");
    RunOptions o = options_for(threads);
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
