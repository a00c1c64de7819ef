// Writing multi-volume archives end to end: the built ekv splits a set of
// files over volumes of a given size, each a complete archive, and the set
// extracts exactly; a run stopped between volumes continues from its index
// file. The volumes are also read back here, part by part.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/header.h"
#include "tests/support/archive_reader.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/sample_text.h"

namespace ekv::e2e {
namespace {

namespace fs = std::filesystem;
using test::ReadArchive;

// 2020-01-02 03:04:06 UTC, the clock of every run.
constexpr int64_t kNow = 1577934246;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Words that pack well but not trivially, with DOS line ends.
std::string prose(size_t size, unsigned seed) { return test::prose(size, seed, "\r\n"); }

// Lines of random letters with DOS line ends: text that packs only a little.
std::string letters(size_t size, unsigned seed) {
  std::string s;
  uint32_t x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += (s.size() % 64 == 62) ? '\r' : (s.size() % 64 == 63) ? '\n'
                                                          : static_cast<char>('a' + (x >> 16) % 27);
  }
  for (char& c : s) {
    if (c == 'a' + 26) c = ' ';
  }
  s.resize(size);
  return s;
}

using test::noise;

RunOptions options(std::string stdin_text = {}) {
  RunOptions o;
  o.source_date_epoch = kNow;
  o.env["EKV_SW"] = "-ju";
  if (!stdin_text.empty()) o.stdin_text = stdin_text;
  return o;
}

// The volume names of set NAME, in order: NAME.EKV, NAME.E01, NAME.E02...
std::vector<std::string> volume_files(const Sandbox& box, const std::string& dir,
                                      const std::string& name) {
  std::vector<std::string> out;
  for (int n = 0;; ++n) {
    char file[64];
    if (n == 0) {
      std::snprintf(file, sizeof file, "%s.EKV", name.c_str());
    } else {
      std::snprintf(file, sizeof file, "%s.E%02d", name.c_str(), n);
    }
    const std::string path = dir.empty() ? file : dir + "/" + file;
    if (!box.exists(path)) return out;
    out.push_back(path);
  }
}

// One part of a member as the volumes hold it.
struct Part {
  size_t volume = 0;
  uint32_t continuation_pos = 0;
  uint32_t size = 0;
  bool continues = false;      // flag_volume
  bool is_continuation = false;  // flag_ext_pos
};

// What a set of volumes holds, read back volume by volume.
struct SetContents {
  std::vector<int64_t> sizes;           // of each volume file
  std::vector<ReadArchive> volumes;
  std::map<std::string, std::vector<Part>> parts;  // by member name
  std::map<std::string, std::string> data;         // the parts joined (text as read)
  bool all_complete = true;   // every volume ends with an end marker
  bool all_crcs_ok = true;    // every part's data matches its own CRC
};

SetContents read_set(const Sandbox& box, const std::vector<std::string>& files,
                     const std::string& password = "") {
  SetContents set;
  for (size_t v = 0; v < files.size(); ++v) {
    const std::string bytes = box.read(files[v]);
    set.sizes.push_back(static_cast<int64_t>(bytes.size()));
    set.volumes.push_back(
        test::read_archive(std::vector<uint8_t>(bytes.begin(), bytes.end()), password));
    const ReadArchive& a = set.volumes.back();
    set.all_complete = set.all_complete && a.ends_cleanly;
    for (const auto& m : a.members) {
      set.all_crcs_ok = set.all_crcs_ok && m.crc_ok;
      Part p;
      p.volume = v;
      p.size = m.header.original_size;
      p.continues = (m.header.header_flags & format::flag_volume) != 0;
      p.is_continuation = (m.header.header_flags & format::flag_ext_pos) != 0;
      p.continuation_pos = p.is_continuation ? m.header.continuation_pos : 0;
      set.parts[m.header.file_name].push_back(p);
      set.data[m.header.file_name].append(m.data.begin(), m.data.end());
    }
  }
  return set;
}

// Each file's parts follow one another: every part but the last says it
// continues, every part but the first starts where the one before ended.
void expect_parts_follow(const SetContents& set) {
  for (const auto& [name, parts] : set.parts) {
    SCOPED_TRACE(name);
    uint32_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].is_continuation, i > 0);
      EXPECT_EQ(parts[i].continuation_pos, at);
      EXPECT_EQ(parts[i].continues, i + 1 < parts.size());
      if (i > 0) {
        EXPECT_EQ(parts[i].volume, parts[i - 1].volume + 1);
      }
      at += parts[i].size;
    }
  }
}

