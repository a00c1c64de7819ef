// Self-extractors run as a user runs them: the module's bytes followed by an
// archive that ekv made, started in a folder of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/sfx_modules.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/archive_fixture.h"

namespace ekv::e2e {
namespace {

namespace fs = std::filesystem;

// One of the two extractor programs: mode picks it in sfx_module, and label names it in the trace
// of a failed check.
struct Variant {
  const char* label;
  int mode;
};
const Variant kVariants[] = {{"-je", 1}, {"-je1", 2}};

// Hands the switch to ekv through its environment, so the argument lists below hold only what a
// test is about. The runs that use it name archives with '/', as in "../DOCS".
RunOptions with_unix_paths() {
  RunOptions o;
  o.env["EKV_SW"] = "-ju";
  return o;
}

// A small tree with binary files in two levels and one empty file.
void write_tree(const Sandbox& box) {
  std::string binary;
  // The multiplier steps through all 251 values, and i / 300 shifts the sequence every 300 bytes,
  // so the data is no plain repeat: byte 300 is 93 where it would otherwise be 92. With 70000
  // bytes the member is also longer than 64 KiB.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7 + i / 300) % 251);
  box.write("src/README.TXT", "Read me\nplease\n");
  box.write("src/DOC/GUIDE.MD", std::string(5000, 'g') + "\nend\n");
  box.write("src/DOC/DEEP/DATA.BIN", binary);
  box.write("src/EMPTY.DAT", "");
}

// The self-extractor of `archive` (a file in the sandbox) with the module of
// `mode`, written as `exe` with execute permission.
std::string write_sfx(const Sandbox& box, int mode, const std::string& archive, const std::string& exe) {
  const auto module = sfx::sfx_module(mode);
  std::string bytes(module.begin(), module.end());
  bytes += box.read(archive);
  box.write(exe, bytes);
  // By default this replaces the whole mode, here with 0750, and it needs the file to exist, so it
  // follows the write.
  fs::permissions(box.path(exe), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return box.path(exe).string();
}

// Packs from inside src, so stored names start at README.TXT and not at src. The archive goes one
// level up, beside src, and so is not among the files that *.* finds. Extra switches stand before
// the archive name.
void make_archive(const Sandbox& box, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"a", "-r"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"../DOCS", "*.*"});
  RunOptions o = with_unix_paths();
  o.cwd = "src";
  const RunResult r = box.run(args, o);
  // A failed ASSERT leaves only this helper, which must return void for it; the calling test goes
  // on and fails later on the missing archive.
  ASSERT_EQ(r.status, 0) << r.out;
}

// The sample tree packed as DOCS.EKV and turned into DOCS.EXE.
std::string sample_sfx(const Sandbox& box, int mode, const std::vector<std::string>& extra = {}) {
  write_tree(box);
  make_archive(box, extra);
  return write_sfx(box, mode, "DOCS.EKV", "DOCS.EXE");
}

// Comparing two maps of these covers names, contents and dates in one step, with dates in whole
// seconds.
struct FileFacts {
  std::string bytes;
  int64_t mtime;
  bool operator==(const FileFacts&) const = default;
};

// Every regular file below a sandbox folder, by its relative path.
std::map<std::string, FileFacts> tree_of(const Sandbox& box, const std::string& folder) {
  std::map<std::string, FileFacts> files;
  for (const auto& entry : fs::recursive_directory_iterator(box.path(folder))) {
    // Directories are passed over, so two trees that differ only in empty folders compare equal.
    if (!entry.is_regular_file()) continue;
    struct stat st;
    stat(entry.path().c_str(), &st);
    const std::string relative = fs::relative(entry.path(), box.path(folder)).string();
    files[relative] = {box.read(folder + "/" + relative), static_cast<int64_t>(st.st_mtime)};
  }
  return files;
}

// Makes the working folder if needed but does not clear it. A second run in the same folder
// therefore meets the files of the first, which the overwrite tests rely on.
RunResult run_sfx(const Sandbox& box, const std::string& exe, const std::vector<std::string>& args,
                  const std::string& cwd, std::optional<std::string> input = {},
                  const std::string& tz = "UTC") {
  fs::create_directories(box.path(cwd));
  RunOptions o;
  o.program = exe;
  o.cwd = cwd;
  o.stdin_text = std::move(input);
  o.tz = tz;
  return box.run(args, o);
}

// What ekv x -y makes of the same archive, the reference for every file's
// bytes and date.
std::map<std::string, FileFacts> extracted_by_ekv(const Sandbox& box, const std::string& archive,
                                                   const std::string& tz = "UTC") {
  // The time zone has to be the one given to run_sfx, because the file dates are part of the
  // comparison.
  fs::create_directories(box.path("ref"));
  RunOptions o = with_unix_paths();
  o.cwd = "ref";
  o.tz = tz;
  const RunResult r = box.run({"x", "-y", "../" + archive}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  return tree_of(box, "ref");
}

TEST(SfxRun, RestoresEveryFileAsEkvExtractsIt) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.label);
    Sandbox box;
    const std::string exe = sample_sfx(box, v.mode);
    for (const char* tz : {"UTC", "Europe/Berlin"}) {
      SCOPED_TRACE(tz);
      // Both folders are cleared for each time zone. Files left from the first round would make
      // the extractor ask before overwriting, and no answer is supplied here.
      fs::remove_all(box.path("out"));
      fs::remove_all(box.path("ref"));
      const RunResult r = run_sfx(box, exe, {}, "out", std::nullopt, tz);
      EXPECT_EQ(r.status, 0) << r.out;
      // Messages show member names with '\', while the files on disk are found under '/'.
      EXPECT_NE(r.out.find("Extracting DOC\\DEEP\\DATA.BIN"), std::string::npos) << r.out;
      const auto got = tree_of(box, "out");
      EXPECT_EQ(got.size(), 4u);
      // Compared with the source as well, since the extractor and ekv could agree with each other
      // and both be wrong.
      EXPECT_EQ(got.at("DOC/DEEP/DATA.BIN").bytes, box.read("src/DOC/DEEP/DATA.BIN"));
      EXPECT_TRUE(got == extracted_by_ekv(box, "DOCS.EKV", tz));
    }
  }
}

