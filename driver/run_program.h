// The program from start to exit: start-up, the archive loop and the end of
// the run. main only calls run_program and returns its status.
#pragma once

namespace ekv::driver {

// Runs the whole program on the command line; returns the exit status. Every
// way out (normal end, fatal error, Quit, Ctrl-Break) passes the exit
// handler before it returns.
int run_program(int argc, char** argv);

}  // namespace ekv::driver
