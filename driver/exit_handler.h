// The last step of every run, normal, fatal or by Ctrl-Break.
#pragma once

#include "run/context.h"

namespace ekv::driver {

// Closes the files of the run, deletes an unfinished extracted file (unless
// -jr), turns the last header of an open temporary archive into an end
// marker, puts a hidden archive back, deletes the temporary archive (unless
// -jk, or while it is being installed), restores standard output after -*,
// reports a failed standard output and, with -hd t, the ticks of the run.
// Never throws: a failure here must not hide the run's own status.
void exit_handler(Context& ctx);

// Standard output on the console again after -* or -*1 put it on NUL.
// False when the console cannot be opened (standard output is then closed).
bool reopen_stdout_on_console();

}  // namespace ekv::driver
