// Command W's state in the run state (commands/search_command.h enters the
// strings and searches each member with it).
#pragma once

#include <memory>
#include <string>

#include "unpack/text_search.h"

namespace ekv::driver {

struct SearchState {
  // The strings and the counts of the current member; set once the strings
  // are entered, before the first archive is opened.
  std::unique_ptr<unpack::TextSearch> search;
  // "Searching %-60s " with the current member's name.
  std::string search_line;
};

}  // namespace ekv::driver
