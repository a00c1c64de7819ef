// What the console layer needs from dos/ beyond the input source: terminal
// tests and the break check. Internal to console/.
#pragma once

#include <cstdio>

namespace ekv::console {

// The stream is a terminal.
bool stream_is_terminal(std::FILE* stream);

// Acts on a pending Ctrl-Break (ends the run when one was recorded).
void check_break();

}  // namespace ekv::console
