#include "run/run_state.h"

#include <cstring>

#include "base/name_match.h"

namespace ekv::driver {

const std::string& RunState::archive_file() const {
  if (!archive_spelling.empty() && select::equal_ignoring_case(archive_spelling, archive_name)) {
    return archive_spelling;
  }
  return archive_name;
}

bool command_changes_archive(char command) {
  return command != 0 && std::strchr("ACDFGJKMNORUYZ", command) != nullptr;
}

bool command_adds_files(char command) {
  return command != 0 && std::strchr("AFJMU", command) != nullptr;
}

}  // namespace ekv::driver
