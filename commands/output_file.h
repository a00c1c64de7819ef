// Decisions about output files before a member is written: what to do with
// a file that exists (-n, -f, -u, -c, -y, -jo, -jx and the -jy letters), the
// append question for a file a previous volume began, missing directories,
// unique names and the dialogue for a new name. Also the safe output name of
// a stored path, and open_checked for the other files the program creates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dos/dos_output.h"

namespace ekv::dos {
class File;
}
namespace ekv::driver {
struct Context;
}

namespace ekv::unpack {

// The member's continuation state as extraction sees it; check_output may
// clear it (the member is then written from its start as a new file).
struct Continuation {
  bool continues = false;         // the member continues one from the previous volume
  uint32_t continuation_pos = 0;  // where its bytes go in the output file
  int64_t data_start = 0;         // where the member's data begin in the input archive
};

// An output name and how much of it is trusted. Its first `trusted`
// characters (the base directory, or the folder of a name the user gave)
// are opened by name; the rest, a path from the archive, is walked beneath
// them one component at a time and never through a link, so that nothing
// is made or written outside them.
struct OutputName {
  std::string name;
  size_t trusted = 0;
  dos::OutputTree* tree = nullptr;  // what the run knows of the directories, if anything
  dos::OutputTarget target() const { return {name.substr(0, trusted), name.substr(trusted), tree}; }
};

// A name the user gave (-jw, a typed new name, a -jf path): all but its last
// component is trusted.
OutputName user_output_name(std::string name);

// What check_output decided about a member's output file.
enum class OutputDecision {
  write,         // write it (with -jo under the unique name put in `name`)
  skip,          // skip the member (the reason is printed)
  skip_counted,  // skip it and count an error
  declined,      // the user declined: the caller may offer a new name
};
OutputDecision check_output(driver::Context& ctx, OutputName& name, Continuation& cont);

enum class NewName {
  given,    // a new name that check_output accepted is in `name`
  skipped,  // the member was skipped ("Skipped %s\n", its data skipped, an error counted)
};
NewName ask_new_name(driver::Context& ctx, OutputName& name, Continuation& cont);

enum class Directories {
  ready,    // every directory exists
  refused,  // one was refused by the user or could not be made
};
// Makes the directories above the name (and the name itself for a directory
// member, file_type 3); below the trusted part through the walk.
Directories make_dirs(driver::Context& ctx, const OutputName& name, bool no_ask, int file_type);

// The first free name of NAME.000 .. NAME.999 (the extension replaced), in
// `name`; false when all 1000 exist ("%s exists, " printed).
bool unique_name(driver::Context& ctx, OutputName& name);

// Opens a file the program creates, asking first when it exists (unless -y
// or -jyo; No is fatal "Can't open %s"). Null when the open itself fails.
std::unique_ptr<dos::File> open_checked(driver::Context& ctx, const std::string& name,
                                        std::string_view mode);

// Moves the archive past the current member's data (from where the data
// began); compressed_size is not changed.
void skip_member_from(driver::Context& ctx, dos::File& archive, int64_t data_start);

// The path to append to base_dir for a stored name under the safety rules:
// drive prefixes and every leading separator ('\' or '/') dropped, leading
// ".\" dropped; empty when the name must be refused (a ".." component, a
// control character anywhere, or a bare name "." or ".." or nothing at
// all).
std::string safe_relative_path(std::string_view stored);

// Whether a directory component of the name's walked part is a symbolic
// link on disk (such a member is refused: it could lead outside the base).
// With `include_last` the whole name is tested too.
bool path_has_symbolic_link(const OutputName& name, bool include_last);

// A name as shown in messages: the display padding of the progress lines,
// control characters shown as '?' unless -ja.
std::string shown_name(const driver::Context& ctx, std::string_view name, bool padded = true);

}  // namespace ekv::unpack
