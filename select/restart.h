// Restarting a multi-volume run (-jn) and the index file (-ji).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "select/file_list.h"

namespace ekv::dos {
struct Settings;
class File;
}  // namespace ekv::dos

namespace ekv::select {

// Where a restarted run begins.
struct RestartPoint {
  int volume_number = 0;        // the volume to start with
  bool continues = false;       // the file continues at `position` (sets -jx)
  std::int32_t position = 0;
};

// The restart name is restart_name, or when that is empty the name of the
// last "Next volume - %03d %d %10ld %s\n" record of index_file (empty: no
// -ji). Marks the file_list entries before the first entry with that full
// name with status 4. Needs file_status (init_file_status). Fatal: "Can't
// find restart information", "Nothing to do" (the record says the run
// finished), "Can't find restart file: %s".
RestartPoint apply_restart(const dos::Settings& settings, NameLists& lists,
                           std::string_view restart_name, std::string_view index_file);

// -ji: opens the index file for appending and writes its heading
// "File Date  Time       Position Filename\n". A failure is fatal "Can't
// write file. Disk full?".
std::unique_ptr<dos::File> open_index_file(const dos::Settings& settings,
                                           std::string_view index_file);

}  // namespace ekv::select
