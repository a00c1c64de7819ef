// The security envelope in the commands: the check of a sealed archive
// before its members are read, the closing lines that name its signer, and
// the seal that command Z puts on its new archive.
#pragma once

#include "run/context.h"

namespace ekv::dos {
class File;
}

namespace ekv::driver {

// A reading command without -he on an archive whose header (ctx.header,
// just read) has flag_secured. An envelope of version 3 or more is not
// checked ("Can't handle EKV-SECURITY version %d\n"). Otherwise prints
// "*** Verifying EKV SECURITY envelope ... " and checks it: valid, "Valid
// envelope!\n", the input back at the first member and the archive marked
// verified; damaged, after a pause of 5 seconds "\n*** Damaged EKV-SECURED
// archive!\n", the archive closed and an error counted (status 4), and false:
// the archive is not processed.
bool check_archive_envelope(Context& ctx);

// After the summary of a verified archive: the signer's text and, when it
// asks for them, the distribution notices. Nothing for other archives.
void print_envelope_signature(Context& ctx);

// Command Z, after the end marker of the new archive `out`: "Working...",
// the archive header marked secured with the envelope's position (the end)
// and length (from the archive header to the end), and the envelope appended
// with the key from the file named by the environment variable EKV_KEY. No
// such variable, or a key file that cannot be read or is not a signer's
// text: a pause of 5 seconds and fatal "Bad or missing SECURITY key".
void seal_temp_archive(Context& ctx, dos::File& out);

}  // namespace ekv::driver
