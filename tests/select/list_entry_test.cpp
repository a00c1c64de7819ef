/*
 * Checks which list entry, if any, selects an archive member. Each table row gives the settings,
 * the entries with their statuses, and a member; the loop turns them into a NameStore and a
 * parallel status array and asks find_list_entry for the answer. Reading commands match file
 * arguments as patterns, while adding commands match names found on disk, so the same settings can
 * act differently in the two groups. The separate test at the end covers the flag that the table
 * leaves false.
 */
#include <gtest/gtest.h>

#include "select/list_entry.h"

namespace ekv::select {
namespace {

// Status defaults to pending, the one state that is eligible for both kinds of command, so rows
// name a status only when it matters.
struct Entry {
  const char* name;
  std::uint8_t status = status_pending;
};

struct SelectCase {
  const char* what;
  ListMatchSettings settings;
  std::vector<Entry> list;
  const char* member;
  bool backup;
  // The member's number in the archive. It decides the answer in the -# rows, where entries are
  // numbers or ranges; elsewhere it is just 1.
  long sequence;
  // Counting from 1 leaves 0 free for no match, so a caller must subtract 1 before using the
  // result as an index.
  int expected;  // index + 1 of the selecting entry, 0 for none
};

ListMatchSettings adding() {
  ListMatchSettings s;
  s.adding_command = true;
  return s;
}
ListMatchSettings reading() { return {}; }
// Takes the settings by value and returns the changed copy, so a row can adjust one option inside
// the table. The setter is a plain function pointer, so the lambdas passed to it cannot capture
// anything.
ListMatchSettings with(ListMatchSettings s, void (*set)(ListMatchSettings&)) {
  set(s);
  return s;
}

// Options with a digit are stored one higher: -p is 1 and -p1 is 2, and -jg, -jg1, -e and -e1
// follow the same pattern. An example of the order of entries is the row for the first pending
// entry of a name: for D2\A.TXT, entry 1 has another directory, entry 2 is done, and entry 3,
// D2\*.TXT, is pending and matches, so the answer is 3 although entry 4 names the file exactly. A
// final dot is ignored: D2\A.TXT. selects D2\a.txt.
const SelectCase kCases[] = {
    // Reading commands: the list holds the file arguments.
    {"bare pattern ignores the member's path", reading(), {{"*.DOC"}}, "SUB\\A.DOC", false, 1, 1},
    {"bare pattern in the top directory", reading(), {{"*.DOC"}}, "A.DOC", false, 1, 1},
    {"no entry matches", reading(), {{"*.DOC"}, {"B.*"}}, "A.TXT", false, 1, 0},
    {"first selecting entry wins", reading(), {{"X.*"}, {"*.TXT"}, {"A.*"}}, "A.TXT", false, 1, 2},
    {"entry with a path needs that directory", reading(), {{"SUB\\*.TXT"}}, "SUB\\A.TXT", false, 1, 1},
    {"entry with a path, other directory", reading(), {{"SUB\\*.TXT"}}, "SUB\\X\\A.TXT", false, 1, 0},
    {"entry with a path, top directory", reading(), {{"SUB\\*.TXT"}}, "A.TXT", false, 1, 0},
    {"-p: bare entry only in the top directory",
     with(reading(), [](ListMatchSettings& s) { s.path_match = 1; }), {{"*.DOC"}}, "SUB\\A.DOC", false, 1, 0},
    {"-p: bare entry, top-directory member",
     with(reading(), [](ListMatchSettings& s) { s.path_match = 1; }), {{"*.DOC"}}, "A.DOC", false, 1, 1},
    {"-p1: entry directory is a prefix, deeper file",
     with(reading(), [](ListMatchSettings& s) { s.path_match = 2; }), {{"SUB\\*.*"}}, "SUB\\X\\B.TXT", false, 1, 1},
    {"-p1: file directly in the directory",
     with(reading(), [](ListMatchSettings& s) { s.path_match = 2; }), {{"SUB\\*.*"}}, "SUB\\A.TXT", false, 1, 1},
    {"-p1: the component after the prefix must match",
     with(reading(), [](ListMatchSettings& s) { s.path_match = 2; }), {{"SUB\\*.TXT"}}, "SUB\\X\\B.TXT", false, 1, 0},
    {"-p1: other directory",
     with(reading(), [](ListMatchSettings& s) { s.path_match = 2; }), {{"SUB\\*.*"}}, "OTHER\\A.TXT", false, 1, 0},
    {"names are normalized: drive and leading \\ dropped", reading(), {{"DOC\\A.TXT"}}, "C:\\DOC\\A.TXT", false, 1, 1},
    {"-jf1 keeps the leading \\",
     with(reading(), [](ListMatchSettings& s) { s.full_path = 2; }), {{"DOC\\A.TXT"}}, "C:\\DOC\\A.TXT", false, 1, 0},
    {"-jf1 drops the drive only",
     with(reading(), [](ListMatchSettings& s) { s.full_path = 2; }), {{"\\DOC\\A.TXT"}}, "C:\\DOC\\A.TXT", false, 1, 1},
    {"member case does not matter", reading(), {{"DOC\\A.TXT"}}, "doc\\a.txt", false, 1, 1},
    {"-hd y compares directories as they are",
     with(reading(), [](ListMatchSettings& s) { s.compare_raw = true; }), {{"DOC\\A.TXT"}}, "doc\\a.txt", false, 1, 0},
    // Status: 1 or 2 are eligible for reading commands.
    {"done entries still select for reading commands", reading(), {{"A.TXT", status_done}}, "A.TXT", false, 1, 1},
    {"failed entries never select", reading(), {{"A.TXT", status_failed}}, "A.TXT", false, 1, 0},
    {"entries before the restart point never select", reading(), {{"A.TXT", status_not_handled}}, "A.TXT", false, 1, 0},
    {"command O takes pending entries only",
     with(reading(), [](ListMatchSettings& s) { s.order_command = true; s.path_match = 1; }),
     {{"A.TXT", status_done}, {"A.TXT"}}, "A.TXT", false, 1, 2},
    // -#
    {"-# single number",
     with(reading(), [](ListMatchSettings& s) { s.select_by_number = true; }), {{"4"}}, "A.TXT", false, 4, 1},
    {"-# single number, other member",
     with(reading(), [](ListMatchSettings& s) { s.select_by_number = true; }), {{"4"}}, "A.TXT", false, 5, 0},
    {"-# range, first",
     with(reading(), [](ListMatchSettings& s) { s.select_by_number = true; }), {{"3-5"}}, "A.TXT", false, 3, 1},
    {"-# range, last",
     with(reading(), [](ListMatchSettings& s) { s.select_by_number = true; }), {{"3-5"}}, "A.TXT", false, 5, 1},
    {"-# range, below",
     with(reading(), [](ListMatchSettings& s) { s.select_by_number = true; }), {{"3-5"}}, "A.TXT", false, 2, 0},
    {"-# range, above",
     with(reading(), [](ListMatchSettings& s) { s.select_by_number = true; }), {{"1"}, {"3-5"}}, "A.TXT", false, 6, 0},
    {"-# second entry",
     with(reading(), [](ListMatchSettings& s) { s.select_by_number = true; }), {{"1"}, {"3-5"}}, "A.TXT", false, 4, 2},
    // Backups.
    {"without -jg a backup is never selected", reading(), {{"*.*"}, {"A.TXT"}}, "A.TXT", true, 1, 0},
    {"-jg selects backups too",
     with(reading(), [](ListMatchSettings& s) { s.select_backups = 1; }), {{"*.*"}}, "A.TXT", true, 1, 1},
    {"-jg selects ordinary members",
     with(reading(), [](ListMatchSettings& s) { s.select_backups = 1; }), {{"*.*"}}, "A.TXT", false, 1, 1},
    {"-jg1 selects only backups",
     with(reading(), [](ListMatchSettings& s) { s.select_backups = 2; }), {{"*.*"}}, "A.TXT", false, 1, 0},
    {"-jg1 backup member",
     with(reading(), [](ListMatchSettings& s) { s.select_backups = 2; }), {{"*.*"}}, "A.TXT", true, 1, 1},
    // Adding commands: the list holds disk names, base_dir included.
    {"adding: same path", adding(), {{"SUB\\A.TXT"}}, "SUB\\A.TXT", false, 1, 1},
    {"adding: bare disk name needs a bare member", adding(), {{"A.TXT"}}, "SUB\\A.TXT", false, 1, 0},
    {"adding: path differs", adding(), {{"SUB\\A.TXT"}}, "A.TXT", false, 1, 0},
    {"adding: only pending entries", adding(), {{"A.TXT", status_done}}, "A.TXT", false, 1, 0},
    {"adding: backup member without -jg", adding(), {{"A.TXT"}}, "A.TXT", true, 1, 0},
    {"adding: backup member with -jg",
     with(adding(), [](ListMatchSettings& s) { s.select_backups = 1; }), {{"A.TXT"}}, "A.TXT", true, 1, 1},
    {"adding: -jg1 skips ordinary members",
     with(adding(), [](ListMatchSettings& s) { s.select_backups = 2; }), {{"A.TXT"}}, "A.TXT", false, 1, 0},
    {"adding: -e matches the whole member name against the bare disk name",
     with(adding(), [](ListMatchSettings& s) { s.exclude_paths = 1; }), {{"C:\\WORK\\SUB\\A.TXT"}}, "A.TXT", false, 1, 1},
    {"adding: -e1 leaves base_dir out",
     with(adding(), [](ListMatchSettings& s) { s.exclude_paths = 2; s.base_dir = "C:\\WORK\\"; }),
     {{"C:\\WORK\\SUB\\A.TXT"}}, "SUB\\A.TXT", false, 1, 1},
    {"adding: -e1, top of base_dir",
     with(adding(), [](ListMatchSettings& s) { s.exclude_paths = 2; s.base_dir = "C:\\WORK\\"; }),
     {{"C:\\WORK\\A.TXT"}}, "A.TXT", false, 1, 1},
    {"adding: -e1, member keeps a path the file lacks",
     with(adding(), [](ListMatchSettings& s) { s.exclude_paths = 2; s.base_dir = "C:\\WORK\\"; }),
     {{"C:\\WORK\\A.TXT"}}, "WORK\\A.TXT", false, 1, 0},
    {"adding: without -e1 base_dir is part of the path",
     with(adding(), [](ListMatchSettings& s) { s.base_dir = "C:\\WORK\\"; }),
     {{"C:\\WORK\\A.TXT"}}, "WORK\\A.TXT", false, 1, 1},
    // The lowest eligible entry wins, whether found by name or a wildcard.
    {"adding: the first pending entry of a name",
     adding(), {{"D1\\A.TXT"}, {"D2\\A.TXT", status_done}, {"D2\\*.TXT"}, {"D2\\A.TXT"}},
     "D2\\A.TXT", false, 1, 3},
    {"adding: a named entry before a wildcard",
     adding(), {{"D2\\B.TXT"}, {"D2\\A.TXT."}, {"D2\\*.TXT"}}, "D2\\a.txt", false, 1, 2},
    {"adding: a wildcard before a named entry",
     adding(), {{"D2\\*.TXT"}, {"D2\\A.TXT"}}, "D2\\A.TXT", false, 1, 1},
    {"adding: -e, a name with its path",
     with(adding(), [](ListMatchSettings& s) { s.exclude_paths = 1; }),
     {{"SUB\\A.TXT"}, {"OTHER\\SUB\\A.TXT"}}, "SUB\\A.TXT", false, 1, 0},
};

TEST(FindListEntry, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // No duplicate check, because some rows hold the same name twice with different statuses and
    // both must keep their place.
    NameStore list(16000, false);
    std::vector<std::uint8_t> status;
    for (const Entry& e : c.list) {
      // No exclusions are passed. Name i and status i must describe the same entry: a name refused
      // here would shift the later ones against their statuses and change the expected index.
      name_store_add(list, nullptr, e.name, nullptr, stderr);
      status.push_back(e.status);
    }
    // One element beyond the last name, so the array has the same length as the one
    // init_file_status makes for a list.
    status.push_back(0);
    // The false says that the archive is not a backup archive; the last test sets it to true.
    MemberRef member{c.member, c.backup, false, c.sequence};
    EXPECT_EQ(find_list_entry(c.settings, list, status, member), c.expected);
  }
}

TEST(FindListEntry, BackupArchiveRefusesBackupMembersForAddingCommands) {
  NameStore list(16000, false);
  name_store_add(list, nullptr, "A.TXT", nullptr, stderr);
  std::vector<std::uint8_t> status{status_pending, 0};
  ListMatchSettings settings = adding();
  // With -jg on, backup members are normally selected, as a table row shows. Without it the first
  // answer would be 0 for that reason alone and would prove nothing about the archive.
  settings.select_backups = 1;
  // The two calls differ only in the member's backup flag: a backup archive refuses the backup
  // member, while an ordinary member of the same name is still selected by entry 1.
  EXPECT_EQ(find_list_entry(settings, list, status, {"A.TXT", true, true, 1}), 0);
  EXPECT_EQ(find_list_entry(settings, list, status, {"A.TXT", false, true, 1}), 1);
}

}  // namespace
}  // namespace ekv::select
