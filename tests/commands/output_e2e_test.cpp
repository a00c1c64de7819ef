// The decisions about output files end to end: existing files and the
// switches that settle them, queries answered from a pipe and a terminal,
// new names, unique names, directories, and names that must not lead
// outside the base directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format/header.h"
#include "tests/commands/packed_member.h"
#include "tests/support/e2e_harness.h"
#include "tests/support/expected_text.h"

namespace ekv::extract_test {
namespace {

namespace fs = std::filesystem;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::Sandbox;
using test::ArchiveBuilder;

// The text printed before the first member's line; ExistingFiles puts it in front of each expected
// line to compare the whole output.
const std::string& kHead = test::kProcessingHead;

// Sets only the name; the rest keeps the MemberSpec defaults, among them the date that the
// expected questions show as 05-06-07 08:09:10.
MemberSpec named(const std::string& name) {
  MemberSpec m;
  m.name = name;
  return m;
}

Bytes one_member(const std::string& name, const std::string& data) {
  ArchiveBuilder b;
  b.archive().member(packed_member(named(name), bytes_of(data), 1)).end_marker();
  return b.bytes();
}

// Sets a file's date: 2005-06-07 08:09:10 UTC plus `offset` seconds.
void set_date(const Sandbox& box, const std::string& name, int offset) {
  using namespace std::chrono;
  const sys_seconds when{seconds{1118131750 + offset}};
  // The file clock may count from another epoch than the system clock, so the time has to be
  // converted. An offset of -3600 gives a disk file of 07:09:10, one hour older than the member.
  fs::last_write_time(box.path(name), fs::file_time_type::clock::from_sys(when));
}

// Leaves the terminal option alone, so the text reaches the program through a pipe.
RunOptions answers(const std::string& text) {
  RunOptions o;
  o.stdin_text = text;
  return o;
}

struct Existing {
  const char* what;
  std::vector<std::string> switches;
  int disk_age;          // disk file date minus the member's, in seconds
  const char* answers;   // typed answers
  const char* line;      // the member's line after the head
  // Whether A.TXT itself gets the member's data. It is false as well when the member is extracted
  // under another name, as with -jo.
  bool overwritten;
  int status;
};

// The sizes in the questions are those of "new" (3) and "old!" (4). An older disk file merely
// "exists"; one of equal date "is same or newer". Declining both the overwrite and the new name
// counts 2 errors, while -jyn leaves out the second question and counts 1. For -u the disk file is
// set back 2 seconds, one step of a DOS file time, to make the member just newer.
const Existing kExisting[] = {
    {"asks and Yes overwrites", {}, -3600, "y\n",
     "EKV          3 05-06-07 08:09:10, DISK          4 05-06-07 07:09:10\n"
     "A.TXT         exists, Overwrite? Extracting A.TXT          OK        \n    1 file(s)\n",
     true, 0},
    {"same date asks with same or newer", {}, 0, "n\nn\n",
     "EKV          3 05-06-07 08:09:10, DISK          4 05-06-07 08:09:10\n"
     "A.TXT         is same or newer, Overwrite? OK to extract to a new filename? Skipped A.TXT\n"
     "    0 file(s)\n\nFound     2 error(s)!\n",
     false, 1},
    {"-y overwrites without asking", {"-y"}, 0, "",
     "Extracting A.TXT          OK        \n    1 file(s)\n", true, 0},
    {"-jyo overwrites without asking", {"-jyo"}, 0, "",
     "Extracting A.TXT          OK        \n    1 file(s)\n", true, 0},
    {"-n skips", {"-n"}, -3600, "", "A.TXT         exists, Skipped A.TXT\n    0 file(s)\n\nFound     1 error(s)!\n",
     false, 1},
    {"-u skips a file of the same date", {"-u", "-y"}, 0, "",
     "A.TXT         is same or newer, Skipped A.TXT\n    0 file(s)\n\nFound     1 error(s)!\n", false, 1},
    {"-u takes a strictly newer member", {"-u", "-y"}, -2, "",
     "Extracting A.TXT          OK        \n    1 file(s)\n", true, 0},
    {"-c turns off the date test of -u", {"-u", "-c", "-y"}, 3600, "",
     "Extracting A.TXT          OK        \n    1 file(s)\n", true, 0},
    {"-jo picks a unique name", {"-jo"}, 0, "",
     "Extracting A.TXT         to A.000          OK        \n    1 file(s)\n", false, 0},
    {"declined, then a new name", {}, 0, "n\ny\nNEW.TXT\n",
     "EKV          3 05-06-07 08:09:10, DISK          4 05-06-07 08:09:10\n"
     "A.TXT         is same or newer, Overwrite? OK to extract to a new filename? "
     "Enter new filename (C/R skips): Extracting A.TXT         to NEW.TXT        OK        \n"
     "    1 file(s)\n",
     false, 0},
    {"declined, empty new name skips", {}, 0, "n\ny\n\n",
     "EKV          3 05-06-07 08:09:10, DISK          4 05-06-07 08:09:10\n"
     "A.TXT         is same or newer, Overwrite? OK to extract to a new filename? "
     "Enter new filename (C/R skips): Skipped A.TXT\n    0 file(s)\n\nFound     2 error(s)!\n",
     false, 1},
    {"declined with -jyn skips", {"-jyn"}, 0, "n\n",
     "EKV          3 05-06-07 08:09:10, DISK          4 05-06-07 08:09:10\n"
     "A.TXT         is same or newer, Overwrite? Skipped A.TXT\n    0 file(s)\n\nFound     1 error(s)!\n",
     false, 1},
    {"Quit ends the run with 1", {}, 0, "q\n",
     "EKV          3 05-06-07 08:09:10, DISK          4 05-06-07 08:09:10\n"
     "A.TXT         is same or newer, Overwrite? ",
     false, 1},
};

TEST(Output, ExistingFiles) {
  for (const Existing& c : kExisting) {
    SCOPED_TRACE(c.what);
    // A fresh sandbox for each row, since files such as A.000 or NEW.TXT left by one row would
    // change the names and questions of the next.
    Sandbox box;
    box.write("TEST.EKV", one_member("A.TXT", "new"));
    box.write("A.TXT", "old!");
    // Must come after the write, which sets the file's date to the present.
    set_date(box, "A.TXT", c.disk_age);
    std::vector<std::string> args = {"e", "test"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    RunResult r = box.run(args, answers(c.answers));
    EXPECT_EQ(r.status, c.status);
    // The whole output is compared, so a question too many or too few fails the row even when the
    // files come out right.
    EXPECT_EQ(r.out, std::string(kHead) + c.line);
    EXPECT_EQ(box.read("A.TXT"), c.overwritten ? "new" : "old!");
  }
}

TEST(Output, AlwaysAnswerCoversLaterQuestions) {
  Sandbox box;
  ArchiveBuilder b;
  b.archive()
      .member(packed_member(named("A.TXT"), bytes_of("1"), 1))
      .member(packed_member(named("B.TXT"), bytes_of("2"), 1))
      .end_marker();
  box.write("TEST.EKV", b.bytes());
  box.write("A.TXT", "x");
  box.write("B.TXT", "x");
  // One answer serves two questions. The second is still printed, with YES filled in by the
  // program.
  RunResult r = box.run({"e", "test"}, answers("a\n"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("B.TXT         is same or newer, Overwrite? YES\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("B.TXT"), "2");
}

TEST(Output, SkipGlobalAndCommandAnswers) {
  ArchiveBuilder b;
  b.archive()
      .member(packed_member(named("A.TXT"), bytes_of("1"), 1))
      .member(packed_member(named("B.TXT"), bytes_of("2"), 1))
      .end_marker();
  {
    // Skip answers No now and for every later overwrite question.
    Sandbox box;
    box.write("TEST.EKV", b.bytes());
    box.write("A.TXT", "x");
    box.write("B.TXT", "x");
    // The s declines A.TXT and settles the overwrite question for B.TXT. Each n then answers the
    // new filename question, which s does not cover: one for A.TXT, one for B.TXT.
    RunResult r = box.run({"e", "test"}, answers("s\nn\nn\n"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("B.TXT         is same or newer, Overwrite? NO\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(box.read("B.TXT"), "x");
  }
  {
    // Command runs a line and asks again; Global answers Yes and sets -y.
    Sandbox box;
    box.write("TEST.EKV", b.bytes());
    box.write("A.TXT", "x");
    box.write("B.TXT", "x");
    // Read in turn: c chooses Command, the next line is the command to run, and g answers the
    // question when it is asked again.
    RunResult r = box.run({"e", "test"}, answers("c\necho ran > cmd.out\ng\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    // The command's output is redirected to a file, so nothing stands between the COMMAND prompt
    // and the repeated question.
    EXPECT_NE(r.out.find("Overwrite? COMMAND> Overwrite? Extracting A.TXT"), std::string::npos)
        << r.out;
    EXPECT_EQ(box.read("cmd.out"), "ran\n");
    // Unlike Always, which prints the later question with its answer, Global suppresses it
    // altogether.
    EXPECT_EQ(r.out.find("B.TXT         is same"), std::string::npos) << r.out;
    EXPECT_EQ(box.read("B.TXT"), "2");
  }
}

TEST(Output, QueryOnATerminal) {
  if (!e2e::terminal_available()) GTEST_SKIP() << "script(1) is not installed";
  Sandbox box;
  box.write("TEST.EKV", one_member("A.TXT", "new"));
  box.write("A.TXT", "old!");
  RunOptions o;
  o.terminal = true;
  o.stdin_text = "y\n";
  RunResult r = box.run({"e", "test"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Overwrite? "), std::string::npos) << r.out;
  EXPECT_EQ(box.read("A.TXT"), "new");

  // -jyy: one key, no Enter.
  box.write("A.TXT", "old!");
  // Without a newline the run can only go on if the single key is taken at once.
  o.stdin_text = "y";
  r = box.run({"e", "test", "-jyy"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("A.TXT"), "new");

  // The progress indicator draws on a terminal, and not with -i.
  o.stdin_text.reset();
  r = box.run({"t", "test"}, o);
  EXPECT_NE(r.out.find("   0%"), std::string::npos) << r.out;
  r = box.run({"t", "test", "-i"}, o);
  // The pattern is shorter than the one above on purpose: it would also find 10% or 100%, not just
  // the first figure.
  EXPECT_EQ(r.out.find("0%"), std::string::npos) << r.out;

  // Sample asks after the text whether that was enough.
  o.stdin_text = "y\n";
  r = box.run({"s", "test"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  // The member's own text, which Sample prints before it asks.
  EXPECT_NE(r.out.find("new"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Scanned enough text (yes)? "), std::string::npos) << r.out;
}

TEST(Output, MissingFileWithFreshenAndDirectoryQuestion) {
  Sandbox box;
  box.write("TEST.EKV", one_member("SUB\\DEEP\\A.TXT", "a"));
  // Freshen takes only members whose file is already on disk, so this one is skipped and no
  // directory question comes up.
  RunResult r = box.run({"x", "test", "-f"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("SUB\\DEEP\\A.TXT             does not exist, Skipped SUB\\DEEP\\A.TXT\n"),
            std::string::npos)
      << r.out;

  // One Yes makes every level of the name.
  r = box.run({"x", "test"}, answers("y\n"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("SUB\\DEEP\\A.TXT, Create this directory? "), std::string::npos) << r.out;
  // The backslashes of the stored name have become host directories, hence the forward slashes
  // here.
  EXPECT_EQ(box.read("SUB/DEEP/A.TXT"), "a");

  // Declined: the open fails, and -y there skips it.
  Sandbox other;
  other.write("TEST.EKV", one_member("NEW\\A.TXT", "a"));
  // The one typed answer declines the directory. With -jyn no new filename is asked for after the
  // failed open, so no second answer is needed.
  r = other.run({"x", "test", "-jyn"}, answers("n\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Can't open NEW\\A.TXT\nSkipped NEW\\A.TXT\n"), std::string::npos) << r.out;
}

TEST(Output, UniqueNamesKeepDirectoryDots) {
  Sandbox box;
  // The only dot is in the directory. Searching the whole path for an extension would find that
  // one; the number must be added to README, giving README.000.
  box.write("TEST.EKV", one_member("V1.0\\README", "r"));
  box.write("V1.0/README", "old");
  RunResult r = box.run({"x", "test", "-jo"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("V1.0/README.000"), "r");
}

TEST(Output, DeviceNameIsRefusedUnlessNamedByJw) {
  Sandbox box;
  box.write("TEST.EKV", one_member("NUL", "data"));
  // Even -y does not make a stored device name acceptable.
  RunResult r = box.run({"e", "test", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Can't open NUL, Skipped NUL\n"), std::string::npos) << r.out;

  box.write("TEST.EKV", one_member("A.TXT", "data"));
  // Here the device is named on the command line and not by the archive, so it is accepted as the
  // output.
  r = box.run({"e", "test", "-jwNUL"});
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Output, TheArchiveBeingReadIsNeverOverwritten) {
  Sandbox box;
  ArchiveBuilder b;
  // The first member bears the name of the archive itself. With -y it would replace the file while
  // B.TXT is still to be read from it; that B.TXT is extracted shows the run goes on after the
  // refusal.
  b.archive()
      .member(packed_member(named("TEST.EKV"), bytes_of("not an archive"), 0))
      .member(packed_member(named("B.TXT"), bytes_of("b"), 0))
      .end_marker();
  box.write("TEST.EKV", b.bytes());
  RunResult r = box.run({"e", "test", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Can't open TEST.EKV\nSkipped TEST.EKV\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("B.TXT"), "b");
  EXPECT_EQ(box.read("TEST.EKV"), std::string(b.bytes().begin(), b.bytes().end()));
}

TEST(Output, JwSendsEveryMemberToOneFile) {
  Sandbox box;
  ArchiveBuilder b;
  b.archive()
      .member(packed_member(named("A.TXT"), bytes_of("first"), 1))
      .member(packed_member(named("B.TXT"), bytes_of("second"), 1))
      .end_marker();
  box.write("TEST.EKV", b.bytes());
  // The first member creates ONE.OUT; the second then finds it there and -n skips it. The message
  // names the output file first and the skipped member after it.
  RunResult r = box.run({"e", "test", "-jwONE.OUT", "-n"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.read("ONE.OUT"), "first");
  EXPECT_NE(r.out.find("ONE.OUT       exists, Skipped B.TXT\n"), std::string::npos) << r.out;
}

TEST(Output, UnsafeStoredPathsAreRefused) {
  // The second name goes down one level and up two, so it ends above the start although it does
  // not begin with dots. The last two end in a directory reference and name no file.
  const char* const refused[] = {"..\\EVIL.TXT", "A\\..\\..\\EVIL.TXT", "..", "SUB\\.."};
  for (const char* stored : refused) {
    SCOPED_TRACE(stored);
    Sandbox box;
    MemberSpec m = packed_member(named(stored), bytes_of("evil"), 0);
    ArchiveBuilder b;
    b.archive().member(m).end_marker();
    // The archive lies one level down and the run starts there, so a name that climbs out by one
    // level would land in the sandbox root, where the check for EVIL.TXT can see it.
    box.write("IN/TEST.EKV", b.bytes());
    RunOptions o;
    o.cwd = "IN";
    RunResult r = box.run({"x", "test", "-y"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(std::string("Unsafe path ") + stored + ", Skipped " + stored + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(box.exists("EVIL.TXT"));
  }
}

TEST(Output, RootsAndDrivesStayInsideTheBaseDirectory) {
  Sandbox box;
  ArchiveBuilder b;
  // The leading backslash, the drive and the doubled backslash after it are dropped, and the rest
  // is placed below OUT: \ETC\X.TXT becomes OUT/ETC/X.TXT and C:\\Y.TXT becomes OUT/Y.TXT.
  b.archive()
      .member(packed_member(named("\\ETC\\X.TXT"), bytes_of("1"), 0))
      .member(packed_member(named("C:\\\\Y.TXT"), bytes_of("2"), 0))
      .end_marker();
  box.write("TEST.EKV", b.bytes());
  RunResult r = box.run({"x", "test", "OUT\\", "-y"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(box.read("OUT/ETC/X.TXT"), "1");
  EXPECT_EQ(box.read("OUT/Y.TXT"), "2");
}

TEST(Output, SymbolicLinksAreNotFollowed) {
  Sandbox box;
  fs::create_directories(box.path("OUTSIDE"));
  fs::create_directories(box.path("IN"));
  // A relative link target is resolved from the directory holding the link, so this leads from IN
  // to the OUTSIDE folder beside it.
  fs::create_directory_symlink("../OUTSIDE", box.path("IN/LINK"));
  box.write("IN/TEST.EKV", one_member("LINK\\X.TXT", "x"));
  RunOptions o;
  o.cwd = "IN";
  RunResult r = box.run({"x", "test", "-y"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Symbolic link in path LINK\\X.TXT, Skipped LINK\\X.TXT\n"),
            std::string::npos)
      << r.out;
  // The message alone would not prove it: the file must not have arrived behind the link either.
  EXPECT_FALSE(box.exists("OUTSIDE/X.TXT"));

  // A link at the output name is replaced, never written through.
  box.write("OUTSIDE/T.TXT", "target");
  fs::create_symlink("../OUTSIDE/T.TXT", box.path("IN/T.TXT"));
  box.write("IN/TEST.EKV", one_member("T.TXT", "new"));
  r = box.run({"e", "test", "-y"}, o);
  EXPECT_EQ(r.status, 0) << r.out;
  // Three checks belong together: the old target keeps its text, the name is no longer a link, and
  // the new data is in a file of its own.
  EXPECT_EQ(box.read("OUTSIDE/T.TXT"), "target");
  EXPECT_FALSE(fs::is_symlink(box.path("IN/T.TXT")));
  EXPECT_EQ(box.read("IN/T.TXT"), "new");
}

// A member name with control characters would become a host name that no
// search shows and that a terminal listing the folder may act on: refused
// as unsafe (an error), unless -jf trusts the stored path; shown with '?'.
TEST(Output, ControlCharactersInNamesAreRefusedUnlessTrusted) {
  struct Case {
    const char* stored;
    const char* shown;
    bool in_bare_name;  // also refused by E, which takes the bare name only
  };
  // Each control character turns into one question mark and the printable rest stays, so ESC[2J is
  // shown as ?[2J. In the third name the backspace is in the directory part only, which E drops,
  // so E has nothing to refuse there.
  const Case cases[] = {
      {"A\x1b[2J.TXT", "A?[2J.TXT", true},
      {"BELL\a.TXT", "BELL?.TXT", true},
      {"D\bIR\\B.TXT", "D?IR\\B.TXT", false},
      {"CR.TXT\r", "CR.TXT?", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    for (const char* command : {"e", "x"}) {
      if (!c.in_bare_name && command[0] == 'e') continue;
      Sandbox box;
      box.write("TEST.EKV", one_member(c.stored, "a"));
      RunResult r = box.run({command, "test", "-y"});
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(std::string("Unsafe path ") + c.shown + ", Skipped " + c.shown + "\n"),
                std::string::npos)
          << r.out;
      // Looks through the whole output, not just the message, for a raw control character.
      EXPECT_EQ(r.out.find_first_of("\x1b\a\b\r"), std::string::npos);
      // Nothing but the archive may remain: no file and, for the name with a directory, no folder
      // either.
      EXPECT_EQ(box.list(), std::vector<std::string>{"TEST.EKV"});
    }
  }
  Sandbox box;
  box.write("TEST.EKV", one_member("A\x1b[2J.TXT", "a"));
  RunResult r = box.run({"x", "-jf", "test", "-y"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Extracting A?[2J.TXT      OK"), std::string::npos) << r.out;
  // With -jf the file on disk has the stored name, ESC included; the question mark is used for
  // display only.
  EXPECT_EQ(box.read("A\x1b[2J.TXT"), "a");
}

}  // namespace
}  // namespace ekv::extract_test
