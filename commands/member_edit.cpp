#include "commands/member_edit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "base/name_match.h"
#include "commands/extract.h"
#include "commands/output_file.h"
#include "commands/transaction.h"
#include "console/pager.h"
#include "console/query.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "format/header.h"
#include "run/run_output.h"
#include "select/path_names.h"

namespace ekv::driver {

namespace {

// Room a comment file leaves at the end of the comment buffer.
constexpr size_t comment_file_reserve = 4;
constexpr size_t new_name_length = 511;

// The name as it is stored in the header (with '/' separators when
// flag_slash_path is set, host bytes unchanged), which file_name decodes.
std::string stored_name(const format::Header& h) {
  // A damaged header may claim a fixed part longer than its body.
  const size_t body = std::min<size_t>(h.header_size, h.header_buf.size());
  const auto* begin = h.header_buf.data() + std::min<size_t>(h.fixed_size, body);
  const auto* end = h.header_buf.data() + body;
  const auto* nul = std::find(begin, end, uint8_t{0});
  const size_t length = std::min<size_t>(static_cast<size_t>(nul - begin), format::max_name_length);
  return std::string(reinterpret_cast<const char*>(begin), length);
}

// -q: the question before each selected member.
bool confirm(Context& ctx, const char* question) {
  if (!ctx.options.query_each) return true;
  return console::query(ctx.console, console::blank_refused, console::query_each_file,
                        format_text(question, unpack::shown_name(ctx, ctx.header.file_name, false).c_str()));
}

void flush_messages(Context& ctx) { std::fflush(ctx.dos_settings.message_stream); }

// The comment typed at the prompt, or read from the file its first line
// names. False when the first line was empty: nothing was entered.
bool ask_comment(Context& ctx, std::string_view name, std::string& comment) {
  const cmdline::Options& o = ctx.options;
  print_message(ctx, format_text("Enter up to %d comment lines for %.*s (C/R ends):\n",
                                    comment_lines_max, static_cast<int>(name.size()),
                                    name.data()));
  comment.clear();
  for (int n = 1; n <= comment_lines_max; ++n) {
    print_message(ctx, format_text("%02d> ", n));
    flush_messages(ctx);
    const std::string line = ctx.console.input->read_line(comment_line_length);
    if (line.empty()) return n > 1;
    if (n == 1 && line[0] == o.list_char) {
      std::string file = line.substr(1);
      if (o.unix_paths) std::replace(file.begin(), file.end(), '/', '\\');
      comment = read_comment_file(ctx, file);
      return true;
    }
    comment += line;
    comment += '\n';
  }
  return true;
}

}  // namespace

std::string read_comment_file(Context& ctx, std::string_view comment_file) {
  std::string comment;
  if (select::equal_ignoring_case(comment_file, "NUL")) return comment;
  auto file = dos::open_or_fatal(ctx.dos_settings, comment_file, "r");
  char line[comment_buffer_size];
  while (file->gets(line, sizeof line)) {
    const size_t length = std::strlen(line);
    if (length + comment.size() + comment_file_reserve >= comment_buffer_size) break;
    comment.append(line, length);
    // A last line without its line end still ends the comment with one
    // (the reserve leaves room for it), so no character is lost.
    if (length == 0 || line[length - 1] != '\n') comment += '\n';
  }
  // A comment file that could not be read to its end must not replace a
  // comment with what was read of it.
  if (file->error()) fatal_error(fatal::read_failed);
  file->close();
  return comment;
}

int set_comment(Context& ctx, std::string_view comment_file, std::string_view name) {
  format::Header& h = ctx.header;
  print_message(ctx, format_text("Current comment for %.*s:\n", static_cast<int>(name.size()),
                                    name.data()));
  console::print_comment_text(ctx.console, h.comment);

  std::string comment;
  if (!comment_file.empty()) {
    comment = read_comment_file(ctx, comment_file);
  } else if (!ask_comment(ctx, name, comment)) {
    return 0;
  }
  if (comment == " \n") comment.clear();
  format::store_name_and_comment(h, stored_name(h), comment);
  return 1;
}

void set_archive_comment(Context& ctx) {
  const cmdline::Options& o = ctx.options;
  const bool for_command_c = ctx.run.command == 'C' && !(o.file_comment && !o.archive_comment);
  if (!for_command_c && !o.archive_comment) return;
  const std::string file =
      select::typed_lookup_name(o.archive_comment_file, o.typed.archive_comment_file);
  if (set_comment(ctx, file, ctx.run.archive_name) == 1) {
    ++ctx.run.comments_done;
  }
}

int rename_member(Context& ctx) {
  format::Header& h = ctx.header;
  print_message(ctx, format_text("Current filename: %s\n", unpack::shown_name(ctx, h.file_name, false).c_str()));
  print_message(ctx, "Enter new filename (C/R skips): ");
  flush_messages(ctx);
  std::string name = ctx.console.input->read_line(new_name_length);
  select::trim_blanks(name);
  if (name.empty()) return 0;

  const std::string comment = h.comment;
  // Under -ju a typed '/' separates directories, as in every other name.
  if (ctx.options.unix_paths) select::to_backslash_separators(name);
  select::uppercase_in_place(name);
  h.name_pos = static_cast<uint16_t>(select::split_path(name));
  format::slash_convert(name, h.header_flags);
  format::pack_header(h);
  format::store_name_and_comment(h, name, comment);
  return 1;
}

int delete_member(Context& ctx) {
  const cmdline::Options& o = ctx.options;
  format::Header& h = ctx.header;
  dos::File& in = *ctx.files.input_archive;
  if (!confirm(ctx, "Delete %s? ")) return 0;

  if (o.delete_files == 10) {
    // E with -d: only a member extracted whole leaves the archive.
    const int64_t data_pos = in.tell();
    const bool continues = h.is_continuation;
    const std::string name = h.file_name;
    if (unpack::extract_member(ctx, false, continues) != 1) {
      if (data_pos < 0 || !in.seek(data_pos)) {
        fatal_error(fatal::read_failed);
      }
      return 0;
    }
    ++ctx.run.archive.files_done;
    print_message(ctx, format_text("Deleting %s\n", unpack::shown_name(ctx, name, false).c_str()));
    return 1;
  }

  if (o.only_new && dos::file_exists(ctx.run.base_dir + h.file_name)) return 0;
  format::skip_member_data(ctx);
  index_line(ctx, "");
  ++ctx.run.archive.files_done;
  print_message(ctx, format_text("Deleting %s\n", unpack::shown_name(ctx, h.file_name, false).c_str()));
  return 1;
}

void edit_member_by_command(Context& ctx, bool selected) {
  const cmdline::Options& o = ctx.options;
  RunState& run = ctx.run;
  format::Header& h = ctx.header;
  switch (run.command) {
    case 'C':
      if (selected && !(o.archive_comment && !o.file_comment) && !h.is_continuation &&
          confirm(ctx, "Comment %s? ")) {
        const std::string name = unpack::shown_name(ctx, h.file_name, false);
        const std::string file =
            select::typed_lookup_name(o.file_comment_file, o.typed.file_comment_file);
        if (set_comment(ctx, file, name) == 1) ++run.comments_done;
      }
      break;
    case 'D':
      if (selected && delete_member(ctx) == 1) return;
      break;
    case 'N':
      if (selected && rename_member(ctx) == 1) ++run.archive.files_done;
      break;
    default:
      break;
  }
  format::copy_member(ctx, format::copy_unchanged, *ctx.files.input_archive);
}

}  // namespace ekv::driver
