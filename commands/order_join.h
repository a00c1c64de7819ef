// The commands that rebuild an archive from members rather than from files:
// O writes the members of an archive in a new order (the named ones first,
// in the order of the arguments or of the list file, then every other one in
// its old order), and J appends the members of other archives to it. Both
// copy members unchanged through the rewrite transaction.
#pragma once

#include "run/order_state.h"

namespace ekv::driver {

struct Context;

// Before the archive loop of command O: one position per file_list entry.
// Path matching (-p) is forced on by the caller before the selection
// settings are taken.
void start_order(Context& ctx);

// Command O on one member read by the member loop: records its header
// position under the selecting entry (1-based `entry`, 0 for none), counts
// it and skips its data. A split member is fatal "Can't order a multiple
// volume archive".
void order_member(Context& ctx, int entry);

// After the member loop of command O: the selected members in list order,
// then the others in archive order, copied to the temporary archive; fatal
// "Order command file count mismatch" when that is not every member read.
void write_ordered_members(Context& ctx);

// Command J on one member of the target archive: copied unchanged, counted.
void join_member(Context& ctx);

// After the member loop of command J: the members of every archive of
// file_list appended in list order; a file that is not an archive is
// reported and counted as an error, and the others are still joined.
void join_archives(Context& ctx);

// After the new archive of command J is finished: with -b1 or -b2 the
// joined archives' archive bits are reset, with -d they are deleted (only
// once the new archive is in place).
void finish_join(Context& ctx);

}  // namespace ekv::driver
