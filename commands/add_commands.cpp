#include "commands/add_commands.h"

#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "commands/add.h"
#include "commands/transaction.h"
#include "console/query.h"
#include "format/header.h"
#include "run/run_output.h"
#include "select/list_entry.h"

namespace ekv::driver {

void prepare_adding(Context& ctx) {
  if (!ctx.run.adds_files || ctx.run.command == 'J') return;
  // Splitting members over volumes is not part of this program yet: one
  // plain archive would carry the volume flag, so the run is refused.
  if (ctx.options.volumes) fatal_error(fatal::volumes_not_available, ctx.run.given_command);
  pack::check_stored_names(ctx);
}

void add_command_member(Context& ctx, int entry, bool selected) {
  RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  dos::File& input = *ctx.files.input_archive;
  if (!selected || entry <= 0 || ctx.header.file_type == format::type_volume_label) {
    format::copy_member(ctx, format::copy_unchanged, input);
    return;
  }
  const int index = entry - 1;
  pack::PackOutcome outcome = pack::PackOutcome::skipped;
  if (run.command == 'A') {
    bool wanted = true;
    if (o.unique_names) {
      wanted = console::query(ctx.console, console::blank_refused, console::query_update_member,
                              format_text("Update %s? ", ctx.header.file_name.c_str()));
    }
    if (wanted && !o.only_new) outcome = pack::pack_file(ctx, index, pack::PackKind::replacing);
  } else {
    outcome = pack::pack_file(ctx, index, pack::PackKind::updating);
  }
  std::vector<uint8_t>& status = ctx.lists.file_status;
  if (outcome == pack::PackOutcome::skipped) {
    // The old member is still the current one, its data next in the input.
    format::copy_member(ctx, format::copy_unchanged, input);
    status[index] = select::status_failed;
    return;
  }
  if (run.add.volume_full) {
    run.add.pending_split_entry = entry;
  } else {
    status[index] = select::status_done;
  }
}

void add_command_new_files(Context& ctx, bool members_read) {
  pack::add_new_files(ctx, members_read);
}

void add_command_finish(Context& ctx) {
  RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  if (o.index_on && ctx.files.index_file && (run.command == 'A' || run.command == 'U')) {
    // Without volumes the run is always finished at this point: state 2.
    if (!ctx.files.index_file->printf("Next volume - %03d %d %10ld %s\n", run.volume_number, 2,
                                      static_cast<long>(run.add.continuation_pos), "")) {
      fatal_error(fatal::disk_full);
    }
  }
  pack::reset_archive_bits(ctx);
  // Files go only when their new archive is in place, or when the archive
  // was left as it was because it already held each of them.
  const bool unchanged = run.archive.files_done == 0 && run.comments_done == 0;
  const bool archive_safe = !o.debug_no_output && (run.transaction.installed || unchanged);
  pack::delete_added_files(ctx, archive_safe);
}

}  // namespace ekv::driver
