// Selecting an archive member by the file list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "select/name_store.h"

namespace ekv::select {

// Values of file_status, one byte per file_list entry.
enum FileStatus : std::uint8_t {
  status_pending = 1,
  status_done = 2,
  status_failed = 3,   // skipped or failed
  status_not_handled = 4,  // before the restart point, or already deleted or reset
};

// The switches and command facts that decide how a member is selected.
struct ListMatchSettings {
  bool adding_command = false;   // A, F, J, M or U: file_list holds disk names
  bool order_command = false;    // O
  int select_backups = 0;        // -jg 1, -jg1 2
  int exclude_paths = 0;         // -e 1, -e1 2
  int path_match = 0;            // -p 1, -p1 2
  bool select_by_number = false; // -#
  int full_path = 0;             // -jf 1, -jf1 2
  bool compare_raw = false;      // -hd y
  std::string base_dir;          // as given (normalized here for -e1)
};

// The current member as read from its header.
struct MemberRef {
  std::string_view file_name;      // stored path name
  bool is_backup = false;          // header flag 0x20
  bool archive_is_backup = false;  // the archive header's backup flag
  long sequence = 0;               // 1 for the first member of the archive
};

// Index + 1 of the first eligible file_list entry that selects the member,
// or 0. Eligible are entries of status 1 or 2; only status 1 for adding
// commands and for command O.
int find_list_entry(const ListMatchSettings& settings, const NameStore& file_list,
                    const std::vector<std::uint8_t>& file_status, const MemberRef& member);

}  // namespace ekv::select
