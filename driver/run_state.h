// The run state: everything the program knows about the run as a whole, from
// the pre-scan of the arguments to the exit handler. One instance lives in
// run_program for the whole run; every command layer may read it and the
// layers that own a field update it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ekv::driver {

constexpr int max_file_args = 64;        // a 65th file argument is "Arg table overflow"
constexpr size_t max_path_length = 511;  // 512-byte name buffers
constexpr int32_t input_buffer_reading = 8192;
constexpr int32_t input_buffer_adding = 2048;
constexpr int32_t output_buffer_size = 4096;

// file_status values, one per file_list entry.
enum FileStatus : uint8_t {
  status_pending = 1,
  status_done = 2,
  status_failed = 3,      // skipped or failed
  status_not_handled = 4, // before the restart point, already deleted or reset
};

// The state of the temporary archive of a changing command.
enum class TempState : int8_t {
  creating = -1,
  open = 0,
  installing = 1,
};

// Counters of one archive or volume (reset by process_archive).
struct ArchiveCounters {
  int files_done = 0;
  int comments_done = 0;
  uint32_t original_total = 0;
  uint32_t compressed_total = 0;
  int backups_found = 0;       // members with flag_backup, listed or not
  bool backup_archive = false; // the archive header has flag_backup
};

struct RunState {
  // Exit status; most places set it only while it is still 0, so the first
  // cause wins (set_exit_code).
  int exit_code = 0;
  // Errors counted; above 0 at the end the run ends with "Found %5d error(s)!".
  int error_count = 0;
  // Standard output, or standard error for commands P and S.
  std::FILE* message_stream = stdout;

  // Command letter in upper case, after normalisation (V is L, X is E...).
  char command = 0;
  // The letter as the user typed it (upper-cased), before normalisation.
  char given_command = 0;
  // The command writes a new archive ("ACDFGJKMNORUYZ" after normalisation).
  bool changes_archive = false;
  // The command adds files ("AFJMU").
  bool adds_files = false;
  // The archive argument, then the archive (or volume) being processed.
  std::string archive_name;
  bool archive_name_given = false;
  std::string base_dir;
  std::vector<std::string> file_args;
  std::vector<int> file_arg_hits;  // parallel to file_args

  // Name of the file being extracted; the exit handler deletes it when set.
  std::string out_name;

  // The temporary archive of a changing command; empty when none.
  std::string temp_archive_name;
  TempState temp_state = TempState::open;
  bool archive_hidden = false;  // the archive carries a temporary name

  // Volumes: number of the current volume (0 for the first).
  int volume_number = 0;
  bool archive_continues = false;  // the volume just processed continues
  int volume_attempts = 0;         // attempts at the same volume_number
  int volume_attempt_number = -1;  // the number those attempts were at

  // Restart (-jn and the -ji index file).
  int restart_volume = 0;
  uint32_t restart_pos = 0;
  int restart_flag = 0;
  bool restart_pending = false;  // the restart volume is used once

  // Counters.
  ArchiveCounters archive;        // this archive or volume
  int archive_files_handled = 0;  // files and comments over all volumes of this archive
  int run_total_files = 0;
  uint32_t run_original_total = 0;
  uint32_t run_compressed_total = 0;

  // Clock ticks at start, for the -hd t report.
  uint32_t start_ticks = 0;

  // A fatal error is being handled: the after-add deletion and resets stop.
  bool fatal_in_progress = false;

  // The index file of -ji, open for appending; null without -ji.
  std::FILE* index_file = nullptr;

  // Command B: the system command run for each extracted member.
  std::string batch_command;
  bool batch_command_mode = false;

  void set_exit_code(int code) {
    if (exit_code == 0) exit_code = code;
  }
  // A non-fatal error: counted, and status `code` unless one is set.
  void count_error(int code) {
    ++error_count;
    set_exit_code(code);
  }
};

// The command classes of a (normalised) command letter.
bool command_changes_archive(char command);  // "ACDFGJKMNORUYZ"
bool command_adds_files(char command);       // "AFJMU"

}  // namespace ekv::driver
