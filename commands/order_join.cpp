#include "commands/order_join.h"

#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "commands/add.h"
#include "commands/output_file.h"
#include "commands/transaction.h"
#include "dos/dos_file.h"
#include "format/header.h"
#include "run/context.h"
#include "run/run_output.h"
#include "select/list_entry.h"

namespace ekv::driver {

namespace {

format::ReadSettings read_settings(const Context& ctx) {
  format::ReadSettings s;
  s.recover = ctx.options.recover;
  s.make_sfx = ctx.options.make_sfx;
  s.changes_archive = true;
  return s;
}

// Reads the member whose header starts at `position` of the input archive
// and copies it unchanged.
void copy_member_at(Context& ctx, uint32_t position) {
  dos::File& in = *ctx.files.input_archive;
  if (!in.seek(position)) fatal_error(fatal::read_failed);
  if (format::read_header(false, in, ctx.run.archive_name, ctx.header, ctx.archive_state,
                          read_settings(ctx)) != 1) {
    fatal_error(fatal::bad_header);
  }
  format::copy_member(ctx, format::copy_unchanged, in);
}

// Appends every member of one archive; false when the file is not an
// archive (reported and counted).
bool join_one_archive(Context& ctx, const std::string& name) {
  auto file = dos::open_or_fatal(ctx.dos_settings, name, "rb");
  print_message(ctx, format_text("Processing archive: %s\n", name.c_str()));
  // The joined archive's own reading state: the output's bookkeeping
  // (last_header_pos, newest_mtime) stays in ctx.archive_state.
  format::ArchiveState state;
  if (format::find_header(false, *file, state) < 0) {
    print_message(ctx, format_text("%s is not an EKV archive\n", name.c_str()));
    ctx.run.count_error(exit_not_archive);
    file->close();
    return false;
  }
  const format::ReadSettings settings = read_settings(ctx);
  // Its archive header, comment and all, is not carried over.
  if (format::read_header(true, *file, name, ctx.header, state, settings) == 0) {
    fatal_error(fatal::invalid_comment_header);
  }
  while (format::read_header(false, *file, name, ctx.header, state, settings) == 1) {
    print_message(ctx, "Adding    ");
    print_message(ctx, format_text("%s\n", unpack::shown_name(ctx, ctx.header.file_name, false).c_str()));
    index_line(ctx, "Adding    ");
    format::copy_member(ctx, format::copy_unchanged, *file);
    ++ctx.run.archive.files_done;
  }
  file->close();
  return true;
}

}  // namespace

void start_order(Context& ctx) {
  ctx.options.path_match = 1;
  ctx.run.order.member_positions.assign(static_cast<size_t>(ctx.lists.file_list.count()), 0);
  ctx.run.order.other_members.clear();
}

void order_member(Context& ctx, int entry) {
  OrderState& order = ctx.run.order;
  const format::Header& h = ctx.header;
  if (h.header_flags & (format::flag_volume | format::flag_ext_pos)) {
    fatal_error(fatal::cannot_order_volumes);
  }
  if (ctx.run.archive.files_done == 0) {
    // The first member of this archive: nothing recorded yet.
    order.member_positions.assign(static_cast<size_t>(ctx.lists.file_list.count()), 0);
    order.other_members.clear();
    order.other_members.reserve(order.member_positions.size() + 256);
  }
  const auto position = static_cast<uint32_t>(h.header_pos);
  if (entry > 0) {
    order.member_positions[static_cast<size_t>(entry - 1)] = position;
    ctx.lists.file_status[static_cast<size_t>(entry - 1)] = select::status_done;
    order.other_members.push_back(0);
  } else {
    order.other_members.push_back(position);
  }
  ++ctx.run.archive.files_done;
  format::skip_member_data(ctx);
}

void write_ordered_members(Context& ctx) {
  OrderState& order = ctx.run.order;
  std::vector<uint8_t>& status = ctx.lists.file_status;
  uint64_t copied = 0;
  for (size_t i = 0; i < order.member_positions.size(); ++i) {
    if (status[i] != select::status_done || order.member_positions[i] == 0) continue;
    copy_member_at(ctx, order.member_positions[i]);
    ++copied;
    // Each archive of the run is ordered by the whole list again.
    status[i] = select::status_pending;
  }
  for (const uint32_t position : order.other_members) {
    if (position == 0) continue;
    copy_member_at(ctx, position);
    ++copied;
  }
  order.member_positions.assign(order.member_positions.size(), 0);
  order.other_members.clear();
  if (copied != ctx.run.archive.files_done) fatal_error(fatal::order_count_mismatch);
  print_message(ctx, "Files reordered\n");
}

void join_member(Context& ctx) {
  format::copy_member(ctx, format::copy_unchanged, *ctx.files.input_archive);
  ++ctx.run.archive.files_done;
}

void join_archives(Context& ctx) {
  const select::NameStore& list = ctx.lists.file_list;
  std::vector<uint8_t>& status = ctx.lists.file_status;
  for (int i = 0; i < list.count(); ++i) {
    if (status[static_cast<size_t>(i)] != select::status_pending) continue;
    const bool joined = join_one_archive(ctx, list.full_name(i));
    status[static_cast<size_t>(i)] = joined ? select::status_done : select::status_failed;
  }
}

void finish_join(Context& ctx) {
  const RunState& run = ctx.run;
  pack::reset_archive_bits(ctx);
  // The joined archives go only once their members are in the installed
  // archive (or nothing needed installing).
  const bool unchanged = run.archive.files_done == 0 && run.comments_done == 0;
  const bool archive_safe =
      !ctx.options.debug_no_output && (run.transaction.installed || unchanged);
  pack::delete_added_files(ctx, archive_safe);
}

}  // namespace ekv::driver
