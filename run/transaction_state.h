// The state of the archive rewrite transaction (commands/transaction.h):
// the temporary archive's name and state, the archive left out of file_list
// and the facts the install needs. One lives in the run state for the run,
// where the exit handler finds it.
#pragma once

#include <cstdint>
#include <string>

#include "dos/file_identity.h"

namespace ekv::format {

enum class TempState : int8_t {
  creating = -1,   // the temporary archive is being created
  open = 0,        // it is open and being written (or none exists)
  installing = 1,  // it is being put in the place of the archive
};

// -v with an adding command: whether the volume being written is followed
// by another, as the add phase decides; undecided leaves it to the members
// read (an update of existing volumes).
enum class NextVolume : int8_t { undecided, follows, none };

// The state of the transaction; one lives in the run state for the run.
struct Transaction {
  // Empty when no temporary archive exists.
  std::string temp_archive_name;
  TempState temp_state = TempState::open;

  // Between hide_archive and unhide_archive: the archive file, left out of
  // file_list by identity so that it is never added to itself.
  bool archive_hidden = false;
  dos::FileIdentity hidden_identity;

  // Set by start_temp_archive for the archive being rewritten.
  bool archive_existed = false;
  dos::FileIdentity archive_identity;  // of the input as opened and locked
  uint32_t archive_mtime = 0;          // its date before the update (-s1)
  int32_t after_archive_header_pos = 0;  // output position after the archive header
  bool members_ended = false;  // the end marker is written
  // The output position after the last member known to be written whole
  // (mark_members_whole): a header started at or after it belongs to a
  // member that a break may have cut off.
  int64_t whole_members_end = 0;

  // -w: the copy of the temporary archive next to the archive, renamed over
  // it once complete; empty when none.
  std::string staging_name;
  // The rename of the install happened: the old archive is gone.
  bool installed = false;
  // The temporary archive is the only copy of the result (a new archive
  // whose name was taken meanwhile): the exit handler keeps it.
  bool keep_temp_archive = false;

  // Multi-volume writing. The archive header written carries flag_volume.
  bool header_continues = false;
  // Reset by start_temp_archive; set by the add phase.
  NextVolume next_volume = NextVolume::undecided;
  // Set by the driver for each volume before start_temp_archive: the
  // previous volume says that the set continues here, so this volume is
  // written even when nothing was added to it; and the file already under
  // the volume's name that the user agreed to write over (the install
  // replaces that file and no other).
  bool volume_announced = false;
  dos::FileIdentity replaces;
};

}  // namespace ekv::format
