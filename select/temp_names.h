// Temporary names and forward skips that need the disk.
#pragma once

#include <cstdint>
#include <string>

#include "dos/dos_file.h"

namespace ekv::dos {
struct Settings;
}

namespace ekv::select {

// path_pattern is a path whose bare name holds one "%02d" field (the program
// uses "EKVTEMP.$%02d", for temporary archives, after the directory of the
// archive or of -w). Fills in the first of 00..99 that names no existing
// file, or that names a stale temporary archive, which is deleted: an
// archive (its first header found) that no end marker finishes, left by a
// run that was killed, and that no running process holds (a writer locks
// its temporary archive for as long as it writes it). A finished one (kept
// by -jk, or the only copy of a run's work) and a file that is not an
// archive are never deleted. When all 100 are taken the run ends with
// "Can't open %s" and the last name tried. Only the bare name is formatted:
// '%' in the directory is taken literally.
void unique_temp_name(const dos::Settings& settings, std::string& path_pattern);

// Moves forward in an input stream. A move of 0 to 4095 bytes from the
// current position is read and discarded (text streams cannot seek); any
// other move is a seek. False when the seek failed or the data ended early.
bool skip_forward(dos::File& stream, std::int32_t distance,
                  dos::SeekOrigin origin = dos::SeekOrigin::current);

}  // namespace ekv::select
