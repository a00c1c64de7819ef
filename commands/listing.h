// Commands L and V: the column heading, one entry per listed member, the
// totals of an archive and of the run, and the ratio used by every command
// that prints one.
//
// The listing itself never touches the console or the disk: everything it
// prints goes through ListOutput::list_line (which may abort the listing of
// the archive by throwing, the driver's restart point), and the few facts it
// needs from the disk come through ListOutput too. The driver implements
// ListOutput over the paged printer, the index file and the dos layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/header.h"
#include "run/listing_totals.h"

namespace ekv::driver {

// The rounded ratio compressed/original in thousandths (0 when original is
// 0), computed in 32-bit signed arithmetic with the overflow guards of the
// program so that huge sizes give the same figures everywhere.
uint16_t ratio_permille(int32_t compressed, int32_t original);

// The same ratio of 64-bit totals: as ratio_permille while both fit its
// arithmetic, exact beyond.
uint16_t total_ratio_permille(uint64_t compressed, uint64_t original);

// The switches that shape a listing; the driver fills it from the options.
struct ListSettings {
  bool verbose = false;          // command V
  int verbose_mode = 0;          // -jv: 1, -jv1: 2 (the options' `verbose`)
  int exclude_paths = 0;         // -e: 1 shows bare names in a verbose list
  bool only_new = false;         // -n: leave out members that exist as files
  std::string base_dir;          // put before member names for -n
  bool disk_space_on = false;    // -jd
  uint32_t disk_space_min = 0;   // -jd reserve
  bool index_on = false;         // -ji: write each listed name to the index
  bool names_to_terminal = false;  // show control characters in names as '?'
};

// What the driver provides.
class ListOutput {
 public:
  virtual ~ListOutput() = default;
  // One piece of listing text through the paged printer. May throw to end
  // the listing of this archive (the user declined to continue).
  virtual void list_line(std::string_view text) = 0;
  // A comment with the control-character rule and paging (the console's
  // print_comment_text). The return value of that printer is the driver's
  // business; the listing goes on either way.
  virtual void print_comment_text(std::string_view text) = 0;
  // -n: whether a file of that name exists.
  virtual bool file_exists(const std::string& name) = 0;
  // -jd: free bytes on the drive of the base directory.
  virtual uint32_t disk_free(const std::string& base_dir) = 0;
  // -ji: the index line "%s%s\n" with the prefix and the name.
  virtual void index_line(std::string_view prefix, const std::string& name) = 0;
  // -jd overflow: a counted, non-fatal error.
  virtual void count_error() = 0;
};

// "Archive created: ..." with ", modified: ..." when version_made is above 5,
// and the newline. The driver prints it through list_line and then shows
// the archive comment where the command wants it.
std::string archive_created_line(const format::Header& archive_header);

// The heading, printed before the first listed member of an archive.
void list_heading(const ListSettings& settings, ListOutput& out);

// Lists the current member h. `listed_so_far` is the number of members
// listed in this archive before it (0 prints the heading), `sequence` its
// position among all members of the volume (1 for the first). Adds to the
// archive totals when listed (files_done is the caller's, as for every
// command). Returns 1 when listed, 0 when -n left it out.
int list_member(const format::Header& h, uint64_t listed_so_far, int sequence,
                ArchiveTotals& totals, const ListSettings& settings, ListOutput& out);

// The totals after the last member. `run` must already include this
// archive's counts (the driver adds them first, as for every command).
void list_totals(const ArchiveTotals& totals, const RunTotals& run,
                 const ListSettings& settings, ListOutput& out);

// Adds the archive's counts and sizes to the run totals.
void add_to_run_totals(const ArchiveTotals& totals, RunTotals& run);

}  // namespace ekv::driver
