// Pieces shared by the files of cmdline/ that are not part of its interface.
#pragma once

#include <string>

#include "cmdline/options.h"

namespace ekv::cmdline {

// -x value: a name, or with list files on a list-file name after list_char
// whose lines are added. The first -x of the run restarts the list.
void add_exclusion(SwitchState& state, Options& options, const std::string& value,
                   const FileProbe& probe);

// '/' becomes '\'.
void slashes_to_backslashes(std::string& name);

}  // namespace ekv::cmdline
