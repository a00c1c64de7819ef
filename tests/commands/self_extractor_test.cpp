// Self-extracting archives made by ekv: -je and -je1 with the changing
// commands, command Y converting an archive, the install under the ".EXE"
// name, and what the program refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/self_extractor.h"
#include "commands/sfx_modules.h"
#include "tests/support/e2e_harness.h"

namespace ekv::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the program end to end, apart from one direct check of the naming function. Each run
// happens in a fresh Sandbox: write_files supplies the input, an add command or Y makes DOCS.EXE,
// and the test compares status, output and files on disk. A self-extractor is taken to be a module
// followed by the archive, so module_bytes gives the prefix that DOCS.EXE must start with. Modes 1
// and 2 of sfx_module belong to -je and -je1.
TEST(SfxName, ReplacesTheExtensionOfTheBareName) {
  // The extension starts at the first dot after the last backslash: A.B.C gives A.EXE, not
  // A.B.EXE, while the dots in V1.0\ARC and DIR.X belong to directories and stay.
  const std::pair<const char*, const char*> cases[] = {
      {"DOCS", "DOCS.EXE"},           {"DOCS.EKV", "DOCS.EXE"},
      {"BACKUP.OLD", "BACKUP.EXE"},   {"A.B.C", "A.EXE"},
      {"V1.0\\ARC", "V1.0\\ARC.EXE"}, {"C:\\DIR.X\\ARC.EKV", "C:\\DIR.X\\ARC.EXE"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(format::sfx_name(name), expected) << name;
}

// Builds new options on each call, so a test can set cwd or stdin_text on its copy without
// changing another run.
RunOptions in_src() {
  RunOptions o;
  o.env["EKV_SW"] = "-ju";
  return o;
}

// Returns a string so that it compares directly with a substr of what box.read gives.
std::string module_bytes(int mode) {
  const auto m = sfx::sfx_module(mode);
  return std::string(m.begin(), m.end());
}

// The file in SUB lets the extraction check that paths survive, not just contents.
void write_files(const Sandbox& box) {
  box.write("A.TXT", "alpha\n");
  box.write("SUB/B.TXT", std::string(4000, 'b'));
}

TEST(SelfExtractor, AddWritesAProgramAndNoArchive) {
  Sandbox box;
  write_files(box);
  const RunResult r = box.run({"a", "-r", "-je", "DOCS", "*.*"}, in_src());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Creating self-extractor: DOCS.EXE\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Self-extractor created.\n"), std::string::npos) << r.out;
  EXPECT_FALSE(box.exists("DOCS.EKV"));
  const std::string exe = box.read("DOCS.EXE");
  EXPECT_EQ(exe.substr(0, sfx::sfx_module(1).size()), module_bytes(1));
  struct stat st;
  ASSERT_EQ(stat(box.path("DOCS.EXE").c_str(), &st), 0);
  // umask can only be read by setting it, so the next line puts the old value back at once. With a
  // mask of 022 the program must have mode 0755.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);

  // Every reader takes it as an archive.
  const RunResult list = box.run({"l", "DOCS.EXE"}, in_src());
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("B.TXT"), std::string::npos) << list.out;
  EXPECT_EQ(box.run({"t", "DOCS.EXE"}, in_src()).status, 0);
  RunOptions x = in_src();
  // Extracting into a separate directory keeps the check on B.TXT from reading the source file
  // written at the start.
  x.cwd = "x";
  fs::create_directories(box.path("x"));
  EXPECT_EQ(box.run({"x", "-y", "../DOCS.EXE"}, x).status, 0);
  EXPECT_EQ(box.read("x/SUB/B.TXT"), std::string(4000, 'b'));

  // And it runs.
  RunOptions run;
  // Starts the produced file itself instead of ekv, with no arguments and without EKV_SW, so it
  // has to find its archive unaided.
  run.program = box.path("DOCS.EXE").string();
  run.cwd = "run";
  fs::create_directories(box.path("run"));
  EXPECT_EQ(box.run({}, run).status, 0);
  EXPECT_EQ(box.read("run/A.TXT"), "alpha\n");
}

TEST(SelfExtractor, ConvertKeepsTheArchiveAndDropsAnOldPrefix) {
  Sandbox box;
  write_files(box);
  ASSERT_EQ(box.run({"a", "-r", "DOCS", "*.*"}, in_src()).status, 0);
  const std::string archive = box.read("DOCS.EKV");

  // No -y is needed here because DOCS.EXE does not exist yet; the second conversion overwrites it
  // and does pass -y.
  const RunResult lite = box.run({"y", "-je1", "DOCS"}, in_src());
  ASSERT_EQ(lite.status, 0) << lite.out;
  EXPECT_EQ(box.read("DOCS.EKV"), archive);
  const std::string small = box.read("DOCS.EXE");
  EXPECT_EQ(small.substr(0, sfx::sfx_module(2).size()), module_bytes(2));

  // A self-extractor made again from a self-extractor carries one module.
  const RunResult full = box.run({"y", "-je", "-y", "DOCS.EXE"}, in_src());
  ASSERT_EQ(full.status, 0) << full.out;
  const std::string big = box.read("DOCS.EXE");
  EXPECT_EQ(big.substr(0, sfx::sfx_module(1).size()), module_bytes(1));
  // Taking the old module off small leaves the archive part. With modules of 100 and 60 bytes and
  // an archive of 500, small is 560 and big must be 600; 660 would mean that the old module was
  // carried along.
  EXPECT_EQ(big.size(), sfx::sfx_module(1).size() + small.size() - sfx::sfx_module(2).size());
}

TEST(SelfExtractor, AnExistingProgramIsReplacedOnlyWhenAllowed) {
  struct Case {
    const char* label;
    std::vector<std::string> switches;
    // Both the text for standard input and the sign that a question is expected; nullopt means
    // that the run must not ask.
    std::optional<std::string> answer;
    int status;
    bool replaced;
    bool backup;
  };
  const Case cases[] = {
      {"No keeps it", {}, "n\n", 2, false, false},
      {"Yes replaces it", {}, "y\n", 0, true, false},
      {"-y replaces it", {"-y"}, std::nullopt, 0, true, false},
      {"-k keeps it as .BAK", {"-k"}, std::nullopt, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    write_files(box);
    ASSERT_EQ(box.run({"a", "-r", "DOCS", "*.*"}, in_src()).status, 0);
    box.write("DOCS.EXE", "an older program");
    std::vector<std::string> args = {"y", "-je"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.push_back("DOCS");
    RunOptions o = in_src();
    o.stdin_text = c.answer;
    const RunResult r = box.run(args, o);
    EXPECT_EQ(r.status, c.status) << r.out;
    // Checks both directions: a missing question fails the first two cases, and an unexpected one
    // fails -y and -k.
    EXPECT_EQ(r.out.find("DOCS.EXE exists, Overwrite? ") != std::string::npos, c.answer.has_value())
        << r.out;
    if (!c.replaced) {
      EXPECT_NE(r.out.find("Can't delete DOCS.EXE"), std::string::npos) << r.out;
    }
    EXPECT_EQ(box.read("DOCS.EXE") == "an older program", !c.replaced);
    EXPECT_EQ(box.exists("DOCS.BAK"), c.backup);
    if (c.backup) {
      EXPECT_EQ(box.read("DOCS.BAK"), "an older program");
    }
  }
}

// Adding must succeed in every case, since the refusal belongs to the conversion: Y ends with
// status 2, creates no program and leaves the archive byte for byte as it was.
TEST(SelfExtractor, RefusesMembersTheModulesCannotHold) {
  struct Case {
    const char* label;
    std::vector<std::string> add;
    const char* mode;
    const char* message;
  };
  const Case cases[] = {
      {"method 4", {"-m4"}, "-je", "Not a valid method for SFX"},
      {"text member in LITEX", {"-t1"}, "-je1", "Text mode (-t1) files are not allowed for LITEX"},
      {"garbled member in LITEX", {"-gpw"}, "-je1", "Garbled files are not allowed for LITEX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    write_files(box);
    std::vector<std::string> add = {"a", "-r"};
    // The switches of the case go in before the archive name and the file pattern, which are
    // appended last.
    add.insert(add.end(), c.add.begin(), c.add.end());
    add.insert(add.end(), {"DOCS", "*.*"});
    ASSERT_EQ(box.run(add, in_src()).status, 0);
    const std::string archive = box.read("DOCS.EKV");
    const RunResult r = box.run({"y", c.mode, "DOCS"}, in_src());
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(box.exists("DOCS.EXE"));
    EXPECT_EQ(box.read("DOCS.EKV"), archive);
  }
}

}  // namespace
}  // namespace ekv::e2e
