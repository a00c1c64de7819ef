// Putting files into an archive: the commands A, U, F and M (M arrives as A,
// F or U with -d mode 2). pack_file takes one file-list entry, writes a
// provisional header, packs the file behind it through the encoders (falling
// back to storing when packing does not pay), writes the final header over
// the provisional one and prints the file's line. Around it: the add phase
// after the pass over the old members, the volume label of -$, and the
// after-add steps (-b1/-b2 archive bits, deleting the added files of M and
// -d).
//
// Everything here runs inside the rewrite transaction (commands/transaction.h):
// members go to its output archive, replaced members come from the input
// archive in ctx.files.input_archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "commands/add_rules.h"

namespace ekv::driver {
struct Context;
}

namespace ekv::pack {

// Packs file-list entry `entry` (0-based). update_mode: U or F replacing an
// existing member, which only a newer file replaces. replacing: the current
// header holds the existing member of the same name and the input archive
// is positioned at its data.
//
// Returns 1 when the file was handled (packed, or the archived copy kept as
// the newer one), 0 when it was skipped or failed. On 0 nothing of this file
// is left in the output and, for a replaced member, the input archive and
// the current header are as they were, unless ctx.run.add.member_consumed
// says the old member has already been written (kept as the newer copy).
int pack_file(driver::Context& ctx, int entry, bool update_mode, bool replacing);

// Before the first archive of an adding command: each pending file-list
// entry whose stored member name another entry already takes (names that
// differ only in case, or -e giving two files one bare name) is skipped with
// a one-line warning, so that a run never writes two members of one name.
void check_stored_names(driver::Context& ctx);

// After the pass over the old members of A and U: packs every pending entry
// in list order, then the volume label of -$. members_read: the pass read at
// least one member.
void add_new_files(driver::Context& ctx, bool members_read);

// -$: the drive's volume label as a member. 1 when one was written.
int add_volume_label(driver::Context& ctx);

// After the new archive is finished: -b1/-b2 reset the archive bit of every
// file packed (entries 2 become 4), and -d (M) deletes the packed files.
// archive_safe: the new archive was installed, or the archive was left as it
// was because it already held every file counted as done. Without it nothing
// is deleted.
void reset_archive_bits(driver::Context& ctx);
void delete_added_files(driver::Context& ctx, bool archive_safe);

}  // namespace ekv::pack
