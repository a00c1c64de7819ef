// User queries: every question of the program goes through query().
#pragma once

#include <string_view>

#include "console/console.h"

namespace ekv::console {

// What an empty answer (or Enter in single-key mode) means.
enum BlankAnswer : int {
  blank_refused = 0,
  blank_means_yes = 1,
  blank_means_no = 2,
};

// Writes the prompt (when not empty) on the message stream and reads the
// answer: true for Yes, false for No. Quit ends the run with status 1
// (through ekv::exit_run); end of input is fatal. Types 1..13 also accept
// Always and Skip (remembered for that type), Global (sets -y) and Command
// (runs one command, then asks again). Reads lines unless -jyy asks for
// single keys; -jyr discards type-ahead first. The callers format the
// prompt and decide, from -y and the -jy letters, whether to ask at all.
bool query(Console& console, int blank_rule, int query_type, std::string_view prompt = {});

// "Press ENTER to continue: " (Enter means Yes).
bool pause_prompt(Console& console);

// "COMMAND> ", then runs the line typed (blanks and tabs trimmed) unless
// it is empty.
void run_one_command(Console& console);

}  // namespace ekv::console