TEST(SfxRun, RunsWithAnEmptyEnvironmentAndNothingElseAround) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.label);
    Sandbox box;
    write_tree(box);
    make_archive(box);
    // The program alone in its folder, started by a relative name.
    const std::string exe = write_sfx(box, v.mode, "DOCS.EKV", "alone/DOCS.EXE");
    // With the sources and the archive gone, the program has only its own bytes to extract from.
    fs::remove_all(box.path("src"));
    fs::remove(box.path("DOCS.EKV"));
    RunOptions o;
    o.program = "./DOCS.EXE";
    o.cwd = "alone";
    o.empty_environment = true;
    const RunResult r = box.run({}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(box.read("alone/README.TXT"), "Read me\nplease\n");
    EXPECT_TRUE(box.exists("alone/DOC/DEEP/DATA.BIN"));
  }
}

TEST(SfxRun, TextMembersGetTheLineEndsOfEkvExtraction) {
  Sandbox box;
  const std::string exe = sample_sfx(box, 1, {"-t1"});
  const RunResult r = run_sfx(box, exe, {}, "out");
  EXPECT_EQ(r.status, 0) << r.out;
  // The text was packed with bare line feeds and comes out with a carriage return before each. The
  // next check holds all files against what ekv itself writes.
  EXPECT_EQ(box.read("out/README.TXT"), "Read me\r\nplease\r\n");
  EXPECT_TRUE(tree_of(box, "out") == extracted_by_ekv(box, "DOCS.EKV"));

  // LITEX refuses text members: skipped, a warning status.
  const std::string lite = write_sfx(box, 2, "DOCS.EKV", "LITE.EXE");
  const RunResult l = run_sfx(box, lite, {}, "lite");
  EXPECT_EQ(l.status, 1) << l.out;
  EXPECT_NE(l.out.find("Skipped README.TXT"), std::string::npos) << l.out;
  EXPECT_FALSE(box.exists("lite/README.TXT"));
}

