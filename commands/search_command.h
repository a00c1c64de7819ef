// Command W: the search strings, taken once per run from -jq or from the
// user, and the search of one member, which test_member runs with its output
// in search mode (the search line, the context shown around matches, the
// counts at the end).
#pragma once

#include "dos/dos_file.h"
#include "run/context.h"

namespace ekv::unpack {

// Sets up ctx.run.search: from a non-empty -jq text ('+' ignore case or '-'
// exact, context lines, a separator, the strings) or else from the prompts.
// Fatal "No strings were entered" when there is none. With context lines
// or -hw the progress indicator is off (as with -i): it would cut into the
// context text, or be drawn over the search line.
void enter_search_strings(driver::Context& ctx);

// Searches the current member of `archive` (test_member with command W):
// 1 after it was searched, 0 when check_member refused it.
int search_member(driver::Context& ctx, dos::File& archive);

}  // namespace ekv::unpack
