// Pre-scan, classification of the words and the default archive extension.
#include <gtest/gtest.h>

#include "cmdline/options.h"
#include "cmdline_test_support.h"

namespace ekv::cmdline {
namespace {

using testing::FakeDisk;
using testing::fatal_of;
using testing::run_front_end;
using testing::words;

TEST(Prescan, FindsCommandAndEarlySwitches) {
  // The first word that is not a switch becomes the command, folded to upper case, even with -r in
  // front of it. A bare -+ turns the environment switches off.
  Prescan a = prescan_arguments(words("-r a -+ arc"));
  EXPECT_EQ(a.command, 'A');
  EXPECT_TRUE(a.no_env_switches);
  EXPECT_FALSE(a.messages_to_stderr);

  // With text after it, -+ names another variable, folded to upper case, and leaves the
  // environment step on. -*1 stores 1 + 1 = 2, where a plain -* stores 1.
  Prescan p = prescan_arguments(words("-+myvar p arc -& -*1"));
  EXPECT_EQ(p.command, 'P');
  EXPECT_EQ(p.env_var_name, "MYVAR");
  EXPECT_FALSE(p.no_env_switches);
  EXPECT_TRUE(p.messages_to_stderr);
  EXPECT_TRUE(p.batch_crit_errors);
  EXPECT_EQ(p.quiet_output, 2);

  EXPECT_TRUE(prescan_arguments(words("s arc")).messages_to_stderr);
  EXPECT_EQ(prescan_arguments(words("-* e")).quiet_output, 1);
  // With no command word the result is 0, not a letter, so callers can tell that none was given.
  EXPECT_EQ(prescan_arguments(words("-r")).command, 0);
  EXPECT_EQ(prescan_arguments({}).env_var_name, "EKV_SW");
  // After "--" a word like "-p" is the command word.
  EXPECT_EQ(prescan_arguments(words("-- -p arc")).command, '-');
  // '/' fixed as switch character: "-x" is a word.
  EXPECT_EQ(prescan_arguments(words("/r -x")).command, '-');
}

TEST(Classify, SwitchesAnywhereAndTheWordsInOrder) {
  // Once the switches are taken out, the words left are e, arc, a.c and b.c: command, archive
  // name, then file arguments. The archive name is folded to upper case, while the file arguments
  // keep theirs.
  auto p = run_front_end("-r e -y arc -jv a.c b.c -k");
  ASSERT_EQ(p.classified, Classified::ok);
  EXPECT_EQ(p.cl.given_command, 'E');
  EXPECT_EQ(p.cl.archive_name, "ARC.EKV");
  EXPECT_EQ(p.cl.file_args, (std::vector<std::string>{"a.c", "b.c"}));
  EXPECT_EQ(p.options.recurse, 1);
  EXPECT_EQ(p.options.assume_yes, 1);
  EXPECT_EQ(p.options.verbose, 1);
  EXPECT_EQ(p.options.keep_bak, 1);
}

TEST(Classify, SlashFixesTheSwitchCharacter) {
  // The switch /r comes first and settles the character, so -x falls through as the second word
  // and is taken for the archive name. No exclusion may be recorded for it.
  auto p = run_front_end("a /r -x *.*");
  EXPECT_EQ(p.options.recurse, 1);
  EXPECT_EQ(p.cl.archive_name, "-X.EKV");
  EXPECT_EQ(p.cl.file_args, (std::vector<std::string>{"*.*"}));
  EXPECT_EQ(p.options.exclusions_given, 0);
}

TEST(Classify, DoubledSwitchCharacterMakesNames) {
  auto p = run_front_end("e x -- -y");
  EXPECT_EQ(p.options.assume_yes, 0);
  EXPECT_EQ(p.cl.file_args, (std::vector<std::string>{"-y"}));
}

TEST(Classify, InvalidCommandWords) {
  // A command is exactly one letter, so "ab" fails although a and b are both commands. Of the
  // letters, h and q are the two that are not commands.
  for (const char* word : {"q", "h", "ab", "1", "?"}) {
    SCOPED_TRACE(word);
    CommandLine cl;
    Options o;
    SwitchState state;
    EXPECT_EQ(classify_arguments(state, o, {word, "arc"}, cl, FakeDisk{}.probe()),
              Classified::invalid_command);
    EXPECT_EQ(cl.invalid_word, word);
  }
  CommandLine cl;
  Options o;
  SwitchState state;
  // An empty word has no first letter to test and must be refused in the same way.
  EXPECT_EQ(classify_arguments(state, o, {"", "arc"}, cl, FakeDisk{}.probe()),
            Classified::invalid_command);
  // A lone command letter classifies as ok even without an archive name; the complaint about the
  // missing name belongs to the later command checks. Each letter gets a fresh state so that
  // nothing carries over.
  for (char c : std::string("ABCDEFGIJKLMNOPRSTUVWXYZabcz")) {
    CommandLine ok;
    Options opts;
    SwitchState st;
    EXPECT_EQ(classify_arguments(st, opts, {std::string(1, c)}, ok, FakeDisk{}.probe()),
              Classified::ok)
        << c;
  }
}

TEST(Classify, BaseDirectory) {
  FakeDisk disk;
  // The name with the wildcard exists here as a directory on purpose: its case below shows that
  // wildcards are not looked up, even when the lookup would succeed.
  disk.directories = {"sub", "wild*"};
  struct Case {
    const char* line;
    const char* base_dir;
    std::vector<std::string> file_args;
  };
  // A first file argument that ends in a backslash or colon becomes the base directory without
  // asking the disk, as DIR is not on it. A plain name must be a directory there and gains a
  // backslash. If that uses up the last file argument, "*.*" takes its place.
  const Case cases[] = {
      {"e arc dir\\ f", "DIR\\", {"f"}},
      {"l arc c: f", "C:", {"f"}},
      {"a arc sub x", "SUB\\", {"x"}},
      {"x arc sub", "SUB\\", {"*.*"}},
      {"l arc sub x", "", {"sub", "x"}},     // only the adding and extracting commands look
      {"a arc x sub", "", {"x", "sub"}},     // only before the first file argument
      {"a arc x dir\\", "", {"x", "dir\\"}},
      {"a arc ... sub", "", {"...", "sub"}},
      {"a arc wild* sub", "", {"wild*", "sub"}},
      {"a arc d1\\ d2\\", "D1\\", {"d2\\"}},
      {"-ju a arc sub/", "SUB\\", {"*.*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto p = run_front_end(c.line, disk);
    EXPECT_EQ(p.cl.base_dir, c.base_dir);
    EXPECT_EQ(p.cl.file_args, c.file_args);
  }
}

TEST(Classify, UnixPathsTurnSlashesInNames) {
  // Slashes turn in both kinds of names, but only the archive name is folded to upper case.
  auto p = run_front_end("-ju e d/arc a/b.c");
  EXPECT_EQ(p.cl.archive_name, "D\\ARC.EKV");
  EXPECT_EQ(p.cl.file_args, (std::vector<std::string>{"a\\b.c"}));
  // -ju acts from where it stands.
  auto late = run_front_end("e d/arc -ju");
  EXPECT_EQ(late.cl.archive_name, "D/ARC.EKV");
}

TEST(Classify, SixtyFourFileArguments) {
  std::string line = "e arc";
  // The names f0 to f63 fill the table exactly, so one more word, f64, is the first that must
  // fail.
  for (int i = 0; i < 64; ++i) line += " f" + std::to_string(i);
  auto p = run_front_end(line);
  EXPECT_EQ(p.cl.file_args.size(), 64u);
  EXPECT_EQ(p.cl.file_args.back(), "f63");

  auto fatal = fatal_of([&] { run_front_end(line + " f64"); });
  EXPECT_EQ(fatal.message, "Arg table overflow");
  EXPECT_EQ(fatal.exit_code, 7);
}

TEST(Classify, ArchiveNameKeepsAtMost511Characters) {
  std::string name(600, 'n');
  CommandLine cl;
  Options o;
  SwitchState state;
  // Classification alone neither folds the name nor adds an extension, so the result is 511 plain
  // letters n.
  classify_arguments(state, o, {"l", name}, cl, FakeDisk{}.probe());
  EXPECT_EQ(cl.archive_name, std::string(511, 'n'));
}

TEST(DefaultExtension, Table) {
  FakeDisk disk;
  disk.files = {"ARC.LZH", "OLD.ZIP"};
  struct Case {
    const char* line;
    const char* archive_name;
  };
  // Only a dot after the last path separator counts as an extension, so DIR.X\ARC still gets one.
  // A trailing dot means no extension and is dropped. With an -hx list, an extension whose file
  // exists is chosen, as in ARC.LZH; if none exists the first one is used, as in NEW.ZIP.
  // Extensions from the list are cut to five letters.
  const Case cases[] = {
      {"l backup", "BACKUP.EKV"},
      {"l backup.", "BACKUP"},
      {"l arc.zip", "ARC.ZIP"},
      {"l dir.x\\arc", "DIR.X\\ARC.EKV"},
      {"l c:arc", "C:ARC.EKV"},
      {"l -hx.zip.lzh arc", "ARC.LZH"},
      {"l -hx.zip.lzh new", "NEW.ZIP"},
      {"l -hx.zip.lzh old", "OLD.ZIP"},
      {"l -hx.zip.lzh arc.", "ARC"},
      {"l -hx.abcdefg.zip arc", "ARC.ABCDE"},
      {"l -hx.lzh arc.ekv", "ARC.EKV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(run_front_end(c.line, disk).cl.archive_name, c.archive_name);
  }
}

}  // namespace
}  // namespace ekv::cmdline