TEST(SfxRun, AsksBeforeOverwritingUnlessToldYes) {
  // One second run over existing files: its switches and typed answers, the status it must end
  // with, whether README.TXT is replaced, and whether the question appears at all.
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::optional<std::string> answers;
    int status;
    bool overwritten;
    bool asked;
  };
  // All four files exist by then, so single answers are given four times, while one "a" does for
  // the rest. Files kept on request give status 1, and a question that gets no answer gives 2.
  const Case cases[] = {
      {"No keeps the file", {}, "n\nn\nn\nn\n", 1, false, true},
      {"Yes overwrites", {}, "y\ny\ny\ny\n", 0, true, true},
      {"Always answers the rest", {}, "a\n", 0, true, true},
      {"-y does not ask", {"-y"}, std::nullopt, 0, true, false},
      {"no answer at all ends the run", {}, std::nullopt, 2, false, true},
  };
  for (const Variant& v : kVariants) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(v.label) + ": " + c.label);
      Sandbox box;
      const std::string exe = sample_sfx(box, v.mode);
      // The first run fills the folder without a question, so that the second finds each file
      // already there.
      ASSERT_EQ(run_sfx(box, exe, {}, "out").status, 0);
      // Only this file is altered, so its text afterwards shows whether the second run wrote it.
      box.write("out/README.TXT", "changed");
      const RunResult r = run_sfx(box, exe, c.args, "out", c.answers);
      EXPECT_EQ(r.status, c.status) << r.out;
      EXPECT_EQ(r.out.find("Overwrite? ") != std::string::npos, c.asked) << r.out;
      EXPECT_EQ(box.read("out/README.TXT"), c.overwritten ? "Read me\nplease\n" : "changed");
    }
  }
}

TEST(SfxRun, GarbledMembersNeedThePassword) {
  Sandbox box;
  box.write("src/SECRET.TXT", std::string(3000, 's') + "the plans\n");
  // The password is the text joined to -g, and the runs below must type the same word to get the
  // member back.
  make_archive(box, {"-gswordfish"});
  const std::string exe = write_sfx(box, 1, "DOCS.EKV", "DOCS.EXE");

  const RunResult good = run_sfx(box, exe, {}, "good", "swordfish\n");
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_NE(good.out.find("Enter password: "), std::string::npos);
  EXPECT_EQ(box.read("good/SECRET.TXT"), box.read("src/SECRET.TXT"));

  // A wrong password is noticed only through the checksum of the unpacked data, so the file has
  // been started by then and must be gone afterwards.
  const RunResult wrong = run_sfx(box, exe, {}, "wrong", "guess\n");
  EXPECT_EQ(wrong.status, 3) << wrong.out;
  EXPECT_NE(wrong.out.find("CRC error!"), std::string::npos) << wrong.out;
  EXPECT_FALSE(box.exists("wrong/SECRET.TXT"));

  // An empty line counts as declining: the member is skipped with a warning status instead of
  // being tried with an empty password.
  const RunResult none = run_sfx(box, exe, {}, "none", "\n");
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.out.find("File is password encrypted, Skipped SECRET.TXT"), std::string::npos);

  const RunResult untested = run_sfx(box, exe, {"-t"}, "none", "\n");
  EXPECT_EQ(untested.status, 1) << untested.out;
  // When testing, the skipped member counts as an error and not as a tested file.
  EXPECT_NE(untested.out.find("    0 file(s)\nFound     1 error(s)!\n"), std::string::npos)
      << untested.out;

  // No answer at all is not an empty password: the run ends, as ekv's does.
  for (const char* action : {"-t", "-y"}) {
    // Here the input ends without even a line end, unlike the "\n" above, and the run must stop
    // with status 2.
    const RunResult eof = run_sfx(box, exe, {action}, "eof", "");
    EXPECT_EQ(eof.status, 2) << action << eof.out;
    EXPECT_NE(eof.out.find("Can't read file or unexpected end of file"), std::string::npos)
        << eof.out;
    EXPECT_EQ(eof.out.find("Skipped"), std::string::npos) << eof.out;
  }

  // LITEX cannot ungarble: the member is skipped without a question.
  const std::string lite = write_sfx(box, 2, "DOCS.EKV", "LITE.EXE");
  const RunResult l = run_sfx(box, lite, {}, "lite");
  EXPECT_EQ(l.status, 1) << l.out;
  // The question must not appear, since no password could help this module.
  EXPECT_EQ(l.out.find("password: "), std::string::npos);
  EXPECT_FALSE(box.exists("lite/SECRET.TXT"));
}

