/*
 * Connects the listing to a run: list_settings copies the switches out of the context, and
 * DriverListOutput passes each call on to the console, the disk functions or the run's output and
 * error count. The settings are a snapshot, so a later change in the context does not reach them.
 */
#include "commands/listing_output.h"

#include "base/fatal_error.h"
#include "console/pager.h"
#include "dos/dos_disk.h"
#include "dos/dos_names.h"
#include "run/run_output.h"

namespace ekv::driver {

ListSettings list_settings(const Context& ctx) {
  const cmdline::Options& o = ctx.options;
  ListSettings s;
  s.verbose = ctx.command_line.verbose_list;
  s.verbose_mode = o.verbose;
  s.exclude_paths = o.exclude_paths;
  s.only_new = o.only_new != 0;
  s.base_dir = ctx.run.base_dir;
  s.disk_space_on = o.disk_space_on != 0;
  s.disk_space_min = static_cast<uint32_t>(o.disk_space_min);
  s.index_on = o.index_on != 0;
  // A comment_display of 1 leaves control characters in names as they are.
  s.names_to_terminal = o.comment_display != 1;
  return s;
}

// Without driver:: the name would find this member function itself.
void DriverListOutput::list_line(std::string_view text) { driver::list_line(ctx_, text); }

void DriverListOutput::print_comment_text(std::string_view text) {
  console::print_comment_text(ctx_.console, text);
}

bool DriverListOutput::file_exists(const std::string& name) { return dos::file_exists(name) != 0; }

uint32_t DriverListOutput::disk_free(const std::string& base_dir) { return dos::disk_free(base_dir); }

void DriverListOutput::index_line(std::string_view prefix, const std::string& name) {
  driver::index_line(ctx_, prefix, name);
}

void DriverListOutput::count_error() { ctx_.run.count_error(exit_warning); }

}  // namespace ekv::driver