std::string without_cr(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// Extracts the set into an empty folder and compares every file with the
// original beside it in the sandbox root.
void expect_set_extracts(const Sandbox& box, const std::vector<std::string>& files,
                         const std::vector<std::string>& extra_switches = {}) {
  box.write("OUT/.keep", "");
  fs::remove(box.path("OUT/.keep"));
  for (const char* command : {"x", "t"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "-v", "-y", "../SET"};
    args.insert(args.end(), extra_switches.begin(), extra_switches.end());
    RunOptions o = options();
    o.cwd = "OUT";
    const RunResult r = box.run(args, o);
    EXPECT_EQ(r.status, 0) << r.out;
  }
  for (const std::string& f : files) {
    EXPECT_EQ(box.read("OUT/" + f), box.read(f)) << f;
  }
}

// A set of about 300 KB: files larger than one, two and three volumes of
// 50000 bytes, text with DOS line ends, and small files in between.
std::vector<std::string> write_mixed_set(const Sandbox& box) {
  box.write("BIG.BIN", noise(160000, 1));
  box.write("NOTES.TXT", letters(90000, 2));
  box.write("SMALL1.DAT", noise(700, 3));
  box.write("MID.BIN", noise(40000, 4));
  box.write("SMALL2.TXT", prose(3000, 5));
  box.write("EMPTY.DAT", "");
  return {"BIG.BIN", "NOTES.TXT", "SMALL1.DAT", "MID.BIN", "SMALL2.TXT", "EMPTY.DAT"};
}

std::vector<std::string> with_files(std::vector<std::string> args,
                                    const std::vector<std::string>& files) {
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

struct SetCase {
  const char* what;
  std::vector<std::string> switches;
  const char* password;  // for reading the volumes back
  bool text;             // NOTES.TXT is read in text mode
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << c.what; }

class VolumeSet : public ::testing::TestWithParam<SetCase> {};

// The main path: volumes of 50000 bytes, each a complete archive that lists
// alone, every file restored exactly; text read in text mode, garbled data.
TEST_P(VolumeSet, EveryFileComesBackFromTheVolumes) {
  const SetCase& c = GetParam();
  Sandbox box;
  const std::vector<std::string> files = write_mixed_set(box);
  std::vector<std::string> args = {"a", "-v50K", "-y"};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  args.push_back("SET");
  const RunResult r = box.run(with_files(args, files), options());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "NOTES.TXT     starting at position ")) << r.out;

  const std::vector<std::string> vols = volume_files(box, "", "SET");
  ASSERT_GE(vols.size(), 5u);
  const SetContents set = read_set(box, vols, c.password);
  EXPECT_TRUE(set.all_complete);
  EXPECT_TRUE(set.all_crcs_ok);
  for (size_t v = 0; v < vols.size(); ++v) {
    SCOPED_TRACE(vols[v]);
    EXPECT_LE(set.sizes[v], 50000);
    const bool last = v + 1 == vols.size();
    EXPECT_EQ((set.volumes[v].archive_header.header_flags & format::flag_volume) != 0, !last);
    const RunResult listed = box.run({"l", vols[v]}, options());
    EXPECT_EQ(listed.status, 0) << listed.out;
  }
  expect_parts_follow(set);
  EXPECT_GE(set.parts.at("BIG.BIN").size(), 4u);  // over three volumes or more
  EXPECT_GE(set.parts.at("NOTES.TXT").size(), 2u);
  EXPECT_EQ(set.data.at("BIG.BIN"), box.read("BIG.BIN"));
  EXPECT_EQ(set.data.at("NOTES.TXT"),
            c.text ? without_cr(box.read("NOTES.TXT")) : box.read("NOTES.TXT"));

  std::vector<std::string> extract_switches;
  if (*c.password) extract_switches.push_back(std::string("-g") + c.password);
  expect_set_extracts(box, files, extract_switches);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VolumeSet,
    ::testing::Values(SetCase{"plain", {}, "", false}, SetCase{"text", {"-t1.TXT"}, "", true},
                      SetCase{"garbled", {"-gsecret"}, "secret", false},
                      SetCase{"stored", {"-m0"}, "", false}),
    [](const auto& info) { return std::string(info.param.what); });


