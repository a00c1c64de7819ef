// Command remapping, the checks of switch combinations, the names switches
// carry and the exclusion list.
#include <gtest/gtest.h>

#include "cmdline/options.h"
#include "cmdline_test_support.h"

namespace ekv::cmdline {
namespace {

using testing::FakeDisk;
using testing::fatal_of;
using testing::run_front_end;

TEST(CheckCommandSwitches, Remapping) {
  struct Case {
    const char* line;
    char command;
    bool adds;
    Flag delete_files;
    Flag select_backups;
  };
  // Only a and m follow -f and -u, and -u wins when both are given; f -u stays F. Moving is adding
  // with delete_files 2. For e and x, -d turns the command into D with the special value 10, while
  // b and t keep the plain 1 that -d stores. The k line needs its file argument because k ends up
  // as a delete command.
  const Case cases[] = {
      {"a arc", 'A', true, 0, 0},
      {"a -f arc", 'F', true, 0, 0},
      {"a -u arc", 'U', true, 0, 0},
      {"a -f -u arc", 'U', true, 0, 0},
      {"m arc", 'A', true, 2, 0},
      {"m -f arc", 'F', true, 2, 0},
      {"m -u arc", 'U', true, 2, 0},
      {"f -u arc", 'F', true, 0, 0},
      {"j arc", 'J', true, 0, 0},
      {"k arc x", 'D', false, 0, 2},
      {"y arc", 'Y', false, 0, 1},
      {"e arc", 'E', false, 0, 0},
      {"e -d arc", 'D', false, 10, 0},
      {"x -d arc", 'D', false, 10, 0},
      {"b -d arc", 'E', false, 1, 0},  // batch command mode keeps E
      {"v arc", 'L', false, 0, 0},
      {"s arc", 'P', false, 0, 0},
      {"d arc x", 'D', false, 0, 0},
      {"t -d arc", 'T', false, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto p = run_front_end(c.line);
    EXPECT_EQ(p.cl.command, c.command);
    EXPECT_EQ(p.cl.adds_to_archive, c.adds);
    EXPECT_EQ(p.options.delete_files, c.delete_files);
    EXPECT_EQ(p.options.select_backups, c.select_backups);
  }
}

TEST(CheckCommandSwitches, ModesOfTheRemappedCommands) {
  // The typed letter survives in given_command although b itself is run as E. The temporary output
  // name is only a default, so a name given with -jw must not be overwritten by it.
  auto b = run_front_end("b arc");
  EXPECT_EQ(b.cl.given_command, 'B');
  EXPECT_TRUE(b.cl.batch_command_mode);
  EXPECT_EQ(b.options.output_name_on, 1);
  EXPECT_EQ(b.options.output_name, "EKVTEMP.$$$");
  EXPECT_EQ(run_front_end("b -jwout arc").options.output_name, "OUT");

  // Since s is remapped to P, print_paged is what still separates it from p; p with -jp ends up
  // the same way. In the same manner verbose_list separates v from l.
  EXPECT_TRUE(run_front_end("s arc").cl.print_paged);
  EXPECT_FALSE(run_front_end("p arc").cl.print_paged);
  EXPECT_TRUE(run_front_end("p -jp arc").cl.print_paged);
  EXPECT_TRUE(run_front_end("v arc").cl.verbose_list);
  EXPECT_FALSE(run_front_end("l arc").cl.verbose_list);
  // The command here has become D, so full_path_extract is the remaining sign in these results
  // that x was typed and not e.
  auto x = run_front_end("x -d arc");
  EXPECT_TRUE(x.cl.full_path_extract);
  EXPECT_FALSE(run_front_end("e arc").cl.full_path_extract);
}

TEST(CheckCommandSwitches, DefaultsThatDependOnTheRest) {
  auto none = run_front_end("l arc");
  EXPECT_EQ(none.cl.file_args, (std::vector<std::string>{"*.*"}));

  // A bare -jc takes its limit from the number of file arguments, here 3. The default "*.*" has to
  // be in place before the count, or the next line would give 0 instead of 1. An explicit number
  // is left alone.
  EXPECT_EQ(run_front_end("e -jc arc a b c").options.count_limit, 3);
  EXPECT_EQ(run_front_end("e -jc arc").options.count_limit, 1);  // the "*.*"
  EXPECT_EQ(run_front_end("e -jc5 arc a b").options.count_limit, 5);

  // A later bare -m brings the method back to 1, whatever digit came before it.
  EXPECT_EQ(run_front_end("a -m3 -m arc").options.pack_method, 1);
  EXPECT_EQ(run_front_end("a -m3 arc").options.pack_method, 3);

  // Debug letters are case-sensitive, so they must not be folded along with the names.
  EXPECT_TRUE(run_front_end("a -hdn arc").options.debug_no_output);
  EXPECT_FALSE(run_front_end("a -hdN arc").options.debug_no_output);
  EXPECT_TRUE(run_front_end("e -jr arc").cl.keep_unfinished_output);

  // Without its own letter, -$ takes the drive from the base directory, whether "b:" or "b:dir\".
  // A letter in the switch wins, and a base directory without a drive leaves 0.
  EXPECT_EQ(run_front_end("e -$ arc b:").options.label_drive, 'B');
  EXPECT_EQ(run_front_end("e -$ arc b:dir\\").options.label_drive, 'B');
  EXPECT_EQ(run_front_end("e -$c arc b:").options.label_drive, 'C');
  EXPECT_EQ(run_front_end("e -$ arc dir\\").options.label_drive, 0);
}

TEST(CheckCommandSwitches, Refusals) {
  struct Case {
    const char* line;
    const char* message;
    int exit_code;
  };
  // Exit code 2 goes with the self-extraction refusals, 6 with names that can't be opened and 7
  // with the other argument errors. The wildcard messages show the archive name after folding and
  // after the default extension, so this check must run on the finished name. -v9999 is just below
  // the smallest size, and a bare -v, which leaves the size 0, is refused for adding.
  const Case cases[] = {
      {"l", "Archive name argument missing", 7},
      {"-y", "Archive name argument missing", 7},
      {"d arc", "Delete argument missing", 7},
      {"k arc", "Delete argument missing", 7},
      {"a -v arc", "Invalid volume size", 7},
      {"a -v9999 arc", "Invalid volume size", 7},
      {"u -vr5000 arc", "Invalid volume size", 7},
      {"a arc*", "Can't open ARC*.EKV", 6},
      {"m ar?.x", "Can't open AR?.X", 6},
      {"a -jt1 -e arc", "Can't use -jt1 or -jt2 with -e or -e1", 7},
      {"l -jt2 -e1 arc", "Can't use -jt1 or -jt2 with -e or -e1", 7},
      {"a -w arc", "Missing filename argument for -w", 7},
      {"e -jw arc", "Missing filename argument for -jw", 7},
      {"a -l arc", "Missing filename argument for -l", 7},
      {"a -ji arc", "Missing filename argument for -ji", 7},
      {"a -jn arc", "Missing filename argument for -jn", 7},
      {"e -z arc", "Missing filename argument for -z", 7},
      {"x -z arc", "Missing filename argument for -z", 7},
      {"a -je -m4 arc", "Not a valid method for SFX", 2},
      {"a -je1 -t1 arc", "Text mode (-t1) files are not allowed for LITEX", 2},
      {"a -je1 -t1.txt arc", "Text mode (-t1) files are not allowed for LITEX", 2},
      {"a -je1 -gpw arc", "Garbled files are not allowed for LITEX", 2},
      {"a -je -v20000 arc", "Can't use -v with self-extraction", 2},
      {"l -je arc", "Invalid use of self-extraction switch", 2},
      {"x -je arc", "Invalid use of self-extraction switch", 2},
  };
  // The raised flag is checked by itself, so a line that passes by mistake is reported as such and
  // not only as a wrong message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto fatal = fatal_of([&] { run_front_end(c.line); });
    EXPECT_TRUE(fatal.raised);
    EXPECT_EQ(fatal.message, c.message);
    EXPECT_EQ(fatal.exit_code, c.exit_code);
  }
  // And what passes the same checks.
  const char* accepted[] = {
      "e -d arc",        "l -v arc",        "a -v10000 arc",  "a -va arc",
      "l arc*",          "a -jt -e arc",    "a -jn -jiidx arc", "a -z arc",
      "a -je -t1 arc",   "a -je1 -t0 arc",  "a -je -gpw arc", "k -je arc x",
      "a -je -m3 -m arc",
  };
  // These lines sit next to the refused ones: 10000 is the smallest volume size, wildcards are
  // fine for l, a bare -jt goes with -e, and -jn may lack a name when -ji gives one. Text type and
  // garbling are refused with -je1 but accepted with -je.
  for (const char* line : accepted) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(fatal_of([&] { run_front_end(line); }).raised);
  }
}

TEST(ConvertSwitchNames, UppercaseAndUnixPaths) {
  // Without -ju the values are folded to upper case and nothing else, so their slashes stay.
  auto plain = run_front_end("a -wtmp/x -js.gz -t1.c.h -jzc/z arc");
  EXPECT_EQ(plain.options.work_dir, "TMP/X");
  EXPECT_EQ(plain.options.store_suffixes, ".GZ");
  EXPECT_EQ(plain.options.type_ext_list, ".C.H");
  EXPECT_EQ(plain.options.file_comment_file, "C/Z");

  // Each name that stands for a path must be turned as well as folded. A new switch that carries a
  // path needs the same treatment and a line here.
  auto unix_paths = run_front_end(
      "-ju a -wtmp/x -jwo/w -lli/st -jii/dx -jnre/st -zc/z -jzf/z -hzh/z -js.a/b arc base/");
  const Options& o = unix_paths.options;
  EXPECT_EQ(o.work_dir, "TMP\\X");
  EXPECT_EQ(o.output_name, "O\\W");
  EXPECT_EQ(o.list_file_name, "LI\\ST");
  EXPECT_EQ(o.index_file, "I\\DX");
  EXPECT_EQ(o.restart_name, "RE\\ST");
  EXPECT_EQ(o.archive_comment_file, "C\\Z");
  EXPECT_EQ(o.file_comment_file, "F\\Z");
  EXPECT_EQ(o.hz_text, "H\\Z");
  EXPECT_EQ(o.store_suffixes, ".A/B");  // a suffix list, not a path
  EXPECT_EQ(unix_paths.cl.base_dir, "BASE\\");
}

TEST(Exclusions, NamesListFilesAndTheTemporaryPattern) {
  FakeDisk disk;
  // Blanks and tabs around a name are trimmed, and lines with nothing else are skipped, so this
  // list yields two names.
  disk.texts["LIST"] = {"  a.c \t", "", "\t", "sub/b.h"};
  disk.texts["sub\\LIST"] = {"c.txt"};

  EXPECT_EQ(run_front_end("l arc").options.exclusion_names,
            (std::vector<std::string>{"EKVTEMP.$??"}));
  EXPECT_EQ(run_front_end("l -xfoo.* -x!LIST arc", disk).options.exclusion_names,
            (std::vector<std::string>{"FOO.*", "A.C", "SUB/B.H", "EKVTEMP.$??"}));
  // Names come out in the order of the switches, with the contents of a list file standing where
  // its switch stood. The list file's own name has its slash turned but keeps its case, which is
  // why the disk holds it as "sub\LIST".
  EXPECT_EQ(run_front_end("-ju l -x!sub/LIST -x!LIST -xd/e arc", disk).options.exclusion_names,
            (std::vector<std::string>{"C.TXT", "A.C", "SUB\\B.H", "D\\E", "EKVTEMP.$??"}));
  // A later bare -x switches them off again.
  EXPECT_EQ(run_front_end("l -xfoo -x arc").options.exclusion_names,
            (std::vector<std::string>{"EKVTEMP.$??"}));
  // With list files off the value is a name.
  EXPECT_EQ(run_front_end("l -! -x!foo arc").options.exclusion_names,
            (std::vector<std::string>{"!FOO", "EKVTEMP.$??"}));
  // -!# makes # the list character, so the value after -x is again read as a file and not as a
  // name.
  EXPECT_EQ(run_front_end("l -!# -x#LIST arc", disk).options.exclusion_names,
            (std::vector<std::string>{"A.C", "SUB/B.H", "EKVTEMP.$??"}));

  auto empty = fatal_of([&] { run_front_end("l -x! arc", disk); });
  EXPECT_EQ(empty.message, "Missing filename argument for -x");
  EXPECT_EQ(empty.exit_code, 7);
  // The message quotes the list file's name as typed, without folding.
  auto missing = fatal_of([&] { run_front_end("l -x!none arc", disk); });
  EXPECT_EQ(missing.message, "Can't open none");
  EXPECT_EQ(missing.exit_code, 6);
}

TEST(Exclusions, TheFirstExclusionOfTheRunRestartsTheList) {
  Options options;
  SwitchState state;
  FakeDisk disk;
  // Both switches go through one state and one set of options, so the second must add to the list
  // that the first began and not empty it.
  parse_switch(state, options, "-xenv", disk.probe());
  parse_switch(state, options, "-xcmd", disk.probe());
  // The temporary pattern is appended here, so this call has to follow the last -x for the pattern
  // to stay at the end.
  finish_exclusions(options);
  EXPECT_EQ(options.exclusion_names, (std::vector<std::string>{"ENV", "CMD", "EKVTEMP.$??"}));
}

}  // namespace
}  // namespace ekv::cmdline
