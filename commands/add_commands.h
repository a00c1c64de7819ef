// The adding commands A, U and F (and M, which arrives as one of them with
// -d mode 2) in the archive loop: the action on each old member, the new
// files after the member loop, and what follows the finished archive.
#pragma once

#include <memory>

#include "commands/add.h"
#include "run/context.h"

namespace ekv::driver {

// Once, after file_list and its status are made: files that would be
// stored under a name another file already takes are left out.
void prepare_adding(Context& ctx);

// Before the first volume of an adding command: -jx (and a restart in the
// middle of a file) makes the first file packed a continuation.
void start_adding_volumes(Context& ctx);

// -v, before each volume is written: its room, with the -vr reserve on the
// run's first volume.
void start_adding_volume(Context& ctx);

// Before the member loop: the files that will replace members, packed
// ahead on worker threads (pack::ReplaceAhead); null when nothing is. The
// loop keeps it until it ends, however it is left.
std::unique_ptr<pack::ReplaceAhead> start_replacing_ahead(Context& ctx);

// One member of the old archive. entry: what find_list_entry returned
// (index + 1, or 0); selected: an entry selects it and it passed the
// filters. The member is replaced by its file, or copied unchanged.
void add_command_member(Context& ctx, int entry, bool selected);

// After the member loop: A and U pack every file still pending.
// members_read: the loop read at least one member. With -v this decides
// whether the volume is followed by another.
void add_command_new_files(Context& ctx, bool members_read);

// After finish_temp_archive: the -ji restart record, the archive bits of
// -b1/-b2, and deleting the added files for M and -d.
void add_command_finish(Context& ctx);

}  // namespace ekv::driver
