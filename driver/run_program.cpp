#include "driver/run_program.h"

#include <cstdio>

#include "driver/fatal_error.h"
#include "driver/run_state.h"

namespace ekv::driver {

int run_program(int argc, char** argv) {
  (void)argv;
  RunState run;
  std::fprintf(run.message_stream, "EKV 2.41a  Jul 10 1993\n\n");
  if (argc <= 1) return run.exit_code;
  return run.exit_code;
}

}  // namespace ekv::driver