// Ctrl-C ends a run as ekv's break does (status 2, "Break signaled!"),
// deleting the file being written and nothing else.
TEST(SfxRun, BreakDeletesOnlyTheFileBeingWritten) {
  Sandbox box;
  // A wrong password makes this member's data bad, and the module waits five
  // seconds before saying so: the break comes while its file is open.
  box.write("src/SECRET.TXT", std::string(3000, 's') + "the plans\n");
  make_archive(box, {"-gswordfish"});
  const std::string exe = write_sfx(box, 1, "DOCS.EKV", "DOCS.EXE");
  fs::create_directories(box.path("wrong"));
  RunOptions o;
  o.program = exe;
  o.cwd = "wrong";
  o.stdin_text = "guess\n";
  // The break is tied to this output and not to a delay, so it arrives after the member has been
  // started.
  o.interrupt_at = "Extracting SECRET.TXT";
  const RunResult r = box.run({}, o);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("Break signaled!"), std::string::npos) << r.out;
  // This message would mean that the wait had run out before the break, and the test would then
  // have shown nothing about an open file.
  EXPECT_EQ(r.out.find("Bad file data"), std::string::npos) << r.out;
  // An empty folder proves that the partly written file was removed.
  EXPECT_TRUE(fs::is_empty(box.path("wrong")));

  // At the question, no file is being written: the existing one stays.
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.label);
    Sandbox tree;
    const std::string sfx = sample_sfx(tree, v.mode);
    ASSERT_EQ(run_sfx(tree, sfx, {}, "out").status, 0);
    tree.write("out/README.TXT", "changed");
    RunOptions q;
    q.program = sfx;
    q.cwd = "out";
    // The question stands before any writing, so the old README.TXT, with its changed text, and
    // the other three files must all survive.
    q.interrupt_at = "Overwrite? ";
    const RunResult asked = tree.run({}, q);
    EXPECT_EQ(asked.status, 2) << asked.out;
    EXPECT_NE(asked.out.find("Break signaled!"), std::string::npos) << asked.out;
    EXPECT_EQ(tree.read("out/README.TXT"), "changed");
    EXPECT_EQ(tree_of(tree, "out").size(), 4u);
  }
}

TEST(SfxRun, ListTestAndUsage) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.label);
    Sandbox box;
    const std::string exe = sample_sfx(box, v.mode);
    const RunResult list = run_sfx(box, exe, {"-l"}, "l");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("DOC\\DEEP\\DATA.BIN"), std::string::npos) << list.out;
    // The listing has to show the full size of DATA.BIN, not just its name.
    EXPECT_NE(list.out.find("70000"), std::string::npos) << list.out;
    const RunResult test = run_sfx(box, exe, {"-t"}, "t");
    EXPECT_EQ(test.status, 0);
    EXPECT_NE(test.out.find("Testing DOC\\GUIDE.MD"), std::string::npos) << test.out;
    EXPECT_NE(test.out.find("    4 file(s)"), std::string::npos) << test.out;
    // Listing and testing run in folders of their own, so a single file written by either would
    // show here.
    EXPECT_TRUE(fs::is_empty(box.path("l")) && fs::is_empty(box.path("t")));
    const RunResult usage = run_sfx(box, exe, {"-?"}, "u");
    EXPECT_EQ(usage.status, 0);
    EXPECT_NE(usage.out.find("-t"), std::string::npos);
    // An unknown switch ends with status 7 and must not fall back to extracting, which the empty
    // folder confirms.
    EXPECT_EQ(run_sfx(box, exe, {"-x"}, "u").status, 7);
    EXPECT_TRUE(fs::is_empty(box.path("u")));
  }
}

