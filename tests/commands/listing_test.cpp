// Listing output byte for byte, through the listing API with the output
// captured.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "commands/listing.h"
#include "format/header.h"
#include "tests/support/archive_fixture.h"

namespace ekv::driver {
namespace {

using format::Header;
using test::Bytes;
using test::MemberSpec;
using test::pack_dos_time;

// Runs member headers through the listing calls and compares the complete text with expected
// literals. Headers are packed and parsed back first, so each test lists what a reader would
// deliver. The Listing helper drives list_member once per header, then folds the archive totals
// into the run totals and prints them. All output lands in CapturedOutput, which also answers the
// questions about existing files and free space from fields that a test sets before the run. Text,
// totals and error counts accumulate, so each run starts from a fresh Listing. The remaining tests
// check the ratio arithmetic and the archive date line directly.
class CapturedOutput : public ListOutput {
 public:
  void list_line(std::string_view t) override { text += t; }
  // The marker shows in the expected text that a comment came through this call and not through
  // list_line. No newline is added, so the comment must bring its own.
  void print_comment_text(std::string_view t) override { text += "<comment>" + std::string(t); }
  bool file_exists(const std::string& name) override {
    asked.push_back(name);
    return existing.count(name) != 0;
  }
  uint32_t disk_free(const std::string&) override { return free_space; }
  void index_line(std::string_view prefix, const std::string& name) override {
    index += std::string(prefix) + name + "\n";
  }
  void count_error() override { ++errors; }

