/*
 * Carries out the reading commands for a driver that owns the member loop: prompts first, then the
 * work due after the archive header, one action per member, and the close of a carried output
 * file. The steps share one Context, where ctx.header describes the current member and the input
 * archive stands at that member's data. Handled members are added to the archive totals;
 * unselected or declined ones are skipped.
 */
#include "commands/extract_commands.h"

#include <memory>
#include <string>
#include <utility>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "commands/decode_ahead.h"
#include "commands/extract.h"
#include "commands/member_filters.h"
#include "commands/output_file.h"
#include "commands/search_command.h"
#include "console/query.h"
#include "format/header.h"
#include "run/run_output.h"
#include "select/list_entry.h"
#include "select/path_names.h"
#include "select/select_options.h"

namespace ekv::driver {

namespace {

// Needs the archive at its first member. test_all_members reads up to the end marker and leaves
// the last header in ctx.header, so position, state and header are kept here and put back;
// otherwise the member loop would start at the end.
void test_before_reading(Context& ctx) {
  dos::File& archive = *ctx.files.input_archive;
  const int64_t first_member = archive.tell();
  const format::ArchiveState state = ctx.archive_state;
  const format::Header archive_header = ctx.header;
  unpack::test_all_members(ctx, archive);
  if (ctx.run.error_count > 0) fatal_error(fatal::errors_found, ctx.run.error_count);
  ctx.archive_state = state;
  // extract_archive_comment may run next and reads ctx.header.comment, so the archive header must
  // be back by then.
  ctx.header = archive_header;
  if (!archive.seek(first_member)) fatal_error(fatal::read_failed);
}

// E -z NAME: the archive comment (a blank line when there is none) into a
// file; it counts as one comment handled.
void extract_archive_comment(Context& ctx) {
  const cmdline::Options& o = ctx.options;
  const std::string& name = o.archive_comment_file;
  const std::string file = select::typed_lookup_name(name, o.typed.archive_comment_file);
  print_message(ctx, format_text("Extracting comment to %s\n",
                                 unpack::shown_name(ctx, name, false).c_str()));
  std::unique_ptr<dos::File> out = unpack::open_checked(ctx, file, "w");
  if (!out) fatal_error(fatal::cannot_open, name.c_str());
  const std::string& comment = ctx.header.comment;
  // A blank and a line end stand for no comment: set_comment in commands/member_edit.cpp turns
  // exactly that text back into an empty one. The close is checked too, since buffered data may
  // fail to reach the disk only there.
  if (!out->puts(comment.empty() ? std::string(" \n") : comment) || !out->close()) {
    fatal_error(fatal::disk_full);
  }
  ++ctx.run.comments_done;
}

}  // namespace

void prepare_extract_command(Context& ctx) {
  if (ctx.command_line.batch_command_mode) unpack::ask_batch_command(ctx);
  if (ctx.run.command == 'W') unpack::enter_search_strings(ctx);
}

std::unique_ptr<unpack::DecodeAhead> start_member_decoding(Context& ctx) {
  const cmdline::Options& o = ctx.options;
  // The pager and the comparisons with the files on disk use every piece
  // as it is decoded (commands/decode_ahead.h).
  if (ctx.command_line.print_paged || (ctx.run.command == 'T' && o.test_temp >= 2)) return nullptr;
  // Copied into the predicate, which may be called after this function has returned; ctx is held
  // by reference and must outlive the decoder.
  const select::ListMatchSettings match = select::list_match_settings(o, ctx.command_line);
  const bool archive_is_backup = ctx.run.archive.backup_archive;
  // The selection of the member loop, for the members found ahead.
  auto wanted = [&ctx, match, archive_is_backup](const format::Header& h, long sequence) {
    // Tested on the header passed in: ctx.header belongs to the member the loop has reached, not
    // to one found ahead.
    const bool is_backup = (h.header_flags & format::flag_backup) != 0;
    const select::MemberRef member{h.file_name, is_backup, archive_is_backup, sequence};
    return select::find_list_entry(match, ctx.lists.file_list, ctx.lists.file_status, member) > 0 &&
           member_passes_filters(ctx, h);
  };
  // T writes nothing: its decodes keep only the CRC and the sink calls.
  return unpack::DecodeAhead::start(ctx, std::move(wanted), ctx.run.command != 'T');
}

void act_on_extract_member(Context& ctx, bool selected, long sequence) {
  RunState& run = ctx.run;
  const format::Header& h = ctx.header;
  dos::File& archive = *ctx.files.input_archive;
  // Comes before the selection test and any skip, so the decoder hears of unselected members too,
  // with the position of their data.
  if (run.decode_ahead != nullptr) run.decode_ahead->reached(h, archive.tell(), sequence);
  // -jx: the first member read continues a file at the -jx position.
  const bool continues = h.is_continuation || std::exchange(run.first_member_continues, false);
  if (!selected) {
    unpack::skip_member_from(ctx, archive, archive.tell());
    return;
  }
  int handled = 0;
  if (run.command == 'T') {
    handled = unpack::test_member(ctx, archive, 'T', unpack::test_request_for(ctx));
  } else if (run.command == 'W') {
    handled = unpack::search_member(ctx, archive);
  } else {
    // Only the extracting commands ask; a refusal skips the data and counts nothing.
    if (ctx.options.query_each &&
        !console::query(ctx.console, console::blank_refused, console::query_each_file,
                        format_text("Extract %s? ",
                                       unpack::shown_name(ctx, h.file_name, false).c_str()))) {
      unpack::skip_member_from(ctx, archive, archive.tell());
      return;
    }
    handled = unpack::extract_member(ctx, run.command == 'P', continues);
  }
  if (handled == 1) {
    ++run.archive.files_done;
    run.archive.original_total += h.original_size;
    run.archive.compressed_total += h.compressed_size;
  }
}

void before_reading_members(Context& ctx) {
  const cmdline::Options& o = ctx.options;
  // The test comes first, so an archive with errors ends the run before the comment file is
  // written.
  if (o.test_temp == 1) test_before_reading(ctx);
  if (ctx.run.command == 'E' && o.archive_comment && !o.archive_comment_file.empty()) {
    extract_archive_comment(ctx);
  }
}

void finish_extract_volumes(Context& ctx) { unpack::finish_carried_output(ctx); }

}  // namespace ekv::driver
