#include "run/run_output.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/fatal_error.h"
#include "console/pager.h"

namespace ekv::driver {

std::string format_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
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
  if (!ctx.files.index_file->printf("%.*s%s\n", static_cast<int>(prefix.size()), prefix.data(),
                                    name.c_str())) {
    fatal_error("Can't write file. Disk full?");
  }
}

void index_line(Context& ctx, std::string_view prefix) {
  index_line(ctx, prefix, ctx.header.file_name);
}

}  // namespace ekv::driver
