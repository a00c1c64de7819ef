#include "console/help.h"

#include "cmdline/options.h"
#include "console/pager.h"

namespace ekv::console {

std::string_view help_text(int which) {
  std::string_view text = stored_help_text();
  std::size_t split = text.find('~');
  return which == help_short ? text.substr(0, split) : text.substr(split + 1);
}

void show_help(Console& console, int which) {
  // Help pages unless -jp was given: the switch turns the default over.
  cmdline::Flag given = console.options.pause_screens;
  console.options.pause_screens = given ? 0 : 1;
  print_paged(console, help_text(which));
  console.options.pause_screens = given;
  std::fflush(console.message_stream);
}

}  // namespace ekv::console
