/*
 * Passes the arguments to run_program and returns its exit code.
 */
#include "driver/run_program.h"

int main(int argc, char** argv) { return ekv::driver::run_program(argc, argv); }