// Hostile and damaged self-extractors: the error is reported with the
// program's statuses and nothing is written outside the folder.
TEST(SfxRun, DamagedArchivesNeverWriteOutsideTheFolder) {
  using test::MemberSpec;
  auto member = [](const std::string& name, const std::string& data) {
    MemberSpec m;
    m.name = name;
    m.data.assign(data.begin(), data.end());
    return m;
  };
  // An archive to put behind the module, the status the run must end with, and a piece of text its
  // output must contain.
  struct Case {
    const char* label;
    test::Bytes archive;
    int status;
    const char* message;
  };
  // Lays the parts down in the order a reader meets them: archive header, members, end marker.
  auto archive_of = [](std::vector<MemberSpec> members, bool end = true) {
    test::ArchiveBuilder b;
    b.archive();
    for (const auto& m : members) b.member(m);
    if (end) b.end_marker();
    return b.bytes();
  };
  MemberSpec bad_crc = member("BAD.TXT", "some data");
  // Replaces the checksum the builder would store, so the data itself is sound but fails its
  // check.
  bad_crc.file_crc = 1234;
  test::Bytes cut = archive_of({member("CUT.TXT", std::string(500, 'c'))});
  // Dropping the last 200 bytes takes the end marker with it, so the archive stops early instead
  // of ending properly.
  cut.resize(cut.size() - 200);
  // Refused paths give a warning status of 1, and the control character is shown as '?' so that it
  // does not reach the terminal. An absolute path or a drive prefix is no error: such members are
  // extracted with status 0.
  const Case cases[] = {
      {"parent directory", archive_of({member("..\\EVIL.TXT", "x"), member("OK.TXT", "ok")}), 1,
       "Unsafe path ..\\EVIL.TXT"},
      {"deeper parent", archive_of({member("A\\..\\..\\EVIL.TXT", "x")}), 1, "Unsafe path"},
      {"control character", archive_of({member("A\x1b[2J.TXT", "x")}), 1, "Unsafe path A?[2J.TXT"},
      {"absolute path", archive_of({member("\\TMP\\ABS.TXT", "x")}), 0, "Extracting \\TMP\\ABS.TXT"},
      {"drive prefix", archive_of({member("C:\\DRV.TXT", "x")}), 0, "Extracting C:\\DRV.TXT"},
      {"CRC mismatch", archive_of({bad_crc}), 3, "CRC error!"},
      {"archive cut short", cut, 2, "Can't read file or unexpected end of file"},
      {"no archive at all", test::Bytes(100, 'z'), 9, "No archive found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sandbox box;
    const auto module = sfx::sfx_module(1);
    std::string bytes(module.begin(), module.end());
    bytes.append(c.archive.begin(), c.archive.end());
    box.write("bin/BAD.EXE", bytes);
    fs::permissions(box.path("bin/BAD.EXE"), fs::perms::owner_all);
    // The folder lies two levels down, so a member that climbed one level, as both EVIL.TXT paths
    // would, would still land inside the sandbox, where the walk below finds it.
    const RunResult r = run_sfx(box, box.path("bin/BAD.EXE").string(), {}, "deep/out");
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // Only the folder it ran in holds anything new.
    for (const auto& entry : fs::recursive_directory_iterator(box.root())) {
      const std::string at = fs::relative(entry.path(), box.root()).string();
      // The last test is a prefix comparison: rfind with position 0 can only match at the start,
      // so everything in deep/out is accepted.
      EXPECT_TRUE(at == "bin" || at == "bin/BAD.EXE" || at == "deep" || at.rfind("deep/out", 0) == 0) << at;
    }
    // Members with bad or missing data must not stay behind as partial files, and the name with
    // the control character must not be created.
    EXPECT_FALSE(box.exists("deep/out/BAD.TXT"));
    EXPECT_FALSE(box.exists("deep/out/CUT.TXT"));
    EXPECT_FALSE(box.exists("deep/out/A\x1b[2J.TXT"));
  }
}

TEST(SfxRun, NeverWritesThroughASymbolicLink) {
  for (const Variant& v : kVariants) {
    SCOPED_TRACE(v.label);
    Sandbox box;
    const std::string exe = sample_sfx(box, v.mode);
    fs::create_directories(box.path("elsewhere"));
    fs::create_directories(box.path("out"));
    // Link targets are relative to the folder that holds the link, so "../elsewhere" from out
    // means the sandbox's own elsewhere.
    fs::create_directory_symlink("../elsewhere", box.path("out/DOC"));
    // The target does not exist, so a plain open for writing would follow the link and create
    // R.TXT in elsewhere.
    fs::create_symlink("../elsewhere/R.TXT", box.path("out/README.TXT"));
    // With -y no question can stop the run first, so it is the link check alone that keeps the
    // files from being written.
    const RunResult r = run_sfx(box, exe, {"-y"}, "out");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("Symbolic link in path DOC\\GUIDE.MD"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(box.path("elsewhere")));
    // A refused member does not end the run: this file has no link in its path and is still
    // extracted.
    EXPECT_TRUE(box.exists("out/EMPTY.DAT"));
  }
}

}  // namespace
}  // namespace ekv::e2e