  std::string text;
  std::string index;
  std::set<std::string> existing;
  std::vector<std::string> asked;
  // Largest positive signed 32-bit value, far above what the samples need, so space runs short
  // only in a test that lowers it.
  uint32_t free_space = 0x7FFFFFFF;
  int errors = 0;
};

// A header as the reader delivers it: packed by the writer, then parsed.
Header read_back(const MemberSpec& m) {
  Header packed = test::member_header(m);
  Header h;
  format::parse_header_body(std::span<const uint8_t>(packed.header_buf.data(), packed.header_size), h);
  return h;
}

// Three members covering the columns: a short text name, a long binary
// name with a path dated after 1999, and a 12-character name of a foreign
// host with odd type and volume flags.
std::vector<Header> sample_members() {
  MemberSpec a;
  a.name = "README.TXT";
  a.data = Bytes(47, 'x');
  a.file_type = format::type_text;
  a.file_crc = 0x12345678;
  // DOS times store seconds in steps of two, so the sample times use even seconds to survive
  // packing unchanged.
  a.mtime = pack_dos_time(1993, 7, 10, 11, 58, 20);

  MemberSpec b;
  b.name = "DOCS\\LONGNAME12.TXT";
  b.comment = "line one\n";
  b.data = Bytes(512, 'p');
  // Set apart from the 512 data bytes so that the two size columns differ and the ratio comes to
  // 0.512.
  b.original_size = 1000;
  b.method = 1;
  b.file_crc = 0xDEADBEEF;
  // DOS attribute bits: 0x20 archive, 0x04 system, 0x02 hidden and 0x01 read-only, shown together
  // as ASHR.
  b.access_mode = 0x27;
  b.header_flags = format::flag_backup | format::flag_garbled;
  b.mtime = pack_dos_time(2005, 6, 7, 8, 9, 10);

  MemberSpec c;
  c.name = "TWELVE12.TXT";
  c.host_os = 2;
  c.file_type = format::type_archive_header;  // not a member's type: shown as 'D'
  c.file_crc = 0;
  c.header_flags = format::flag_volume | format::flag_ext_pos;
  // The earliest date a DOS timestamp can hold.
  c.mtime = pack_dos_time(1980, 1, 1, 0, 0, 0);
  return {read_back(a), read_back(b), read_back(c)};
}

// Drives one archive's listing in the order the totals depend on. Totals and captured text are
// kept between calls, so use a new object for each independent listing.
struct Listing {
  // The run totals come in by value, so the caller's copy stays as it was. An empty member list
  // goes straight to the totals.
  std::string run(const ListSettings& settings, std::vector<Header> members, RunTotals run = {}) {
    int sequence = 0;
    for (const Header& h : members) {
      ++sequence;
      // Counted before list_member decides whether to show the member, so a backup that is left
      // out still produces the "[Backup(s) found]" note.
      if (h.header_flags & format::flag_backup) ++totals.backups_found;
      // Only a return of 1 counts as a listed file. The sequence number has already advanced by
      // then, so it also counts members left out.
      if (list_member(h, totals.files_done, sequence, totals, settings, out) == 1) ++totals.files_done;
    }
    // Must come before list_totals, because the second totals line is expected to include this
    // archive.
    add_to_run_totals(totals, run);
    list_totals(totals, run, settings, out);
    return out.text;
  }
  ArchiveTotals totals;
  CapturedOutput out;
};

const std::string heading_columns =
    "  Original Compressed Ratio DateTime modified CRC-32   AttrBTPMGVX\n"
    "------------ ---------- ---------- ----- ----------------- -------- -----------\n";
const std::string numbers_a = "        47         47 1.000 93-07-10 11:58:20 12345678 A--W T 0   ";
// Read against the AttrBTPMGVX heading: ASHR attributes, * for backup, B for binary, + for a path,
// method 1, G for garbled, then blanks for V and X.
const std::string numbers_b = "      1000        512 0.512+05-06-07 08:09:10 DEADBEEF ASHR*B+1G  ";
const std::string numbers_c = "         0          0 0.000 80-01-01 00:00:00 00000000      D 0 VX";

TEST(ListMember, PlainList) {
  Listing l;
  // The 14-character name overflows its 12-character column, so its numbers move to a line of
  // their own, indented to stay aligned. The total ratio comes from the summed sizes: 559 / 1047
  // gives 0.534.
  EXPECT_EQ(l.run(ListSettings{}, sample_members()),
            "Filename     " + heading_columns +
            "README.TXT   " + numbers_a + "\n" +
            "LONGNAME12.TXT \n             " + numbers_b + "\n" +
            "TWELVE12.TXT " + numbers_c + "\n" +
            "------------ ---------- ---------- -----\n"
            "    3 files        1047        559 0.534 [Backup(s) found]\n");
}

TEST(ListMember, RunTotalsFollowWhenEarlierArchivesWereListed) {
  Listing l;
  l.totals.backup_archive = true;
  // Files, original bytes and compressed bytes so far. Adding this archive gives 2 + 3 = 5 files,
  // 953 + 1047 = 2000 and 441 + 559 = 1000, hence the ratio 0.500.
  RunTotals earlier{2, 953, 441};
  const std::string text = l.run(ListSettings{}, sample_members(), earlier);
  const std::string tail =
      "    3 files        1047        559 0.534 [Backups ON] [Backup(s) found]\n"
      "    5 files        2000       1000 0.500 \n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(ListMember, VerboseList) {
  ListSettings s;
  s.verbose = true;
  Listing l;
  EXPECT_EQ(l.run(s, sample_members()),
            "Sequence/Pathname/Comment\nRev Host OS  " + heading_columns +
            "001) README.TXT\n 6  MS-DOS   " + numbers_a + "\n" +
            "002) DOCS\\LONGNAME12.TXT\n<comment>line one\n 6  MS-DOS   " + numbers_b + "\n" +
            "003) TWELVE12.TXT\n 6  UNIX     " + numbers_c + "\n" +
            "------------ ---------- ---------- -----\n"
            "    3 files        1047        559 0.534 [Backup(s) found]\n");
}

TEST(ListMember, VerboseWithBareNamesAndUnknownHost) {
  ListSettings s;
  s.verbose = true;
  s.exclude_paths = 1;
  std::vector<Header> members = sample_members();
  // Changed after parsing, to a host number without a name: the host column is then expected
  // blank.
  members[1].host_os = 9;
  Listing l;
  const std::string text = l.run(s, {members[1]});
  // A foreign host shows no attributes.
  const std::string numbers = "      1000        512 0.512+05-06-07 08:09:10 DEADBEEF     *B+1G  ";
  // The path is dropped from the name, yet the + in the P column stays. The number is 001 because
  // the sequence follows the list passed in, not the member's place in the samples.
  EXPECT_NE(text.find("001) LONGNAME12.TXT\n<comment>line one\n 6           " + numbers + "\n"),
            std::string::npos)
      << text;
}

TEST(ListMember, VerboseNamesOnly) {
  ListSettings s;
  s.verbose = true;
  s.verbose_mode = 1;
  s.index_on = true;
  Listing l;
  EXPECT_EQ(l.run(s, sample_members()),
            "README.TXT\nDOCS\\LONGNAME12.TXT\nTWELVE12.TXT\n"
            "    3 file(s)\n[Backup(s) found]\n");
  EXPECT_EQ(l.out.index, "");  // no index line in this mode
}

TEST(ListMember, SortableVerboseLines) {
  ListSettings s;
  s.verbose = true;
  s.verbose_mode = 2;
  Listing l;
  const std::string text = l.run(s, sample_members());
  // Heading, then one line per member, and no totals.
  EXPECT_EQ(text,
            "Rev Host OS  " + heading_columns +
            " 6  MS-DOS   " + numbers_a + " .TXT    README.TXT                       README.TXT\n" +
            " 6  MS-DOS   " + numbers_b + " .TXT    LONGNAME12.TXT                   DOCS\\LONGNAME12.TXT\n" +
            " 6  UNIX     " + numbers_c + " .TXT    TWELVE12.TXT                     TWELVE12.TXT\n");
  // The whole name starts at the 122nd character, after a blank, so that
  // sorted lines can be read back as an order list.
  const size_t first_entry = text.find(" 6  MS-DOS   " + numbers_b);
  const std::string line = text.substr(first_entry, text.find('\n', first_entry) - first_entry);
  EXPECT_EQ(line[120], ' ');
  EXPECT_EQ(line.substr(121), "DOCS\\LONGNAME12.TXT");
}

TEST(ListMember, NameWithoutExtension) {
  ListSettings s;
  s.verbose = true;
  s.verbose_mode = 2;
  MemberSpec m;
  // The dot sits in the directory part, so the extension column must stay blank instead of showing
  // text from the path.
  m.name = "DIR.D\\MAKEFILE";
  m.file_crc = 0;
  m.access_mode = 0;
  Listing l;
  const std::string text = l.run(s, {read_back(m)});
  EXPECT_NE(text.find(" ---W B+0    " "        MAKEFILE                         DIR.D\\MAKEFILE\n"),
            std::string::npos)
      << text;
}

TEST(ListMember, EmptyArchive) {
  for (int mode : {0, 1}) {
    ListSettings s;
    s.verbose = mode == 1;
    Listing l;
    EXPECT_EQ(l.run(s, {}), "    0 file(s)\n");
  }
  ListSettings sortable;
  sortable.verbose = true;
  sortable.verbose_mode = 2;
  Listing l;
  // Sortable mode prints no totals, and without a member there is no heading either, so nothing at
  // all comes out.
  EXPECT_EQ(l.run(sortable, {}), "");
}

TEST(ListMember, OnlyNewLeavesOutExistingFiles) {
  ListSettings s;
  s.only_new = true;
  s.base_dir = "BASE\\";
  Listing l;
  // The keys are base directory plus the stored name with its path, so the lookup must join both
  // to find them.
  l.out.existing = {"BASE\\README.TXT", "BASE\\DOCS\\LONGNAME12.TXT"};
  EXPECT_EQ(l.run(s, sample_members()),
            "Filename     " + heading_columns + "TWELVE12.TXT " + numbers_c + "\n" +
            "------------ ---------- ---------- -----\n"
            "    1 files           0          0 0.000 [Backup(s) found]\n");
  EXPECT_EQ(l.out.asked.front(), "BASE\\README.TXT");

  Listing none;
  none.out.existing = {"BASE\\README.TXT", "BASE\\DOCS\\LONGNAME12.TXT", "BASE\\TWELVE12.TXT"};
  // With every member left out, the heading and the column totals disappear and the short count
  // takes their place.
  EXPECT_EQ(none.run(s, sample_members()), "    0 file(s)\n[Backup(s) found]\n");
}

TEST(ListMember, DiskSpaceCheck) {
  ListSettings s;
  s.disk_space_on = true;
  s.disk_space_min = 1000;
  struct Case {
    uint32_t free_space;
    const char* overflow;
  };
  // Needed: 47 and 1000 bytes round up to one 4096-byte cluster each, the
  // empty member takes none: 8192, plus the 1000 reserved.
  const Case cases[] = {{9192, nullptr}, {5000, "4192"}};
  // The first case is an exact fit, 8192 + 1000 = 9192, and must pass. The second falls short by
  // 9192 - 5000 = 4192, which is the reported overflow.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_space);
    Listing l;
    // Must be set before the run, since the space needed is rounded up to whole clusters member by
    // member.
    l.totals.cluster_size = 4096;
    l.out.free_space = c.free_space;
    const std::string text = l.run(s, sample_members());
    // The reserve is not part of this sum; it only enters the comparison with the free space.
    EXPECT_EQ(l.totals.space_needed, 8192u);
    if (c.overflow) {
      EXPECT_NE(text.find(std::string("[Backup(s) found]\nNot enough disk space for extraction. Overflow by over ") +
                          c.overflow + " bytes.\n"),
                std::string::npos)
          << text;
      EXPECT_EQ(l.out.errors, 1);
    } else {
      EXPECT_EQ(text.find("Not enough"), std::string::npos);
      EXPECT_EQ(l.out.errors, 0);
    }
  }
}

TEST(ListMember, IndexLines) {
  ListSettings s;
  s.index_on = true;
  Listing l;
  l.run(s, sample_members());
  EXPECT_EQ(l.out.index, "README.TXT\nDOCS\\LONGNAME12.TXT\nTWELVE12.TXT\n");
}

TEST(ListMember, ControlCharactersInNamesOnATerminal) {
  MemberSpec m;
  m.name = "EVIL\x1b[2J\r.TXT";
  for (bool terminal : {false, true}) {
    ListSettings s;
    s.verbose = true;
    s.verbose_mode = 1;
    s.names_to_terminal = terminal;
    Listing l;
    const std::string text = l.run(s, {read_back(m)});
    // Escape and carriage return each become a question mark on a terminal, while the printable
    // [2J stays. Elsewhere the name is written unchanged.
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), terminal ? "EVIL?[2J?.TXT\n" : "EVIL\x1b[2J\r.TXT\n");
  }
}

