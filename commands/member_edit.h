// The commands that edit members of an existing archive: delete (D, and K
// and E with -d as the command line normalises them), comment (C, and the
// archive comment of -z on any changing command) and rename (N). Each runs
// inside the rewrite transaction: a deleted member is simply not copied, a
// commented or renamed member is copied with its changed header.
#pragma once

#include <string>
#include <string_view>

#include "run/context.h"

namespace ekv::driver {

// The most a comment holds: 2047 characters and the terminating 0 in the
// 2048-byte comment buffer.
constexpr size_t comment_buffer_size = 2048;
// The interactive comment: at most 25 lines of at most 79 characters.
constexpr int comment_lines_max = 25;
constexpr size_t comment_line_length = 79;


// Command D (also K, and E with -d): 1 when the current member is to be
// dropped (it is counted in files_done and "Deleting %s" is printed; its
// data have been read past), 0 to keep it (the input archive is then at
// the member's data, ready to be copied). -q asks first; -d mode 10
// extracts the member and keeps it unless that succeeded; -n keeps a
// member whose file exists under the base directory.
int delete_member(Context& ctx);

// Replaces the comment of the current header (member or archive header):
// from `comment_file` when it is not empty ("NUL" is an empty comment),
// else from the user at the prompt, where a first line starting with the
// list character names a comment file. `name` is what the messages call
// the member. 1 when the comment was replaced; 0 when nothing was entered.
// A comment of a single blank line removes the comment.
int set_comment(Context& ctx, std::string_view comment_file, std::string_view name);

// The comment read from a comment file, as set_comment stores it: whole
// lines while they fit in the comment buffer with 4 characters to spare.
// "NUL" gives an empty comment. Fatal "Can't open %s" when it cannot be
// opened.
std::string read_comment_file(Context& ctx, std::string_view comment_file);

// Command C and -z on the archive header just prepared: sets the archive
// comment when the command and switches ask for it, counting a comment
// when it was set.
void set_archive_comment(Context& ctx);

// Command N: asks for a new name for the current member. 1 when it got
// one (the header is rebuilt), 0 when the answer was empty.
int rename_member(Context& ctx);

// Commands C, D and N on one member read by the member loop: the command's
// action on a selected member, then the member copied to the temporary
// archive unless it was deleted; members not selected are copied
// unchanged.
void edit_member_by_command(Context& ctx, bool selected);

}  // namespace ekv::driver