// A volume is never larger than the size asked for: sizes from the least
// allowed to 2 MB, every method, -jm, -vw, data that packs well, not at all,
// or first well and then not (so the last blocks of a member pack worst),
// small files and long names between them.
struct SizeCase {
  std::string what;
  int64_t size;
  std::vector<std::string> switches;
  bool whole_files;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class VolumeSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(VolumeSize, NoVolumeIsLargerThanAsked) {
  const SizeCase& c = GetParam();
  Sandbox box;
  const size_t v = static_cast<size_t>(c.size);
  std::vector<std::string> files = {"NOISE.BIN", "PROSE.TXT", "MIXED.BIN"};
  box.write("NOISE.BIN", noise(v + v / 5, 11));
  box.write("PROSE.TXT", prose(2 * v, 12));
  box.write("MIXED.BIN", std::string(v / 3, '\0') + noise(v / 3, 13));
  const std::string deep(40, 'D');
  for (int i = 0; i < 12; ++i) {
    const std::string name = deep + "/" + deep + "/" + deep + "/S" + std::to_string(i) + ".DAT";
    box.write(name, noise(static_cast<size_t>(150 * i * i), static_cast<unsigned>(20 + i)));
    files.insert(files.begin() + 1 + i % 3, name);
  }
  std::vector<std::string> args = {"a", "-y",
                                   (c.whole_files ? "-vw" : "-v") + std::to_string(c.size)};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  args.push_back("SET");
  const RunResult r = box.run(with_files(args, files), options());
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  const std::vector<std::string> vols = volume_files(box, "", "SET");
  ASSERT_GE(vols.size(), 2u);
  const SetContents set = read_set(box, vols);
  EXPECT_TRUE(set.all_complete);
  EXPECT_TRUE(set.all_crcs_ok);
  for (size_t i = 0; i < vols.size(); ++i) EXPECT_LE(set.sizes[i], c.size) << vols[i];
  expect_parts_follow(set);
  for (const std::string& f : files) {
    std::string stored = f;
    for (char& ch : stored) ch = ch == '/' ? '\\' : ch;
    EXPECT_EQ(set.data.at(stored), box.read(f)) << f;
  }
  if (c.whole_files) {
    // A file split over volumes began its volume.
    for (const auto& [name, parts] : set.parts) {
      if (parts.size() < 2) continue;
      const ReadArchive& first = set.volumes[parts[0].volume];
      EXPECT_EQ(first.members.front().header.file_name, name);
    }
  }
}

std::vector<SizeCase> size_cases() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"m0", {"-m0"}}, {"m1", {"-m1"}}, {"m2", {"-m2"}}, {"m3", {"-m3"}},
      {"m4", {"-m4"}}, {"jm", {"-jm"}}, {"vw", {}},      {"jh2048", {"-jh2048"}}};
  std::vector<SizeCase> cases;
  for (int64_t size : {10000, 23456, 99999, 362000, 2000000}) {
    for (const auto& [what, switches] : variants) {
      cases.push_back({what + "_" + std::to_string(size), size, switches, what == "vw"});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, VolumeSize, ::testing::ValuesIn(size_cases()),
                         [](const auto& info) { return info.param.what; });


// A small tmpfs for the volumes' drive, mounted inside the sandbox; only
// where mounting is allowed (as root).
class SmallDrive {
 public:
  SmallDrive(const Sandbox& box, const std::string& dir, const std::string& size)
      : path_(box.path(dir).string()) {
    box.write(dir + "/.keep", "");
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDrive() {
    if (mounted_) umount(path_.c_str());
  }
  bool mounted() const { return mounted_; }
  int64_t free_bytes() const { return static_cast<int64_t>(fs::space(path_).available); }

 private:
  std::string path_;
  bool mounted_ = false;
};

std::string last_restart_record(const std::string& index) {
  std::string last;
  for (size_t at = index.find("Next volume - "); at != std::string::npos;
       at = index.find("Next volume - ", at + 1)) {
    last = index.substr(at, index.find('\n', at) - at);
  }
  return last;
}

bool holds_temporary_files(const Sandbox& box, const std::string& dir) {
  for (const std::string& name : box.list(dir)) {
    if (name.starts_with("EKVTEMP")) return true;
  }
  return false;
}

// A run stopped between volumes or while one is written leaves every volume
// written so far complete and none half-installed; ekv a -jn with the index
// file continues the set, which then extracts exactly.
struct StopCase {
  const char* what;
  std::string answers;       // typed at the questions
  std::string interrupt_at;  // Ctrl-Break once this is printed
  bool disk_full;            // the volumes' drive fills on the third
  int status;
  std::string extra_switch;  // -jm makes each volume take long enough to be broken into
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.what; }

class StoppedRun : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedRun, ContinuesFromTheIndexFile) {
  const StopCase& c = GetParam();
  Sandbox box;
  std::vector<std::string> files = write_mixed_set(box);
  box.write("PROSE.TXT", prose(1500000, 3));
  files.insert(files.begin(), "PROSE.TXT");
  std::optional<SmallDrive> drive;
  const std::string dir = c.disk_full ? "SMALL" : "";
  const std::string set_name = c.disk_full ? "SMALL/SET" : "SET";
  if (c.disk_full) {
    drive.emplace(box, dir, "512k");
    if (!drive->mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
    // Room for two volumes of 50000 bytes (13 pages each) and 20 KB more.
    box.write(dir + "/FILLER", std::string(static_cast<size_t>(drive->free_bytes() - 2 * 53248 - 20480), 'f'));
  }
  RunOptions o = options(c.answers);
  if (!c.interrupt_at.empty()) o.interrupt_at = c.interrupt_at;
  std::vector<std::string> args = {"a", "-v50K", "-jiSET.IDX"};
  if (c.disk_full) args.push_back("-y");
  if (!c.extra_switch.empty()) args.push_back(c.extra_switch);
  args.push_back(set_name);
  const RunResult r = box.run(with_files(args, files), o);
  EXPECT_EQ(r.status, c.status) << r.out;

  // Two volumes are written before the stop; a break meant for the third
  // may come late, when it is complete too.
  std::vector<std::string> vols = volume_files(box, dir, "SET");
  ASSERT_GE(vols.size(), 2u) << r.out;
  if (c.interrupt_at.empty()) {
    ASSERT_EQ(vols.size(), 2u) << r.out;
  }
  const SetContents before = read_set(box, vols);
  EXPECT_TRUE(before.all_complete);
  EXPECT_TRUE(before.all_crcs_ok);
  EXPECT_FALSE(holds_temporary_files(box, dir));
  char next[32];
  std::snprintf(next, sizeof next, "Next volume - %03zu ", vols.size());
  EXPECT_TRUE(last_restart_record(box.read("SET.IDX")).starts_with(next)) << box.read("SET.IDX");
  const std::string first_volume = box.read(vols[0]);

  if (c.disk_full) fs::remove(box.path(dir + "/FILLER"));
  const RunResult again = box.run(
      with_files({"a", "-v50K", "-y", "-jn", "-jiSET.IDX", set_name}, files), options());
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(box.read(vols[0]), first_volume);
  vols = volume_files(box, dir, "SET");
  const SetContents set = read_set(box, vols);
  EXPECT_TRUE(set.all_complete);
  expect_parts_follow(set);
  // The set is complete: state 2.
  EXPECT_EQ(last_restart_record(box.read("SET.IDX")).substr(18, 2), "2 ");
  if (c.disk_full) {
    // Extract from the small drive's set.
    for (const std::string& f : files) EXPECT_EQ(set.data.at(f), box.read(f)) << f;
  } else {
    expect_set_extracts(box, files);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StoppedRun,
    ::testing::Values(
        StopCase{"no_at_the_volume_prompt", "y\nn\n", "", false, 1, ""},
        StopCase{"break_at_the_volume_prompt", "y\n", "OK to process next volume (2)? ", false, 2,
                 ""},
        // The answer is there already: the break comes while volume 2 is written.
        StopCase{"break_while_a_volume_is_written", "y\ny\n", "OK to process next volume (2)? ",
                 false, 2, "-jm"},
        StopCase{"disk_full_on_the_third_volume", "", "", true, 5, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// Members without data never ask the limiter: directories (-a1) after a
// file that left the volume nearly full go to the next volume once their
// headers no longer fit.
TEST(VolumeWrite, HeadersAloneNeverCarryAVolumePastItsSize) {
  Sandbox box;
  box.write("A.TXT", prose(60000, 4));
  for (int i = 0; i < 30; ++i) {
    char name[80];
    std::snprintf(name, sizeof name, "D%02d_%s/.keep", i, std::string(50, 'X').c_str());
    box.write(name, "");
    fs::remove(box.path(name));
  }
  const RunResult r = box.run({"a", "-y", "-a1", "-v10000", "SET", "*.*"}, options());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const SetContents set = read_set(box, volume_files(box, "", "SET"));
  ASSERT_GE(set.sizes.size(), 2u);
  for (const int64_t size : set.sizes) EXPECT_LE(size, 10000);
  EXPECT_EQ(set.parts.size(), 31u);
  EXPECT_EQ(set.data.at("A.TXT"), box.read("A.TXT"));
}

// -vw moves a file that does not fit whole into the next volume; without it
// the file is split. The first file of a volume is split either way.
TEST(VolumeWrite, WholeFilesMoveToTheNextVolume) {
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "-vw" : "-v");
    Sandbox box;
    box.write("A.BIN", noise(30000, 1));
    box.write("B.BIN", noise(30000, 2));
    box.write("C.BIN", noise(120000, 3));
    const RunResult r = box.run(
        {"a", "-y", whole ? "-vw50K" : "-v50K", "SET", "A.BIN", "B.BIN", "C.BIN"}, options());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const SetContents set = read_set(box, volume_files(box, "", "SET"));
    expect_parts_follow(set);
    EXPECT_EQ(set.parts.at("B.BIN").size(), whole ? 1u : 2u);
    EXPECT_EQ(set.parts.at("B.BIN")[0].volume, whole ? 1u : 0u);
    EXPECT_GE(set.parts.at("C.BIN").size(), 3u);
    for (const char* f : {"A.BIN", "B.BIN", "C.BIN"}) EXPECT_EQ(set.data.at(f), box.read(f));
  }
}

// The diskette sizes and -vr, which holds back bytes on the first volume
// only: each volume is filled to within a few blocks of its size.
TEST(VolumeWrite, SizeAliasesAndTheFirstVolumesReserve) {
  struct Case {
    const char* volume_switch;
    const char* reserve_switch;
    int64_t first;
    int64_t later;
  };
  const Case cases[] = {{"-v360", "", 362000, 362000},
                        {"-v720", "", 730000, 730000},
                        {"-v1200", "", 1213000, 1213000},
                        {"-v1440", "", 1457000, 1457000},
                        {"-v50K", "-vr20K", 30000, 50000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volume_switch);
    Sandbox box;
    box.write("BIG.BIN", noise(static_cast<size_t>(c.first + 2 * c.later), 5));
    std::vector<std::string> args = {"a", "-y", "-m0", c.volume_switch};
    if (*c.reserve_switch) args.push_back(c.reserve_switch);
    const RunResult r = box.run(with_files(args, {"SET", "BIG.BIN"}), options());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const SetContents set = read_set(box, volume_files(box, "", "SET"));
    ASSERT_GE(set.sizes.size(), 3u);
    EXPECT_LE(set.sizes[0], c.first);
    EXPECT_GT(set.sizes[0], c.first - 2000);
    for (size_t v = 1; v + 1 < set.sizes.size(); ++v) {
      EXPECT_LE(set.sizes[v], c.later);
      EXPECT_GT(set.sizes[v], c.later - 2000);
    }
    EXPECT_EQ(set.data.at("BIG.BIN"), box.read("BIG.BIN"));
  }
}

// A file that already carries the next volume's name, from an older set or
// anything else, is written over only after the overwrite question.
TEST(VolumeWrite, AnOldFileUnderTheNextVolumesNameIsAskedAbout) {
  Sandbox box;
  box.write("BIG.BIN", noise(80000, 6));
  box.write("SET.E01", "an older file\n");
  RunResult r = box.run({"a", "-v50K", "SET", "BIG.BIN"}, options("y\nn\n"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(contains(r.out, "OK to process next volume (1)? SET.E01 exists, Overwrite? "))
      << r.out;
  EXPECT_EQ(box.read("SET.E01"), "an older file\n");
  const SetContents first = read_set(box, {"SET.EKV"});
  EXPECT_TRUE(first.all_complete);
  EXPECT_TRUE(first.parts.at("BIG.BIN")[0].continues);

  fs::remove(box.path("SET.EKV"));
  r = box.run({"a", "-v50K", "SET", "BIG.BIN"}, options("y\ny\n"));
  EXPECT_EQ(r.status, 0) << r.out;
  const SetContents set = read_set(box, volume_files(box, "", "SET"));
  EXPECT_EQ(set.data.at("BIG.BIN"), box.read("BIG.BIN"));
}

// Adding to a set is refused unless -hu; the set stays as it was.
TEST(VolumeWrite, UpdatingAMultipleVolumeArchiveIsRefused) {
  Sandbox box;
  box.write("BIG.BIN", noise(80000, 7));
  box.write("MORE.TXT", "more\n");
  ASSERT_EQ(box.run({"a", "-y", "-v50K", "SET", "BIG.BIN"}, options()).status, 0);
  const std::string before = box.read("SET.EKV");
  for (const char* volume_switch : {"-v50K", "-y"}) {
    SCOPED_TRACE(volume_switch);
    const RunResult r = box.run({"a", volume_switch, "SET", "MORE.TXT"}, options());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(contains(r.out, "Multiple volume updates are NOT supported\n")) << r.out;
    EXPECT_EQ(box.read("SET.EKV"), before);
  }
}

// -vv rings the bell before each next volume and at the end; -vs shows the
// volume command before running it, -vz runs it quietly; a command that
// fails is reported and counted as an error, and the set is still written.
TEST(VolumeWrite, VolumeCommandsAndBells) {
  Sandbox box;
  box.write("BIG.BIN", noise(120000, 8));
  RunResult r = box.run({"a", "-y", "-vv50K", "-vsecho ready", "SET", "BIG.BIN"}, options());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_of(r.out, "\a"), 3) << r.out;
  EXPECT_EQ(count_of(r.out, "COMMAND> echo ready\nready\n"), 3) << r.out;

  r = box.run({"a", "-y", "-v50K", "-vzexit 3", "SET2", "BIG.BIN"}, options());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_FALSE(contains(r.out, "COMMAND> ")) << r.out;
  EXPECT_EQ(count_of(r.out, "Volume command failed (status 3): exit 3\n"), 3) << r.out;
  EXPECT_TRUE(contains(r.out, "Found     3 error(s)!")) << r.out;
  const SetContents set = read_set(box, volume_files(box, "", "SET2"));
  EXPECT_EQ(set.data.at("BIG.BIN"), box.read("BIG.BIN"));
}

// -va: each volume is as large as the free space of the archive's drive
// when the volume is started. The volume command empties the drive before
// each volume, as changing the diskette would.
TEST(VolumeWrite, FreeSpaceSizesEachVolume) {
  Sandbox box;
  SmallDrive drive(box, "DRIVE", "160k");
  if (!drive.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  box.write("KEPT/.keep", "");
  box.write("BIG.BIN", noise(300000, 9));
  RunOptions o = options();
  o.env["EKV_DRIVE_A"] = box.path("DRIVE").string();
  const int64_t free_at_start = drive.free_bytes();
  const RunResult r = box.run(
      {"a", "-y", "-m0", "-vazmv DRIVE/SET.* KEPT/ 2>/dev/null || true", "A:SET", "BIG.BIN"}, o);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The last volume stays on the drive.
  for (const std::string& name : box.list("DRIVE")) {
    if (name.starts_with("SET.")) fs::copy_file(box.path("DRIVE/" + name), box.path("KEPT/" + name));
  }
  const SetContents set = read_set(box, volume_files(box, "KEPT", "SET"));
  ASSERT_GE(set.sizes.size(), 2u);
  for (size_t v = 0; v + 1 < set.sizes.size(); ++v) {
    EXPECT_LE(set.sizes[v], free_at_start);
    EXPECT_GT(set.sizes[v], free_at_start - 4096 - 2000);
  }
  EXPECT_EQ(set.data.at("BIG.BIN"), box.read("BIG.BIN"));
}

}  // namespace
}  // namespace ekv::e2e
