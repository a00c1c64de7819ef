// The short and the full help screens.
#pragma once

#include <string_view>

#include "console/console.h"

namespace ekv::console {

enum HelpScreen : int {
  help_short = 0,  // no command, or an invalid command letter
  help_full = 1,   // -?
};

// The text of a screen, line feeds as line ends.
std::string_view help_text(int which);

// Both screens as stored, separated by the one '~'.
std::string_view stored_help_text();

// Prints a screen with the paged printer. Help pages by default: the -jp
// state is turned over for it, so -jp given means no pauses. Pauses only on
// a terminal and without -y. The caller ends the run afterwards.
void show_help(Console& console, int which);

}  // namespace ekv::console
