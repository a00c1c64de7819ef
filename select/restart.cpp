/*
 * Works out where a restarted run begins, from a given name or from the last restart record in the
 * index file, and marks the list entries in front of that file. Scanning the index file only fills
 * in a record; apply_restart then judges its state and looks its name up in the file list. The
 * index file is opened for appending, so earlier records stay ahead of the new heading.
 */
#include "select/restart.h"

#include <cstdlib>
#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "dos/dos_file.h"
#include "dos/dos_settings.h"

namespace ekv::select {

namespace {

// A restart record is "Next volume - %03d %d %10ld %s\n": the volume number
// from the 15th character, the state from the 19th, the position from the
// 21st and the name from the 32nd.
constexpr std::string_view record_start = "Next v";
constexpr std::size_t volume_column = 14;
constexpr std::size_t state_column = 18;
constexpr std::size_t position_column = 20;
constexpr std::size_t name_column = 31;

struct RestartRecord {
  int volume_number = 0;
  int state = 0;  // 1 the file continues at position, 2 the run finished
  std::int32_t position = 0;
  std::string name;
};

// Reads the number that starts at a fixed column. strtol skips the blanks that pad the position
// and stops at the next blank; base 10 keeps "010" ten rather than octal eight. A line too short
// for the column gives 0.
long number_at(const std::string& line, std::size_t column) {
  if (column >= line.size()) return 0;
  return std::strtol(line.c_str() + column, nullptr, 10);
}

bool last_restart_record(const dos::Settings& settings, std::string_view index_file,
                         RestartRecord& record) {
  std::unique_ptr<dos::File> file = dos::open_file(settings, index_file, "r");
  if (!file) return false;
  bool found = false;
  char buffer[2600];
  while (file->gets(buffer, sizeof buffer)) {
    std::string line(buffer);
    if (!line.starts_with(record_start)) continue;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Each later record overwrites the one before, so the last in the file remains.
    record.volume_number = static_cast<int>(number_at(line, volume_column));
    record.state = static_cast<int>(number_at(line, state_column));
    record.position = static_cast<std::int32_t>(number_at(line, position_column));
    record.name = line.size() > name_column ? line.substr(name_column) : std::string();
    found = true;
  }
  return found;
}

}  // namespace

RestartPoint apply_restart(const dos::Settings& settings, NameLists& lists,
                           std::string_view restart_name, std::string_view index_file) {
  RestartPoint point;
  std::string name(restart_name);
  if (name.empty() && !index_file.empty()) {
    RestartRecord record;
    if (!last_restart_record(settings, index_file, record))
      fatal_error(fatal::restart_info_not_found);
    point.volume_number = record.volume_number;
    if (record.state == 1) {
      point.continues = true;
      point.position = record.position;
    } else if (record.state == 2) {
      fatal_error(fatal::nothing_to_do);
    }
    name = record.name;
  }
  int first = -1;
  for (int i = 0; i < lists.file_list.count(); ++i) {
    if (lists.file_list.full_name(i) == name) {
      first = i;
      break;
    }
  }
  if (first < 0) fatal_error(fatal::restart_file_not_found, name.c_str());
  // With the match at index 2, entries 0 and 1 get status 4 and the restart file keeps its own.
  for (int i = 0; i < first && static_cast<std::size_t>(i) < lists.file_status.size(); ++i)
    lists.file_status[i] = 4;
  return point;
}

std::unique_ptr<dos::File> open_index_file(const dos::Settings& settings,
                                           std::string_view index_file) {
  std::unique_ptr<dos::File> file = dos::open_file(settings, index_file, "a");
  // The flush makes a full disk show here rather than later in the run.
  if (!file || !file->puts("File Date  Time       Position Filename\n") || !file->flush())
    fatal_error(fatal::disk_full);
  return file;
}

}  // namespace ekv::select
