#include "run/run_state.h"

#include <cstring>

namespace ekv::driver {

bool command_changes_archive(char command) {
  return command != 0 && std::strchr("ACDFGJKMNORUYZ", command) != nullptr;
}

bool command_adds_files(char command) {
  return command != 0 && std::strchr("AFJMU", command) != nullptr;
}

}  // namespace ekv::driver
