// The run state: everything the program knows about the run as a whole, from
// the pre-scan of the arguments to the exit handler. One instance lives in
// run_program for the whole run; every command layer may read it and the
// layers that own a field update it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run/add_state.h"
#include "run/listing_totals.h"
#include "run/order_state.h"
#include "run/search_state.h"
#include "run/transaction_state.h"

namespace ekv::unpack {
class DecodeAhead;
}

namespace ekv::driver {

constexpr int max_file_args = 64;        // a 65th file argument is "Arg table overflow"
constexpr size_t max_path_length = 511;  // 512-byte name buffers
constexpr int32_t input_buffer_reading = 8192;
constexpr int32_t input_buffer_adding = 2048;
constexpr int32_t output_buffer_size = 4096;

// The state of the temporary archive of a changing command.
using TempState = format::TempState;

struct RunState {
  // Exit status; most places set it only while it is still 0, so the first
  // cause wins (set_exit_code).
  int exit_code = 0;
  // Errors counted; above 0 at the end the run ends with "Found %5lu error(s)!".
  uint64_t error_count = 0;

  // Command letter in upper case, after normalisation (V is L, X is E...).
  char command = 0;
  // The letter as the user typed it (upper-cased), before normalisation.
  char given_command = 0;
  // The command writes a new archive; it adds files (cmdline::CommandKind).
  bool changes_archive = false;
  bool adds_files = false;
  // The archive argument, then the archive (or volume) being processed, as
  // shown (upper case).
  std::string archive_name;
  // The same archive by the spelling that finds its file: as typed, or as
  // the directory search found it. Empty, or stale once archive_name has
  // moved on to another volume: archive_file() is then archive_name.
  std::string archive_spelling;
  bool archive_name_given = false;
  std::string base_dir;
  std::vector<std::string> file_args;  // their hits: NameLists::file_arg_hits

  // The name every file operation on the archive uses: of `x.ekv` and
  // `X.EKV` side by side, the one the user named.
  const std::string& archive_file() const;

  // Name of the file being extracted while it is written (the exit handler
  // removes the unfinished file, OpenFiles::extracted, unless -jr).
  std::string out_name;
  // An extracted file kept open (OpenFiles::carry_file) because its member
  // continues on the next volume: its name, the CRC-32 of the member's bare
  // name and the date of the part written.
  std::string carry_name;
  uint32_t carry_name_crc = 0;
  uint32_t carry_mtime = 0;

  // The rewrite of the archive by a changing command: the temporary
  // archive's name and state, the archive left out of file_list.
  format::Transaction transaction;

  // What the adding commands carry from one member and volume to the next.
  pack::AddState add;

  // Command O: the header positions of the archive being ordered.
  OrderState order;

  // Volumes: the archive argument the volume names are made from, and the
  // number of the current volume (0 for the first).
  std::string volume_base_name;
  int volume_number = 0;
  bool archive_continues = false;  // the volume just processed continues
  int volume_attempts = 0;         // attempts at the same volume_number
  int volume_attempt_number = -1;  // the number those attempts were at
  // Where the first member of this volume continues a file (-jx, restart).
  uint32_t continuation_pos = 0;
  bool first_member_continues = false;

  // Restart (-jn and the -ji index file).
  int restart_volume = 0;
  uint32_t restart_pos = 0;
  int restart_flag = 0;
  bool restart_pending = false;  // the restart volume is used once

  // Counters of this archive or volume (reset by process_archive): files
  // handled, their sizes, backups seen; comments handled beside them.
  ArchiveTotals archive;
  uint64_t comments_done = 0;
  // A sealed archive whose envelope was found valid (reset by
  // process_archive), and the signer's text it names.
  bool envelope_verified = false;
  std::string envelope_signer;
  // Files and comments handled over all volumes of the current archive
  // (reset by process_archive_volumes).
  uint64_t archive_files_handled = 0;
  // Over all archives and volumes of the run.
  RunTotals totals;

  // Clock ticks at start, for the -hd t report.
  uint32_t start_ticks = 0;
  // Threads that pack or decode members ahead of the main thread; 1 does
  // everything in the main thread, as a run without them would.
  int worker_threads = 1;
  // The members that the member loop of a reading command has decoded
  // ahead, while that loop runs (commands/decode_ahead.h); null otherwise.
  unpack::DecodeAhead* decode_ahead = nullptr;

  // A fatal error is being handled: the after-add deletion and resets stop.
  bool fatal_in_progress = false;

  // Command W: the strings and the search of the current member.
  SearchState search;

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

}  // namespace ekv::driver
