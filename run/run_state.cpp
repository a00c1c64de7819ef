/*
 * Gives the stored spelling only while it matches archive_name apart from case, else archive_name.
 */
#include "run/run_state.h"

#include "base/name_match.h"

namespace ekv::driver {

const std::string& RunState::archive_file() const {
  if (!archive_spelling.empty() && select::equal_ignoring_case(archive_spelling, archive_name)) {
    return archive_spelling;
  }
  return archive_name;
}

}  // namespace ekv::driver
