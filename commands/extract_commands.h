// The reading commands that unpack members: E (and X, B), P (and S), T and
// W, and the -jt test that a reading command runs before its members.
#pragma once

#include <memory>

#include "cmdline/options.h"
#include "commands/decode_ahead.h"
#include "run/context.h"

namespace ekv::driver {


// The start-up prompts of command B ("Enter system command: ") and W (the
// search strings).
void prepare_extract_command(Context& ctx);

// Decoding ahead for the member loop of commands E, P, T and W over
// ctx.files.input_archive (at its first member): null when every member is
// decoded in the main thread. The loop keeps it while it runs.
std::unique_ptr<unpack::DecodeAhead> start_member_decoding(Context& ctx);

// The action of commands E, P, T and W on one member of the input archive,
// the sequence-th of the archive; `selected` when a list entry selects it
// and it passed the filters.
void act_on_extract_member(Context& ctx, bool selected, long sequence);

// A reading command after the archive header: with -jt every member is
// tested first (any error ends the run with "Found %5d error(s)!", else the
// archive is back at its first member); command E with -z writes the archive
// comment to the -z file.
void before_reading_members(Context& ctx);

// After the last volume of an archive: an extracted file still waiting for
// its next part is closed and dated.
void finish_extract_volumes(Context& ctx);

}  // namespace ekv::driver
