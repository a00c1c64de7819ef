// Decoding ahead on worker threads changes nothing a user can see: T, X, E,
// W and P over an archive of a mixed tree (text and binary, incompressible
// and empty files, every method, garbled members, two damaged members)
// print the same output, end with the same status and leave the same files
// with the same dates with one thread, two and four, overwrite questions
// answered through standard input included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/archive_reader.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/sample_text.h"

namespace ekv::decode_ahead_test {
namespace {

namespace fs = std::filesystem;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::Sandbox;
using Bytes = std::vector<uint8_t>;

std::string binary(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(((i * (seed + 7919u)) >> 3) ^ (i % 251));
  return s;
}

// The tree: enough members that the look ahead hands out several batches,
// a few of several windows, and bare names that recur in other folders
// (E puts them in one folder, so it asks about each one again).
void write_tree(const Sandbox& box) {
  for (unsigned i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    box.write("SRC/DOCS/D" + n + ".TXT", test::prose(i * 997 % 30000, i, i % 2 ? "\r\n" : "\n"));
    box.write("SRC/DATA/B" + n + ".BIN", binary(i * 1531 % 40000, i));
  }
  for (const char* dir : {"DOCS", "DATA", "DEEP/ER"}) {
    box.write(std::string("SRC/") + dir + "/COMMON.TXT", test::prose(5000, dir[1]));
    box.write(std::string("SRC/") + dir + "/EMPTY.TXT", "");
  }
  box.write("SRC/DOCS/LARGE.TXT", test::prose(300000, 9));
  box.write("SRC/DATA/LARGE.BIN", binary(200000, 3));
  for (unsigned i = 0; i < 4; ++i) box.write("SRC/NOISE/N" + std::to_string(i) + ".RND", test::noise(20000, i));
  for (unsigned i = 0; i < 6; ++i) {
    box.write("SRC/METHODS/M" + std::to_string(i) + ".TXT", test::prose(40000, 20 + i));
  }
  box.write("SRC/SECRET/S1.TXT", test::prose(30000, 31));
  box.write("SRC/SECRET/S2.BIN", binary(30000, 32));
}

void must_run(const Sandbox& box, const std::vector<std::string>& args, const std::string& cwd = "SRC") {
  RunOptions o;
  o.cwd = cwd;
  o.env["EKV_THREADS"] = "1";
  const RunResult r = box.run(args, o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// The member's packed bytes, found in the archive by their contents.
size_t data_offset(const Bytes& archive, const test::ReadMember& member) {
  const auto at = std::search(archive.begin(), archive.end(), member.stored.begin(), member.stored.end());
  return static_cast<size_t>(at - archive.begin());
}

// Flips a byte of each named member's packed data: near its start (its
// first table) when the flag is set, else in its middle.
void damage(Bytes& archive, const std::map<std::string, bool>& members) {
  const test::ReadArchive read = test::read_archive(archive, "SECRET");
  EXPECT_TRUE(read.ends_cleanly) << read.error;
  size_t damaged = 0;
  for (const test::ReadMember& m : read.members) {
    const auto it = members.find(m.header.file_name);
    if (it == members.end()) continue;
    EXPECT_GT(m.header.method, 0) << it->first;
    archive[data_offset(archive, m) + (it->second ? 2 : m.stored.size() / 2)] ^= 0x5A;
    ++damaged;
  }
  EXPECT_EQ(damaged, members.size());
}

Bytes make_archive() {
  Sandbox box;
  write_tree(box);
  must_run(box, {"a", "-r", "-m1", "../ARC.EKV", "DOCS\\*.*", "DEEP\\*.*"});
  must_run(box, {"a", "-r", "-m2", "-t1", "../ARC.EKV", "METHODS\\M0.TXT", "METHODS\\M1.TXT"});
  must_run(box, {"a", "-m3", "../ARC.EKV", "METHODS\\M2.TXT", "METHODS\\M3.TXT", "DATA\\*.*"});
  must_run(box, {"a", "-m4", "../ARC.EKV", "METHODS\\M4.TXT", "NOISE\\*.*"});
  must_run(box, {"a", "-m0", "../ARC.EKV", "METHODS\\M5.TXT"});
  must_run(box, {"a", "-m1", "-gSECRET", "../ARC.EKV", "SECRET\\*.*"});
  const std::string text = box.read("ARC.EKV");
  Bytes archive(text.begin(), text.end());

  // Two damaged members: one whose first table goes bad, one whose bytes
  // decode to something else (a CRC error).
  damage(archive, {{"DOCS\\D7.TXT", true}, {"DATA\\B12.BIN", false}});
  return archive;
}

const Bytes& shared_archive() {
  static const Bytes archive = make_archive();
  return archive;
}

struct Outcome {
  RunResult result;
  std::map<std::string, std::string> files;  // every file but the archive
  std::map<std::string, int64_t> mtimes;
};

// One command over a copy of the archive with the given thread count; the
// output folder may hold files the command will ask about.
Outcome run_with_threads(const std::vector<std::string>& args, int threads, RunOptions o,
                         const std::map<std::string, std::string>& existing = {}) {
  Sandbox box;
  box.write("ARC.EKV", shared_archive());
  // Files already there, dated 2001-01-01 (their date shows in the
  // question about them).
  const auto dated = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds{std::chrono::seconds{978307200}});
  for (const auto& [name, bytes] : existing) {
    box.write(name, bytes);
    fs::last_write_time(box.path(name), dated);
  }
  o.env["EKV_THREADS"] = std::to_string(threads);
  Outcome out;
  out.result = box.run(args, o);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(box.root())) {
    if (!e.is_regular_file()) continue;
    const std::string name = fs::relative(e.path(), box.root()).string();
    if (name == "ARC.EKV") continue;
    out.files[name] = box.read(name);
    out.mtimes[name] = std::chrono::duration_cast<std::chrono::seconds>(
                           e.last_write_time().time_since_epoch()).count();
  }
  return out;
}

// Runs the command with one thread, with two (one worker: the main thread
// decodes ahead too while it waits) and with four; returns the first run.
Outcome expect_same_with_more_threads(const std::vector<std::string>& args, const RunOptions& o = {},
                                      const std::map<std::string, std::string>& existing = {}) {
  const Outcome one = run_with_threads(args, 1, o, existing);
  for (const int threads : {2, 4}) {
    SCOPED_TRACE(threads);
    const Outcome more = run_with_threads(args, threads, o, existing);
    EXPECT_EQ(more.result.status, one.result.status);
    EXPECT_EQ(more.result.out, one.result.out);
    EXPECT_EQ(more.result.err, one.result.err);
    EXPECT_EQ(more.files, one.files);
    EXPECT_EQ(more.mtimes, one.mtimes);
  }
  // The run did what it should: the damaged members were met.
  EXPECT_EQ(one.result.status, 3) << one.result.out;
  EXPECT_NE((one.result.out + one.result.err).find("CRC error!"), std::string::npos);
  return one;
}

std::string answers(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i % 3 == 1 ? "n\n" : "y\n";
  return text;
}

TEST(DecodeAhead, TestGivesWhatOneThreadGives) {
  expect_same_with_more_threads({"t", "ARC", "-gSECRET"});
  expect_same_with_more_threads({"t", "-jv", "ARC", "DOCS\\*.*", "DATA\\B1*.*", "-gSECRET"});
}

TEST(DecodeAhead, ExtractionGivesWhatOneThreadGives) {
  RunOptions o;
  o.stdin_text = answers(60);
  // X asks about the files already there; E also about every bare name met
  // again in another folder.
  const std::map<std::string, std::string> existing = {
      {"OUT/DOCS/D3.TXT", "old"}, {"OUT/DOCS/D4.TXT", "old"}, {"OUT/DATA/B5.BIN", "old"},
      {"OUT/DATA/LARGE.BIN", "old"}};
  expect_same_with_more_threads({"x", "ARC", "OUT\\", "-gSECRET"}, o, existing);
  expect_same_with_more_threads({"e", "ARC", "OUT\\", "-gSECRET"}, o, existing);
  // Without the password the garbled members are refused, the rest as usual.
  expect_same_with_more_threads({"x", "ARC", "OUT\\", "-y"});
}

TEST(DecodeAhead, SearchAndPrintGiveWhatOneThreadGives) {
  expect_same_with_more_threads({"w", "ARC", "-jq+1,archive,header,zz", "-gSECRET"});
  expect_same_with_more_threads({"p", "ARC", "*.TXT", "-gSECRET"});
}

// The archive changes while it is read: after each member, batch mode's
// command puts a copy in its place in which a later member is damaged. The
// workers have decoded that member from the bytes before; the main thread,
// reading it after the change, must find it damaged as one thread does.
TEST(DecodeAhead, AMemberChangedAfterItsDecodeAheadIsDecodedAgain) {
  Bytes changed = shared_archive();
  damage(changed, {{"DOCS\\D20.TXT", false}, {"DATA\\B30.BIN", true}});
  const std::string copy(changed.begin(), changed.end());
  const Outcome one = expect_same_with_more_threads(
      {"b", "ARC", "-jqcp CHANGED.EKV ARC.EKV", "-gSECRET"}, {}, {{"CHANGED.EKV", copy}});
  EXPECT_NE(one.result.out.find("D20.TXT               to EKVTEMP.$$$    CRC error!"), std::string::npos) << one.result.out;
}

// A break while members are decoded ahead ends the run as it does with one
// thread: status 2, the file being written removed, nothing of a later
// member written. The last member is large, so that the run is still busy
// when the signal comes (the main thread may be waiting for its decode).
TEST(DecodeAhead, ABreakLeavesOnlyTheMembersFinished) {
  Sandbox box;
  const int count = 150;
  auto name_of = [](int i, char separator) {
    char name[32];
    std::snprintf(name, sizeof name, "IN%cF%03d.TXT", separator, i);
    return std::string(name);
  };
  auto text_of = [&](int i) { return test::prose(i == count - 1 ? 12000000 : 3000, static_cast<unsigned>(i)); };
  for (int i = 0; i < count; ++i) box.write(name_of(i, '/'), text_of(i));
  must_run(box, {"a", "-m4", "ARC.EKV", "IN\\*.*"}, "");
  fs::remove_all(box.path("IN"));
  // Among the small members, and at the large one, which the main thread
  // is likely waiting for. The signal goes once the harness has seen the
  // line, which a busy machine may delay past the end of the run (the last
  // member may well be decoded already): such a run, every member written
  // whole, says nothing of the break, and the run is made again.
  for (const int at : {50, count - 2}) {
    SCOPED_TRACE(at);
    bool broke = false;
    for (int attempt = 0; attempt < 5 && !broke; ++attempt) {
      fs::remove_all(box.path("OUT"));
      RunOptions o;
      o.env["EKV_THREADS"] = "4";
      o.interrupt_at = "Extracting " + name_of(at, '\\');
      const RunResult r = box.run({"x", "ARC", "OUT\\", "-y"}, o);
      // A member's file is there, whole, exactly when its line says OK.
      int finished = 0;
      for (int i = 0; i < count; ++i) {
        const size_t line = r.out.find("Extracting " + name_of(i, '\\'));
        const size_t end = line == std::string::npos ? line : r.out.find('\n', line);
        const bool ok = end != std::string::npos && r.out.compare(end - 10, 10, "OK        ") == 0;
        const std::string file = "OUT/" + name_of(i, '/');
        EXPECT_EQ(box.exists(file), ok) << file << "\n" << r.out;
        if (ok) {
          EXPECT_TRUE(box.read(file) == text_of(i)) << file;
          ++finished;
        }
      }
      if (finished == count) continue;  // the signal came too late
      broke = true;
      EXPECT_EQ(r.status, 2) << r.out;
      EXPECT_NE(r.out.find("Break signaled!"), std::string::npos) << r.out;
      EXPECT_GE(finished, at) << r.out;
    }
    EXPECT_TRUE(broke) << "every run ended before its break";
  }
}

// On a terminal the progress indicator is drawn from the decoder's counts:
// replayed, they draw the same. Nothing is typed (-y): the terminal would
// echo typed answers wherever the output then stands, which differs from
// run to run.
TEST(DecodeAhead, TheProgressIndicatorIsTheSame) {
  if (!e2e::terminal_available()) GTEST_SKIP() << "script(1) is not installed";
  RunOptions o;
  o.terminal = true;
  const Outcome one = expect_same_with_more_threads({"x", "-y", "ARC", "OUT\\", "-gSECRET"}, o);
  EXPECT_NE(one.result.out.find("%\b\b\b\b\b"), std::string::npos) << one.result.out;
}

}  // namespace
}  // namespace ekv::decode_ahead_test
