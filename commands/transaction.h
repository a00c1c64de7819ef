// The archive rewrite transaction. No command changes an archive in place:
// a changing command writes a complete new archive into a temporary file
// ("EKVTEMP.$nn" in the -w directory or the archive's own), copies the
// members it leaves alone, and only at the end puts the new archive in the
// place of the old one.
//
// The promises, on every way out:
// - Until the install, the archive is untouched. A fatal error or a break
//   while members are written removes the temporary archive (with -jk it
//   is kept, ending before the member being written).
// - The install is one atomic rename over the archive (after an fsync of
//   the new file; the directory is synced after it), so under the
//   archive's name there is always either the old or the new archive,
//   complete. A new archive never replaces a file that appeared under its
//   name meanwhile. The new archive keeps the permission bits of the old.
// - The input archive stays open, holding its sharing lock, from the open
//   in process_archive until the install: a second run changing the same
//   archive meanwhile fails to open it.
//
// Use, for a changing command (the driver does this):
//   hide_archive / build file_list / unhide_archive     (adding commands)
//   open the input archive (open_locked_archive)
//   start_temp_archive                                 (false: return)
//   find the archive header; copy_archive_prefix; read it
//   prepare_archive_header                             (false: return)
//   [command C / -z: set the archive comment on ctx.header]
//   write_archive_header
//   per member: copy_member(mode), skip_member_data, or the command's own
//     writing (pack_file) through output_archive()
//   finish_temp_archive
// and the exit handler calls transaction_exit_handler.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "run/transaction_state.h"

namespace ekv::dos {
class File;
}
namespace ekv::driver {
struct Context;
}

namespace ekv::format {

// Copy modes of copy_member.
enum CopyMode : int {
  copy_unchanged = 0,
  copy_without_path = 1,
  copy_garbled = 2,
  copy_marked = 3,
  copy_unmarked = 4,
};

// Tests the members of an archive read back from its first member, as
// command T would (the -jt check of the temporary archive). The driver
// gives one to finish_temp_archive; errors are counted in the run state.
class TempArchiveTester {
 public:
  virtual ~TempArchiveTester() = default;
  // `archive` is positioned after its archive header (ctx.header holds it).
  virtual void test_members(driver::Context& ctx, dos::File& archive) = 0;
};

// Adding commands whose archive exists, around the building of file_list:
// hide_archive takes the archive's identity; unhide_archive drops every
// file_list entry that is the archive itself (under any name) and clears it.
void hide_archive(driver::Context& ctx);
void unhide_archive(driver::Context& ctx);

// Opens the existing archive for a changing command (mode "rb+") with its
// sharing lock, and records its identity. A lock won on a file that no
// longer carries the name (another run renamed its new archive over it
// meanwhile) is given up and the name opened again. Null when the archive
// cannot be opened.
std::unique_ptr<dos::File> open_locked_archive(driver::Context& ctx, const char* mode);

// The beginning of process_archive for changing commands: the announcement,
// the check that a new archive's name can be created, the temporary archive
// (ctx.files.output_archive) and the free-space question of -v. False when
// process_archive is to end (the temporary archive is then discarded).
bool start_temp_archive(driver::Context& ctx);

// The bytes before the archive's first header (a self-extractor in front),
// copied unchanged to the temporary archive; the input is left at
// header_pos. Nothing when header_pos is 0 or a self-extractor is made.
void copy_archive_prefix(driver::Context& ctx, int32_t header_pos);

// ctx.header holds the archive header (read, or new for a new archive).
// Refuses a secured archive ("Can't update an EKV-SECURED archive!", status
// 4, the temporary archive discarded: returns false). Otherwise stamps the
// update time, applies -jb/-jb1 and packs it.
bool prepare_archive_header(driver::Context& ctx);
// Writes the prepared archive header to the temporary archive.
void write_archive_header(driver::Context& ctx);

// The output stream (the temporary archive) for commands that write
// members themselves.
dos::File& output_archive(driver::Context& ctx);

// Copies the current member (ctx.header and compressed_size bytes of data
// from `input`) to the temporary archive in the given mode. Modes 2-4
// print their line ("Garbling ", "Marking   ", "Unmarking "); mode 2 counts
// a member it garbles in run.archive.files_done (the other commands count
// their own members).
void copy_member(driver::Context& ctx, int mode, dos::File& input);

// Moves the input archive past the current member's data.
void skip_member_data(driver::Context& ctx);

// Records that every member written to the temporary archive so far is
// whole (called between members): a -jk archive kept after a break then
// keeps them all, and leaves out only a member the break cut off.
void mark_members_whole(driver::Context& ctx);

// After the member loop (and the adding commands' new files). Command D
// asks "OK to delete %d files? " for a lone *.* (unless -y or -jyd) and
// deletes an archive left without members ("Deleting empty archive %s\n").
// When nothing changed (run.archive.files_done and run.comments_done are
// 0) the temporary archive is discarded and the archive file left
// untouched. Otherwise: the end marker, for command Z the seal
// (seal_temp_archive), the -jt test (through `tester`;
// without one -jt is refused as not available), with -w the copy next to
// the archive, and the install (-k keeps the old archive as .BAK). Closes
// the input. Returns false when the user refused the deletion of every
// member: the archive is left as it was and the archive's processing ends
// there, without a summary.
bool finish_temp_archive(driver::Context& ctx, TempArchiveTester* tester);

// Closes and deletes the temporary archive; the archive stays as it was.
void discard_temp_archive(driver::Context& ctx);

// The exit handler's part: close the temporary archive, forget a hidden
// archive, delete the partial -w copy and the temporary archive. A
// temporary archive kept (-jk, or the only copy of the work) is cut to end
// before the member being written, after the last member the disk holds
// whole. Never throws.
void transaction_exit_handler(driver::Context& ctx);

}  // namespace ekv::format
