// Building the lists of names a run works on: the files (directory walk for
// the adding commands, patterns for the others), the exclusions, the
// archives, and with -hl the list-file lines that selected nothing; and the
// end-of-run report of the names that found nothing.
//
// Messages of this file go to settings.message_stream (the run's message
// stream); fatal errors go through ekv::fatal_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "select/name_store.h"

namespace ekv::dos {
struct Settings;
class File;
}  // namespace ekv::dos

namespace ekv::select {

// The name lists of the run; the driver holds one and passes it by
// reference to the commands.
struct NameLists {
  NameStore file_list{file_list_limit, false};
  NameStore exclusion_list{exclusion_list_limit, false};
  NameStore archive_list{archive_list_limit, false};
  NameStore missing_list{missing_list_limit, false};
  // One byte per file_list entry plus one (FileStatus values, list_entry.h).
  std::vector<std::uint8_t> file_status;
  // Per file argument: the names it selected (a list file counts 1).
  std::vector<int> file_arg_hits;
};

// Search attributes of a directory walk for -a (1) and -a1 (2).
std::uint8_t search_attributes(int any_attributes);

// Without `expand`: adds the upper-cased pattern as it is. With `expand`:
// adds every file the pattern finds on disk (with -a1 also directories),
// then with `recurse` walks the subdirectories depth-first, applying the
// bare pattern at every level; names are directory part + found name,
// upper-cased. Returns 0 to go on, -1 when the list stopped (its message
// is printed). With walk_ahead.threads above 1, a recursive walk reads the
// directories below the one it is in on that many worker threads, ahead of
// reaching them; the names and messages are the same.
struct WalkAheadSettings {
  int threads = 1;
  // The walk reads by itself until its directories have held this many
  // entries (a small walk, one of many from a list file, would lose more to
  // handing readings over than it gains).
  std::size_t entries_alone = 64;
};
int expand_wildname(const dos::Settings& settings, NameStore& store,
                    const NameStore* exclusions, std::string_view pattern, bool expand,
                    bool recurse, int any_attributes, int* hits,
                    const WalkAheadSettings& walk_ahead = {});

// The exclusion list: the -x names (already upper-cased, "EKVTEMP.$??"
// included) in order.
void build_exclusion_list(NameLists& lists, const std::vector<std::string>& exclusion_names,
                          std::FILE* message_stream);

struct FileListSettings {
  char command = 0;              // command letter after remapping (M is A, X is E ...)
  bool adds_to_archive = false;  // A, F, J, M, U: expand names on disk
  std::string base_dir;          // put in front of every name of an adding command
  bool recurse = false;          // -r
  int any_attributes = 0;        // -a 1, -a1 2
  bool list_files_on = true;     // -!: arguments starting with list_char are list files
  char list_char = '!';
  bool unix_paths = false;       // -ju: '/' in list-file lines becomes '\'
  bool list_error = false;       // -hl: keep list-file lines that selected nothing
  int name_limit = file_list_limit;  // of the file list (tests lower it)
  WalkAheadSettings walk_ahead;      // of every walk of the list
};

// Whether file_list refuses duplicates for these arguments: not for command
// O; otherwise when there is more than one argument or the first is a list
// file.
bool file_list_dup_check(const std::vector<std::string>& file_args,
                         const FileListSettings& settings);

// Fills file_list (and missing_list with -hl) from the file arguments in
// order and sets file_arg_hits. For adding commands the names found on disk
// are tested against exclusion_list (an excluded name still counts a hit);
// the patterns of the other commands are kept as they are. A full list stops the loop after its
// message; the run goes on with the names gathered so far. Fatal: "Missing
// filename argument for %s", "Can't open %s",
// "Must specify only non-wildnames for order command".
void build_file_list(const dos::Settings& settings, NameLists& lists,
                     const std::vector<std::string>& file_args,
                     const FileListSettings& settings_of_list);

// -l: writes every file_list name and "\n" to the open list file; a failed
// write is fatal "Can't write file. Disk full?". The caller opens it (the
// exists-then-overwrite question belongs to the opening).
void write_list_file(dos::File& list_file, const NameStore& file_list);

// file_status with one byte per entry plus one, every byte 1 (pending).
void init_file_status(NameLists& lists);

// archive_list from the archive argument: expanded on disk (with -r and -a)
// for commands that do not add, taken as it is for those that do. The
// spelling is the argument as typed; the entries keep the spelling that
// finds their file (NameStore::host_spelling). When the list stays empty,
// prints "Can't find %s\n", sets exit_code to 6 and counts an error.
// Returns the number of archives.
int build_archive_list(const dos::Settings& settings, NameLists& lists,
                       std::string_view archive_name, std::string_view spelling,
                       bool adds_to_archive, bool recurse, int any_attributes, int& exit_code,
                       std::uint64_t& error_count);

// End of the run: every file argument without a hit (other than "...") and
// every name of missing_list is reported as "Can't find %s\n" on the message
// stream and counts an error (exit_code 1 unless already set). The caller
// then ends with "Found %5d error(s)!" when errors were counted.
void report_unmatched(std::FILE* message_stream, const std::vector<std::string>& file_args,
                      const NameLists& lists, int& exit_code, std::uint64_t& error_count);

}  // namespace ekv::select
