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
#include <memory>
#include <string>
#include <string_view>

#include "commands/add_rules.h"

namespace ekv::driver {
struct Context;
}

namespace ekv::pack {

// How pack_file treats a file. For replacing and updating the current
// header holds the existing member of the same name and the input archive
// is positioned at its data.
enum class PackKind {
  new_file,   // the archive has no member of its name
  replacing,  // A: the member is replaced by the file
  updating,   // U and F: the member is replaced only by a newer file
};

// What became of the file.
enum class PackOutcome {
  // A member was written for it (with -v it continues on the next volume
  // when the volume is now full); a replaced member's data are passed over.
  packed,
  // U and F: the archived copy is as new as the file; it was copied and the
  // file counts as done.
  kept,
  // -v: the file goes whole into the next volume (-vw, or not even its
  // header fits into this one); nothing of it is in this volume, and a
  // replaced member's data are passed over.
  moved,
  // Not taken: gone, left out by a filter or -q, too large, or it could not
  // be opened or read. Nothing of it is in the output, and a replaced member
  // is the current header again with the input archive at its data.
  skipped,
};

// Packs file-list entry `entry` (0-based).
PackOutcome pack_file(driver::Context& ctx, int entry, PackKind kind);

// Before the first archive of an adding command: each pending file-list
// entry whose stored member name another entry already takes (names that
// differ only in case, or -e giving two files one bare name) is skipped with
// a one-line warning, so that a run never writes two members of one name.
void check_stored_names(driver::Context& ctx);

// The members that the walk over the archive will replace (A over members
// matching the files given, U, F), packed ahead on worker threads. Before
// the walk reaches a member, its header is looked at through a read of the
// archive of its own and the walk's decision is predicted from the file
// list, the member filters, the file's date and the rules of the command;
// the files predicted to replace a member are packed in the order the walk
// reaches them. The walk itself decides every member as without workers
// and takes a packing only under the checks of the files added behind the
// members (take_packed_ahead): a wrong prediction costs a worker's time,
// nothing else. What keeps a run sequential is as for those files
// (packs_ahead), and -n (it replaces no member).
class ReplaceAhead {
 public:
  // At the walk's first member; null when the run packs every member in
  // the main thread. While it lives, ctx.run.add.replace_ahead points to
  // it.
  static std::unique_ptr<ReplaceAhead> start(driver::Context& ctx);
  // Drops the files packed ahead and joins the workers.
  ~ReplaceAhead();
  ReplaceAhead(const ReplaceAhead&) = delete;
  ReplaceAhead& operator=(const ReplaceAhead&) = delete;

  // The walk has read its next member's header (ctx.header); its data
  // start at data_start in the input archive. Drops what was packed for
  // the members passed and looks further ahead.
  void reached(int64_t data_start);

 private:
  struct Impl;
  explicit ReplaceAhead(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// After the pass over the old members of A and U: packs every pending entry
// in list order, then the volume label of -$. members_read: the pass read at
// least one member. With -v the file left over from the previous volume
// comes first (also for F), and the room check before and after the files
// may end the volume between them.
void add_new_files(driver::Context& ctx, bool members_read);

// -v: whether anything is left for a next volume (a split file's rest, a
// file moved there, files not yet tried), and the file-list entry (0-based)
// that opens it, -1 when none.
bool files_left_for_next_volume(const driver::Context& ctx);
int next_volume_entry(const driver::Context& ctx);

// -$: the drive's volume label as a member; true when one was written.
bool add_volume_label(driver::Context& ctx);

// After the new archive is finished: -b1/-b2 reset the archive bit of every
// file packed (entries 2 become 4), and -d (M) deletes the packed files.
// archive_safe: the new archive was installed, or the archive was left as it
// was because it already held every file counted as done. Without it nothing
// is deleted.
void reset_archive_bits(driver::Context& ctx);
void delete_added_files(driver::Context& ctx, bool archive_safe);

}  // namespace ekv::pack
