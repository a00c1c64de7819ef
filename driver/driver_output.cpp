/*
 * Carries the driver's text to the message stream, the pager and the index file, and gives the
 * listing its settings and services. list_settings copies option values into a ListSettings, so
 * later option changes do not reach it. DriverListOutput forwards the listing's calls through the
 * Context it refers to, which must outlive it. A refusal at a page prompt leaves by
 * ArchiveRestart, a failed index write by fatal_error.
 */
#include "driver/driver_output.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "console/pager.h"
#include "dos/dos_disk.h"
#include "dos/dos_names.h"
#include "driver/fatal_error.h"

namespace ekv::driver {

std::string format_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up a va_list, so it runs on a copy and args stays fresh for the second pass.
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  // An empty result (0) or a format error (negative) leaves text empty. "abc" gives length 3 and a
  // 4-byte buffer, the extra byte being the terminator that assign leaves out.
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(args);
  return text;
}

void print_message(Context& ctx, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), ctx.run.message_stream);
}

void list_line(Context& ctx, std::string_view text) {
  if (console::print_paged(ctx.console, text)) throw ArchiveRestart{};
}

void index_line(Context& ctx, std::string_view prefix, const std::string& name) {
  if (!ctx.options.index_on || !ctx.files.index_file) return;
  // A string_view need not end in a null, so its length is passed as the precision.
  if (!ctx.files.index_file->printf("%.*s%s\n", static_cast<int>(prefix.size()), prefix.data(),
                                    name.c_str())) {
    fatal_error("Can't write file. Disk full?");
  }
}

void index_line(Context& ctx, std::string_view prefix) {
  index_line(ctx, prefix, ctx.header.file_name);
}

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
  s.names_to_terminal = o.comment_display != 1;
  return s;
}

// Without driver:: the name would find this member itself, not the free function.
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
