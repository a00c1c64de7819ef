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
  pack::check_stored_names(ctx);
}

void start_adding_volumes(Context& ctx) {
  const cmdline::Options& o = ctx.options;
  if (!ctx.run.adds_files || ctx.run.command == 'J' || !o.start_pos_on) return;
  // -jx, or a restart in the middle of a file: the first file packed
  // continues from the position, its type decided afresh.
  pack::AddState& st = ctx.run.add;
  st.continuing = true;
  st.continuation_pos = static_cast<uint32_t>(o.start_pos);
  st.continuing_type = -1;
}

void start_adding_volume(Context& ctx) {
  const cmdline::Options& o = ctx.options;
  if (!ctx.run.adds_files || ctx.run.command == 'J' || !o.volumes) return;
  pack::AddState& st = ctx.run.add;
  st.volume.start_volume(o.volume_size, st.first_volume_written ? 0 : o.volume_reserve);
}

std::unique_ptr<pack::ReplaceAhead> start_replacing_ahead(Context& ctx) {
  if (!ctx.run.adds_files || ctx.run.command == 'J') return nullptr;
  return pack::ReplaceAhead::start(ctx);
}

void add_command_member(Context& ctx, int entry, bool selected) {
  RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  dos::File& input = *ctx.files.input_archive;
  if (run.add.replace_ahead != nullptr) run.add.replace_ahead->reached(input.tell());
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
  switch (outcome) {
    case pack::PackOutcome::skipped:
      // The old member is still the current one, its data next in the input.
      format::copy_member(ctx, format::copy_unchanged, input);
      status[index] = select::status_failed;
      return;
    case pack::PackOutcome::kept:
      status[index] = select::status_done;
      return;
    case pack::PackOutcome::packed:
      if (!run.add.volume.full()) {
        status[index] = select::status_done;
        return;
      }
      break;
    case pack::PackOutcome::moved:
      break;
  }
  // The new member continues on the next volume, or goes there whole.
  run.add.pending_split_entry = entry;
}

void add_command_new_files(Context& ctx, bool members_read) {
  pack::add_new_files(ctx, members_read);
  if (!ctx.options.volumes || ctx.run.command == 'J') return;
  // The set goes on when this volume is full and something is left for the
  // next one; a member copied from an older volume may say so too.
  const bool next = (ctx.run.add.volume.full() && pack::files_left_for_next_volume(ctx)) ||
                    ctx.archive_state.member_continued;
  ctx.run.transaction.next_volume = next ? format::NextVolume::follows : format::NextVolume::none;
}

namespace {

// -ji: "Next volume - %03d %d %10ld %s\n", the number of the next volume, a
// state, a position and a file-list name: 2 and no name when the set is
// complete; 1, the position and the file when a file continues on the next
// volume; 0 and the file that opens the next volume when this one ended
// between files. ekv a -jn with the index file restarts from it.
void write_restart_record(Context& ctx) {
  RunState& run = ctx.run;
  const pack::AddState& st = run.add;
  int state = 2;
  uint32_t position = st.continuation_pos;
  std::string name;
  if (ctx.options.volumes && run.archive_continues) {
    const int entry = pack::next_volume_entry(ctx);
    if (entry >= 0) name = ctx.lists.file_list.full_name(entry);
    const bool splits = st.continuing && entry == st.pending_split_entry - 1;
    state = splits ? 1 : 0;
    position = splits ? st.continuation_pos : 0;
  }
  if (!ctx.files.index_file->printf("Next volume - %03d %d %10ld %s\n", run.volume_number, state,
                                    static_cast<long>(position), name.c_str())) {
    fatal_error(fatal::disk_full);
  }
}

}  // namespace

void add_command_finish(Context& ctx) {
  RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  if (o.index_on && ctx.files.index_file && (run.command == 'A' || run.command == 'U')) {
    write_restart_record(ctx);
  }
  run.add.first_volume_written = true;
  pack::reset_archive_bits(ctx);
  // Files go only when their new archive is in place, or when the archive
  // was left as it was because it already held each of them.
  const bool unchanged = run.archive.files_done == 0 && run.comments_done == 0;
  const bool archive_safe = !o.debug_no_output && (run.transaction.installed || unchanged);
  pack::delete_added_files(ctx, archive_safe);
}

}  // namespace ekv::driver