TEST(RatioPermille, Table) {
  struct Case {
    int32_t compressed, original;
    uint16_t expected;
  };
  // Results are rounded to the nearest thousandth: 2/3 is 666.67 and gives 667, 1/3 gives 333. A
  // zero original size yields 0 instead of a division, and the large pairs would overflow 32 bits
  // if simply multiplied by 1000.
  const Case cases[] = {
      {1, 3, 333},        {2, 3, 667},          {5, 0, 0},
      {0, 0, 0},          {100, 100, 1000},     {512, 1000, 512},
      {0, 5, 0},          {300000000, 100000000, 3000},
      {2000000000, 2000000000, 1000},
      {2147483647, 2147483647, 1000},  // c + o/2 overflows: both halved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.compressed) + "/" + std::to_string(c.original));
    EXPECT_EQ(ratio_permille(c.compressed, c.original), c.expected);
  }
}

TEST(ArchiveCreatedLine, ModifiedOnlyFromVersion6) {
  Header h;
  h.mtime = pack_dos_time(1993, 7, 10, 12, 0, 0);
  // In an archive header this field carries the modification time as a packed DOS timestamp, not a
  // size.
  h.compressed_size = pack_dos_time(2001, 1, 2, 3, 4, 6);
  h.version_made = 6;
  EXPECT_EQ(archive_created_line(h), "Archive created: 1993-07-10 12:00:00, modified: 2001-01-02 03:04:06\n");
  // The field still holds a valid time, so the version alone makes the modified part disappear.
  h.version_made = 5;
  EXPECT_EQ(archive_created_line(h), "Archive created: 1993-07-10 12:00:00\n");
}

}  // namespace
}  // namespace ekv::driver
