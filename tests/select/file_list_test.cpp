/*
 * Checks how command arguments, list files and exclusions become the names a command works on.
 * Each test makes real files in a temporary directory, runs the builders on one shared NameLists,
 * and compares the stored names, the hits per argument and the captured messages. Exclusions are
 * built before the file list, which is filtered by them, and the reports and the status array come
 * last because they read what the build left. Adding commands look names up on disk, while the
 * others keep the patterns as given.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "dos/dos_file.h"
#include "dos/dos_settings.h"
#include "select/file_list.h"
#include "tests/select/capture_stream.h"
#include "tests/select/temp_dir.h"

namespace ekv::select {
namespace {

using Names = std::vector<std::string>;

// Keeps the order of the store, so a comparison with the result checks order and duplicates as
// well as content.
Names names_of(const NameStore& store) {
  Names names;
  for (int i = 0; i < store.count(); ++i) names.push_back(store.full_name(i));
  return names;
}

FileListSettings adding() {
  FileListSettings s;
  s.command = 'A';
  s.adds_to_archive = true;
  return s;
}

FileListSettings extracting() {
  FileListSettings s;
  s.command = 'E';
  return s;
}

// The tests use relative names for files they make and files they search, so they depend on the
// temporary directory being the current one.
class FileList : public TempDirTest {
 protected:
  FileList() { settings_.message_stream = messages_.get(); }

  // Can be called again in the same test: each build replaces the names and hits of the one
  // before, so the results must be copied first if two builds are compared.
  void build(const Names& args, const FileListSettings& s, const Names& exclusions = {}) {
    build_exclusion_list(lists_, exclusions, messages_.get());
    build_file_list(settings_, lists_, args, s);
  }

  // The message of the fatal error that building the list ends with.
  std::string fatal_of(const Names& args, const FileListSettings& s) {
    try {
      build(args, s);
    } catch (const RunExit& e) {
      return e.message();
    }
    // Differs from every expected message, so a build that ends normally fails the comparison
    // instead of passing unnoticed.
    return "(no fatal error)";
  }

  CaptureStream messages_;
  dos::Settings settings_;
  NameLists lists_;
};

TEST_F(FileList, AddingExpandsOnDiskOtherCommandsKeepPatterns) {
  make_file("a.txt");
  make_file("b.txt");
  build({"*.txt"}, adding());
  EXPECT_EQ(names_of(lists_.file_list), (Names{"A.TXT", "B.TXT"}));
  // One count per argument: the single pattern found two files. A pattern that is kept unexpanded,
  // as below, counts as one hit.
  EXPECT_EQ(lists_.file_arg_hits, (std::vector<int>{2}));

  build({"*.txt"}, extracting());
  EXPECT_EQ(names_of(lists_.file_list), (Names{"*.TXT"}));
  EXPECT_EQ(lists_.file_arg_hits, (std::vector<int>{1}));
}

TEST_F(FileList, BaseDirPrefixesNamesOnlyForAddingCommands) {
  make_file("work/sub/a.txt");
  FileListSettings s = adding();
  s.base_dir = "WORK\\";
  s.recurse = true;
  build({"*.txt"}, s);
  EXPECT_EQ(names_of(lists_.file_list), (Names{"WORK\\SUB\\A.TXT"}));
  FileListSettings e = extracting();
  e.base_dir = "WORK\\";
  build({"*.txt"}, e);
  EXPECT_EQ(names_of(lists_.file_list), (Names{"*.TXT"}));
}

TEST_F(FileList, DuplicateCheckOnlyWithSeveralArgumentsOrAListFile) {
  make_file("a.c");
  make_file("names.lst", "a.c\r\na.*\r\n");
  build({"*.c", "a.*"}, adding());
  EXPECT_TRUE(lists_.file_list.dup_check());
  EXPECT_EQ(names_of(lists_.file_list), (Names{"A.C"}));
  // The second pattern finds A.C again. The duplicate is not stored, but it still counts as a hit,
  // so the argument is not reported as unmatched.
  EXPECT_EQ(lists_.file_arg_hits, (std::vector<int>{1, 1}));

  // A single argument, but its two lines can both find A.C, so a list file must turn the check on
  // by itself.
  build({"!names.lst"}, adding());
  EXPECT_TRUE(lists_.file_list.dup_check());
  EXPECT_EQ(names_of(lists_.file_list), (Names{"A.C"}));

  build({"a.*"}, adding());
  EXPECT_FALSE(lists_.file_list.dup_check());

  FileListSettings order;
  order.command = 'O';
  build({"A.C", "A.C"}, order);  // no duplicate test for command O
  EXPECT_EQ(names_of(lists_.file_list), (Names{"A.C", "A.C"}));
}

TEST_F(FileList, NameLimitStopsTheLoopWithTheFirstNames) {
  make_dir("many");
  // Makes 161 files, F00000 to F00160, one more than the limit. The zero padding makes byte order
  // equal to number order, so the name that no longer fits is known.
  for (int i = 0; i <= 160; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/f%05d", i);
    std::FILE* f = std::fopen(name, "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  make_file("later.txt");
  FileListSettings s = adding();
  s.name_limit = 160;
  build({"many\\*.*", "later.txt"}, s);
  EXPECT_EQ(lists_.file_list.count(), 160);
  EXPECT_EQ(lists_.file_list.full_name(159), "MANY\\F00159");
  EXPECT_EQ(messages_.text(), "Exceeded name limit of 160 at MANY\\F00160\n");
  // LATER.TXT exists, so its count of 0 can only mean that the second argument was not searched.
  EXPECT_EQ(lists_.file_arg_hits, (std::vector<int>{160, 0}));  // the loop stopped
}

TEST_F(FileList, ListFilesTrimTranslateAndKeepMissingLines) {
  make_file("a.txt");
  make_file("sub/y.txt");
  make_file("names.lst", "  a.txt\t\r\n\r\n   \r\nsub/y.txt\r\nnothing.*\r\n");
  FileListSettings s = adding();
  s.unix_paths = true;
  s.list_error = true;
  build({"!names.lst"}, s);
  EXPECT_EQ(names_of(lists_.file_list), (Names{"A.TXT", "SUB\\Y.TXT"}));
  // A line that found nothing is kept as written, in lower case, unlike the stored names.
  EXPECT_EQ(names_of(lists_.missing_list), (Names{"nothing.*"}));
  // The list file gave two names but counts as one hit: the count belongs to the argument, not to
  // its lines.
  EXPECT_EQ(lists_.file_arg_hits, (std::vector<int>{1}));

  // Without -ju the line keeps its '/'; the found file keeps its directory.
  // Without -hl nothing is kept.
  build({"!names.lst"}, adding());
  EXPECT_EQ(names_of(lists_.file_list), (Names{"A.TXT", "SUB/Y.TXT"}));
  EXPECT_TRUE(lists_.missing_list.empty());
}

TEST_F(FileList, WalksOfAListReadAheadGiveTheNamesOfOneThread) {
  // Walks over the same directories one after another, from a list file and
  // the command line, with the directories read ahead on four threads: each
  // walk sees its own readings only, and a limit that stops the list stops
  // it where one thread stops it.
  for (const char* f : {"a/x.c", "a/x.h", "a/sub/y.c", "a/sub/deep/z.h", "a/other/w.c",
                        "b/v.c", "b/sub/u.h"})
    make_file(f);
  make_file("names.lst", "a\\*.c\na\\*.h\nb\\*.*\na\\sub\\*.*\nnothing\\*.*\n");
  // The seven files made above all match, so the first limit lets the whole list through and 5
  // cuts it in the middle of the walks.
  for (const int limit : {file_list_limit, 5}) {
    FileListSettings s = adding();
    s.recurse = true;
    s.list_error = true;
    s.name_limit = limit;
    const Names args{"!names.lst", "*.h", "a\\*.c"};
    // The captured text grows over all builds, so each run is compared only from where it began.
    std::size_t before = messages_.text().size();
    build(args, s);
    const Names names = names_of(lists_.file_list);
    const Names missing = names_of(lists_.missing_list);
    const std::vector<int> hits = lists_.file_arg_hits;
    const std::string text = messages_.text().substr(before);
    EXPECT_EQ(names.size(), limit == 5 ? 5u : 7u);
    // Everything but the reading ahead stays the same, so a difference from the saved results
    // comes from the threads.
    s.walk_ahead = {4, 0};
    before = messages_.text().size();
    build(args, s);
    EXPECT_EQ(names_of(lists_.file_list), names);
    EXPECT_EQ(names_of(lists_.missing_list), missing);
    EXPECT_EQ(lists_.file_arg_hits, hits);
    EXPECT_EQ(messages_.text().substr(before), text);
  }
}

TEST_F(FileList, ListCharacterCanChangeOrBeTurnedOff) {
  make_file("a.txt");
  make_file("names.lst", "a.txt\n");
  FileListSettings other_char = adding();
  other_char.list_char = '@';
  build({"@names.lst", "!names.lst"}, other_char);
  EXPECT_EQ(names_of(lists_.file_list), (Names{"A.TXT"}));
  EXPECT_EQ(lists_.file_arg_hits, (std::vector<int>{1, 0}));  // !NAMES.LST is a file name

  FileListSettings off = extracting();
  // With list files off, the leading ! is an ordinary character of the pattern.
  off.list_files_on = false;
  build({"!names.lst"}, off);
  EXPECT_EQ(names_of(lists_.file_list), (Names{"!NAMES.LST"}));
}

TEST_F(FileList, ListFileLinesBeyond511CharactersAreDropped) {
  make_file("a.txt");
  // 605 characters: the first 511 are kept as a name. The rest, which ends in a.txt, must not be
  // read as a line of its own.
  const std::string long_line = std::string(600, 'q') + "a.txt";
  make_file("names.lst", long_line + "\na.txt\n");
  FileListSettings s = extracting();
  build({"!names.lst"}, s);
  EXPECT_EQ(names_of(lists_.file_list), (Names{std::string(511, 'Q'), "A.TXT"}));
}

TEST_F(FileList, ExclusionsApplyToListFileNames) {
  make_file("a.txt");
  make_file("a.bak");
  make_file("names.lst", "a.*\n*.bak\n");
  FileListSettings s = adding();
  s.list_error = true;
  build({"!names.lst"}, s, {"*.BAK", "EKVTEMP.$??"});
  EXPECT_EQ(names_of(lists_.file_list), (Names{"A.TXT"}));
  EXPECT_TRUE(lists_.missing_list.empty());  // *.bak found a file, excluded or not
}

TEST_F(FileList, PatternsOfReadingCommandsAreNotTestedAgainstExclusions) {
  // A?.TXT would "match" the pattern A*.TXT taken as a name; members such as
  // ABC.TXT are not excluded by it and must stay selectable.
  build({"A*.TXT"}, extracting(), {"A?.TXT", "EKVTEMP.$??"});
  EXPECT_EQ(names_of(lists_.file_list), (Names{"A*.TXT"}));
}

TEST_F(FileList, SortFilesTakeTheNameAfterTheListingColumns) {
  const std::string columns(120, '.');
  // The heading is shorter than the 120 columns and gives no name. A name is taken only where a
  // blank follows the columns, so the line with A.TXT directly after them is kept whole.
  make_file("ekvsort.$$$", "heading line\n" + columns + " SUB\\B.TXT\n" + columns + "A.TXT\n" +
                               columns + "  C.TXT  \n");
  FileListSettings order;
  order.command = 'O';
  build({"!ekvsort.$$$"}, order);
  EXPECT_EQ(names_of(lists_.file_list), (Names{"SUB\\B.TXT", columns + "A.TXT", "C.TXT"}));
  // Any other list file of command O is read as it is.
  make_file("plain.lst", columns + " D.TXT\n");
  build({"!plain.lst"}, order);
  EXPECT_EQ(names_of(lists_.file_list), (Names{columns + " D.TXT"}));
}

TEST_F(FileList, FatalErrors) {
  make_file("wild.lst", "a.txt\nb*.txt\n");
  FileListSettings order;
  order.command = 'O';
  EXPECT_EQ(fatal_of({"!"}, adding()), "Missing filename argument for !");
  EXPECT_EQ(fatal_of({"!nope.lst"}, adding()), "Can't open nope.lst");
  EXPECT_EQ(fatal_of({"A.TXT", "B?.TXT"}, order),
            "Must specify only non-wildnames for order command");
  // The wildcard stands on the second line of the list file, so lines are checked like arguments.
  EXPECT_EQ(fatal_of({"!wild.lst"}, order), "Must specify only non-wildnames for order command");
}

TEST_F(FileList, ArchiveListExpandsOnlyForCommandsThatDoNotAdd) {
  make_file("one.ekv");
  make_file("two.ekv");
  make_file("sub/three.ekv");
  int exit_code = 0;
  std::uint64_t errors = 0;
  // The result is the number of archives found. SUB\THREE.EKV is left out until the next call asks
  // for recursion.
  EXPECT_EQ(build_archive_list(settings_, lists_, "*.EKV", "", false, false, 0, exit_code, errors), 2);
  EXPECT_EQ(names_of(lists_.archive_list), (Names{"ONE.EKV", "TWO.EKV"}));
  EXPECT_EQ(build_archive_list(settings_, lists_, "*.EKV", "", false, true, 0, exit_code, errors), 3);
  EXPECT_EQ(lists_.archive_list.full_name(2), "SUB\\THREE.EKV");
  // NEW.EKV does not exist. A command that adds may create its archive, so the name is taken
  // without a search and is no error.
  EXPECT_EQ(build_archive_list(settings_, lists_, "NEW.EKV", "", true, true, 0, exit_code, errors), 1);
  EXPECT_EQ(names_of(lists_.archive_list), (Names{"NEW.EKV"}));
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(errors, 0);

  exit_code = 1;  // the status 6 replaces an earlier one
  EXPECT_EQ(build_archive_list(settings_, lists_, "NONE.EKV", "", false, false, 0, exit_code, errors), 0);
  EXPECT_EQ(messages_.text(), "Can't find NONE.EKV\n");
  EXPECT_EQ(exit_code, 6);
  EXPECT_EQ(errors, 1);
}

TEST_F(FileList, ReportUnmatchedArgumentsAndMissingNames) {
  make_file("a.txt");
  make_file("names.lst", "a.txt\nghost.txt\n");
  FileListSettings s = adding();
  s.list_error = true;
  // The argument ... finds no file either, but it is not reported below.
  const Names args{"*.txt", "none.*", "...", "!names.lst"};
  build(args, s);
  int exit_code = 0;
  std::uint64_t errors = 0;
  report_unmatched(messages_.get(), args, lists_, exit_code, errors);
  EXPECT_EQ(messages_.text(), "Can't find none.*\nCan't find ghost.txt\n");
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(exit_code, 1);

  exit_code = 3;  // an earlier status stays
  // Nothing is reset between calls: the same two names are counted again, 2 + 2 = 4. Unlike the 6
  // for a missing archive, the status 1 does not replace an earlier one.
  report_unmatched(messages_.get(), args, lists_, exit_code, errors);
  EXPECT_EQ(exit_code, 3);
  EXPECT_EQ(errors, 4);
}

TEST_F(FileList, ListFileWritesEveryNameAndStatusStartsPending) {
  make_file("a.txt");
  make_file("sub/b.txt");
  FileListSettings s = adding();
  s.recurse = true;
  build({"*.txt"}, s);
  {
    // The inner block ends the life of out, so the file is closed and its text written before it
    // is read back.
    auto out = dos::open_file(settings_, "OUT.LST", "w");
    ASSERT_TRUE(out);
    write_list_file(*out, lists_.file_list);
  }
  EXPECT_EQ(read_file("OUT.LST"), "A.TXT\r\nSUB\\B.TXT\r\n");
  init_file_status(lists_);
  // Two names but three entries: the array has one element more than the list.
  EXPECT_EQ(lists_.file_status, (std::vector<std::uint8_t>{1, 1, 1}));
}

}  // namespace
}  // namespace ekv::select
