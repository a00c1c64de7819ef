/*
 * Command output goes raw to the message stream, through the pager, whose refusal becomes an
 * exception, or to the index file, where a failed write is fatal.
 */
#include "run/run_output.h"

#include <cstdio>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "console/pager.h"

namespace ekv::driver {

void print_message(Context& ctx, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), ctx.dos_settings.message_stream);
}

void list_line(Context& ctx, std::string_view text) {
  if (console::print_paged(ctx.console, text)) throw ArchiveRestart{};
}

void index_line(Context& ctx, std::string_view prefix, const std::string& name) {
  if (!ctx.options.index_on || !ctx.files.index_file) return;
  // The precision bounds the prefix, since a string_view need not end in a null.
  if (!ctx.files.index_file->printf("%.*s%s\n", static_cast<int>(prefix.size()), prefix.data(),
                                    name.c_str())) {
    fatal_error(fatal::disk_full);
  }
}

void index_line(Context& ctx, std::string_view prefix) {
  index_line(ctx, prefix, ctx.header.file_name);
}

}  // namespace ekv::driver
