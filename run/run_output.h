// How the commands print: formatted messages, the paged listing line that
// can abort the current archive, and the index-file line.
#pragma once

#include <string>
#include <string_view>

#include "base/format_text.h"

#include "run/context.h"

namespace ekv::driver {

// Thrown by list_line when the user declines to go on at a page prompt;
// process_archive catches it (its restart point), closes the archive and
// returns, and the run goes on with the next archive.
struct ArchiveRestart {};


// Writes a text on the message stream as it is (no paging).
void print_message(Context& ctx, std::string_view text);

// Hands a text to the paged printer; throws ArchiveRestart when the user
// answers No at its pause question.
void list_line(Context& ctx, std::string_view text);

// With -ji, writes "%s%s\n" with the prefix and the current member's name to
// the index file (fatal "Can't write file. Disk full?" when that fails).
// Without -ji it does nothing.
void index_line(Context& ctx, std::string_view prefix);
void index_line(Context& ctx, std::string_view prefix, const std::string& name);

}  // namespace ekv::driver
