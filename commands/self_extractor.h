// Self-extracting archives: with -je (or -je1) a changing command writes its
// new archive behind one of the two stored self-extractor modules and
// installs it under the archive's name with ".EXE"; the source archive is
// kept.
#pragma once

#include <string>

namespace ekv::driver {
struct Context;
}
namespace ekv::dos {
class File;
}

namespace ekv::format {

// The output name: the first '.' of the bare name and all after it become
// ".EXE", or ".EXE" is appended (a dot in a directory name is not an
// extension).
std::string sfx_name(const std::string& archive_name);

// Writes the module of mode 1 (-je) or 2 (-je1) at the start of the empty
// temporary archive; a failed write is fatal "Can't write file. Disk full?".
void write_sfx_module(dos::File& out, int mode);

// Puts the finished temporary archive `install_name` in place as
// sfx_name(archive name), with execute permission. A file of that name is
// first renamed to its ".BAK" name with -k, or else (unless -y or -jyo)
// replaced only after "%s exists, " "Overwrite? "; No, or a failure to
// delete it, is fatal "Can't delete %s". Prints "Self-extractor created.".
void install_self_extractor(driver::Context& ctx, const std::string& install_name);

}  // namespace ekv::format
