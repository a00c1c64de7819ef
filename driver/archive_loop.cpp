#include "driver/archive_loop.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "cmdline/command_kinds.h"
#include "commands/add_commands.h"
#include "commands/envelope_commands.h"
#include "commands/extract.h"
#include "commands/extract_commands.h"
#include "commands/listing.h"
#include "commands/listing_output.h"
#include "commands/member_edit.h"
#include "commands/member_filters.h"
#include "commands/order_join.h"
#include "commands/output_file.h"
#include "commands/transaction.h"
#include "console/pager.h"
#include "console/query.h"
#include "dos/dos_attributes.h"
#include "dos/dos_clock.h"
#include "dos/dos_console.h"
#include "dos/dos_disk.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "dos/dos_signals.h"
#include "run/run_output.h"
#include "select/list_entry.h"
#include "select/select_options.h"
#include "select/temp_names.h"

namespace ekv::driver {

namespace {

// -jt of a changing command: the temporary archive is read back and every
// member tested as command T would, before the archive is replaced.
class TempArchiveMemberTester final : public format::TempArchiveTester {
 public:
  void test_members(Context& ctx, dos::File& archive) override {
    unpack::test_all_members(ctx, archive);
  }
};

constexpr int max_volume_attempts = 10;
constexpr int diskette_change_checks = 3;
constexpr size_t volume_command_line_length = 160;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Volume names use three digits when the character before the last two is
// a digit ("ARCHIVE.001"), else two ("ARCHIVE.EKV", "ARCHIVE.E01").
int volume_digits(const std::string& name) {
  return name.size() >= 3 && is_digit(name[name.size() - 3]) ? 3 : 2;
}

// The input buffer of the archive: -hd b with a number overrides it.
size_t input_buffer_size(const Context& ctx) {
  int32_t size = 0;
  if (cmdline::debug_letter_number(ctx.options, 'b', size) && size > 0) {
    return static_cast<size_t>(size);
  }
  return static_cast<size_t>(ctx.run.adds_files ? input_buffer_adding : input_buffer_reading);
}

// The volume command of -vs and -vz, run before each volume: the given text,
// or without one a small command prompt until EXIT.
void run_volume_command(Context& ctx) {
  const cmdline::Options& o = ctx.options;
  if (o.volume_command_mode == 0) return;
  if (!o.volume_command.empty()) {
    if (o.volume_command_mode == 1) {
      print_message(ctx, format_text("COMMAND> %s\n", o.volume_command.c_str()));
    }
    std::fflush(nullptr);
    const int status = dos::run_command_line(o.volume_command);
    // A command meant to prepare the volume that fails is said, and the run
    // does not end as a success; the volume's own checks still follow.
    if (status != 0) {
      print_message(ctx, status < 0
                             ? format_text("Volume command could not be run: %s\n",
                                              o.volume_command.c_str())
                             : format_text("Volume command failed (status %d): %s\n", status,
                                              o.volume_command.c_str()));
      ctx.run.count_error(exit_warning);
    }
    return;
  }
  print_message(ctx, "Enter system command.  Type EXIT to end.\n");
  for (;;) {
    print_message(ctx, "COMMAND> ");
    std::fflush(ctx.dos_settings.message_stream);
    std::string line = ctx.console.input->read_line(volume_command_line_length);
    if (line.empty()) continue;
    std::string upper = line;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "EXIT") break;
    std::fflush(nullptr);
    dos::run_command_line(line);
  }
}

// The member loop may go on: changing commands always; reading commands
// only while -jc's count is not reached.
bool below_count_limit(const Context& ctx) {
  const cmdline::Options& o = ctx.options;
  if (ctx.run.changes_archive || !o.count_limit_on) return true;
  const RunState& run = ctx.run;
  const uint64_t handled = run.archive_files_handled + run.archive.files_done + run.comments_done;
  return static_cast<int64_t>(handled) < o.count_limit;
}

void skip_member_data(Context& ctx) { format::skip_member_data(ctx); }

// -q: the question before each selected member of an editing command.
bool confirm_member(Context& ctx, const char* question) {
  if (!ctx.options.query_each) return true;
  return console::query(ctx.console, console::blank_refused, console::query_each_file,
                        format_text(question, unpack::shown_name(ctx, ctx.header.file_name, false).c_str()));
}

// The comment of the archive header, unless the command or a switch keeps
// it hidden.
void show_archive_comment(Context& ctx) {
  const cmdline::Options& o = ctx.options;
  const char command = ctx.run.command;
  if (ctx.run.changes_archive && o.archive_comment) return;
  if (command == 'C' && !o.file_comment) return;
  if (ctx.command_line.verbose_list && o.verbose == 2) return;
  if (o.comment_display == 2) return;
  if (!ctx.header.comment.empty()) console::print_comment_text(ctx.console, ctx.header.comment);
}

// The copy modes: G garbles, R removes the path, Y marks or unmarks, each
// a selected member; the others, and every member of Z, are copied as
// they are.
void garble_member(Context& ctx, bool selected, int, int) {
  int mode = format::copy_unchanged;
  if (selected && confirm_member(ctx, "Garble %s? ")) mode = format::copy_garbled;
  format::copy_member(ctx, mode, *ctx.files.input_archive);
}

void remove_path_member(Context& ctx, bool selected, int, int) {
  int mode = format::copy_unchanged;
  if (selected && confirm_member(ctx, "Remove path %s? ")) {
    print_message(ctx, format_text("Removing path: %s\n", unpack::shown_name(ctx, ctx.header.file_name, false).c_str()));
    mode = format::copy_without_path;
    ++ctx.run.archive.files_done;
  }
  format::copy_member(ctx, mode, *ctx.files.input_archive);
}

void mark_member(Context& ctx, bool selected, int, int) {
  int mode = format::copy_unchanged;
  if (selected) {
    const bool is_backup = (ctx.header.header_flags & format::flag_backup) != 0;
    if (ctx.options.backup_type_op == 3 && is_backup) mode = format::copy_unmarked;
    if (ctx.options.backup_type_op == 4 && !is_backup) mode = format::copy_marked;
    ++ctx.run.archive.files_done;
  }
  format::copy_member(ctx, mode, *ctx.files.input_archive);
}

void seal_member(Context& ctx, bool, int, int) {
  // Every member goes into the sealed archive as it is.
  ++ctx.run.archive.files_done;
  format::copy_member(ctx, format::copy_unchanged, *ctx.files.input_archive);
}

void edit_one_member(Context& ctx, bool selected, int, int) { edit_member_by_command(ctx, selected); }

void add_member(Context& ctx, bool selected, int entry, int) {
  add_command_member(ctx, entry, selected);
}

void join_one_member(Context& ctx, bool, int, int) { join_member(ctx); }

void order_one_member(Context& ctx, bool selected, int entry, int) {
  order_member(ctx, selected ? entry : 0);
}

void list_one_member(Context& ctx, bool selected, int, int sequence) {
  RunState& run = ctx.run;
  if (selected) {
    DriverListOutput out(ctx);
    if (list_member(ctx.header, run.archive.files_done, sequence, run.archive, list_settings(ctx),
                    out)) {
      ++run.archive.files_done;
    }
  }
  skip_member_data(ctx);
}

void read_one_member(Context& ctx, bool selected, int, int sequence) {
  act_on_extract_member(ctx, selected, sequence);
}

// The steps around the new archive of the commands that add: A, U and F
// pack the files left after the members, and once the new archive is in
// place reset archive bits and delete moved files; J appends the other
// archives, then resets or deletes them; O writes the members in order.
void pack_new_files(Context& ctx, bool members_read) { add_command_new_files(ctx, members_read); }
void join_other_archives(Context& ctx, bool) { join_archives(ctx); }
void write_in_order(Context& ctx, bool) { write_ordered_members(ctx); }

// The summaries after the members of one archive or volume.
void counts_summary(Context& ctx) {
  RunState& run = ctx.run;
  list_line(ctx, format_text("%5lu file(s)\n", run.archive.files_done));
  if (run.comments_done > 0) list_line(ctx, format_text("%5lu comment(s)\n", run.comments_done));
}

void list_summary(Context& ctx) {
  DriverListOutput out(ctx);
  list_totals(ctx.run.archive, ctx.run.totals, list_settings(ctx), out);
}

void comments_summary(Context& ctx) {
  list_line(ctx, format_text("%5lu comment(s)\n", ctx.run.comments_done));
}

void printed_summary(Context& ctx) {
  print_message(ctx, format_text("%5lu file(s)\n", ctx.run.archive.files_done));
}

void mark_summary(Context& ctx) {
  if (ctx.options.backup_type_op == 1) list_line(ctx, "[Backups ON] \n");
  if (ctx.options.backup_type_op == 2) list_line(ctx, "[Backups OFF] \n");
  counts_summary(ctx);
}

void add_summary(Context& ctx) {
  RunState& run = ctx.run;
  const ArchiveTotals& a = run.archive;
  std::string text;
  if (ctx.options.verbose && a.files_done > 0) {
    const uint16_t ratio = total_ratio_permille(a.compressed_total, a.original_total);
    text += "----------------------------------------------------------\n";
    text += format_text("%5lu file(s)   %10lu bytes, %10lu bytes, %3d.%d%%\n", a.files_done,
                        a.original_total, a.compressed_total, ratio / 10, ratio % 10);
    if (run.totals.total_files > a.files_done) {
      const uint16_t run_ratio =
          total_ratio_permille(run.totals.grand_compressed, run.totals.grand_original);
      text += format_text("%5lu file(s)   %10lu bytes, %10lu bytes, %3d.%d%%\n",
                          run.totals.total_files, run.totals.grand_original,
                          run.totals.grand_compressed, run_ratio / 10, run_ratio % 10);
    }
  } else {
    text += format_text("%5lu file(s)\n", a.files_done);
  }
  if (run.comments_done > 0) text += format_text("%5lu comment(s)\n", run.comments_done);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// What the archive loop does for each command, by its letter after
// normalisation (M is A, X and B are E, K is D, S is P, V is L). Whether
// the command writes a new archive and adds files is its CommandKind.
struct CommandOperations {
  char command;
  // The action on each member read: `selected` when a list entry selects
  // it and it passed the filters, `entry` what find_list_entry returned
  // (index + 1, or 0), `sequence` its position in the volume (1 first).
  void (*member)(Context& ctx, bool selected, int entry, int sequence);
  // After the member loop, before a new archive is finished; members_read
  // when the archive held any.
  void (*after_members)(Context& ctx, bool members_read);
  // Once the new archive is in place.
  void (*after_install)(Context& ctx);
  // The summary of the archive or volume.
  void (*summary)(Context& ctx);
};

constexpr CommandOperations kCommandOperations[] = {
    {'A', add_member, pack_new_files, add_command_finish, add_summary},
    {'C', edit_one_member, nullptr, nullptr, comments_summary},
    {'D', edit_one_member, nullptr, nullptr, counts_summary},
    {'E', read_one_member, nullptr, nullptr, counts_summary},
    {'F', add_member, pack_new_files, add_command_finish, add_summary},
    {'G', garble_member, nullptr, nullptr, counts_summary},
    {'J', join_one_member, join_other_archives, finish_join, counts_summary},
    {'L', list_one_member, nullptr, nullptr, list_summary},
    {'N', edit_one_member, nullptr, nullptr, counts_summary},
    {'O', order_one_member, write_in_order, nullptr, counts_summary},
    {'P', read_one_member, nullptr, nullptr, printed_summary},
    {'R', remove_path_member, nullptr, nullptr, counts_summary},
    {'T', read_one_member, nullptr, nullptr, counts_summary},
    {'U', add_member, pack_new_files, add_command_finish, add_summary},
    {'W', read_one_member, nullptr, nullptr, counts_summary},
    {'Y', mark_member, nullptr, nullptr, mark_summary},
    {'Z', seal_member, nullptr, nullptr, counts_summary},
};

const CommandOperations& operations(const RunState& run) {
  for (const CommandOperations& ops : kCommandOperations) {
    if (ops.command == run.command) return ops;
  }
  // run_program refuses a command without operations before the loop.
  fatal_error(fatal::command_not_available, run.given_command);
}

void close_input_archive(Context& ctx) {
  if (ctx.files.input_archive) {
    ctx.files.input_archive->close();
    ctx.files.input_archive.reset();
  }
}

// Before a changing command writes anything: room on the archive's drive.
// False when process_archive is to return. With -va the volume size becomes
// the free space; the question repeats while the free space changes under it.
bool check_free_space(Context& ctx) {
  RunState& run = ctx.run;
  cmdline::Options& o = ctx.options;
  constexpr uint32_t kLeastFreeSpace = 10000;
  const bool no_questions = o.assume_yes || o.no_space_query;
  uint32_t free_space = dos::disk_free(run.archive_file());
  for (;;) {
    if (o.volumes == 2) o.volume_size = static_cast<int32_t>(std::min<uint32_t>(free_space, 0x7FFFFFFF));
    if (free_space < kLeastFreeSpace) {
      print_message(ctx, run.archive_name + "\n");
      if (no_questions) fatal_error(fatal::not_enough_space);
      print_message(ctx, "Not enough free disk space!\n");
      // The archive was not changed: the run must not end as a success.
      run.count_error(exit_disk_full);
      return false;
    }
    if (!o.volumes || no_questions || free_space >= static_cast<uint32_t>(o.volume_size)) return true;
    print_message(ctx, run.archive_name + "\n");
    const std::string prompt = format_text(
        "Warning! Only %ld bytes of free disk space. Continue? ", static_cast<long>(free_space));
    if (!console::query(ctx.console, console::blank_refused, console::query_space_or_delete, prompt)) {
      return false;
    }
    const uint32_t now = dos::disk_free(run.archive_file());
    if (now == free_space) return true;
    free_space = now;
  }
}

// Opens the archive or volume; false when process_archive is to return.
bool open_archive(Context& ctx) {
  RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  const bool exists = dos::file_exists(run.archive_file()) != 0;
  const char* mode = run.changes_archive && exists ? "rb+" : "rb";
  // A break while the archive is opened is acted on once it is open.
  dos::suspend_break_handling();
  ctx.files.input_archive = run.changes_archive && exists
                                ? format::open_locked_archive(ctx, mode)
                                : dos::open_file(ctx.dos_settings, run.archive_file(), mode);
  dos::resume_break_handling();
  if (ctx.files.input_archive) {
    ctx.files.input_archive->set_buffer_size(input_buffer_size(ctx));
    dos::check_break();
    return true;
  }
  dos::check_break();
  if (run.changes_archive && exists) fatal_error(fatal::cannot_open, run.archive_name.c_str());
  if (cmdline::command_kind(run.command)->creates_archive) return true;  // a new archive
  if (o.volumes && !o.assume_yes && !o.no_volume_query) {
    print_message(ctx, format_text("Can't open %s\n", run.archive_name.c_str()));
    return false;
  }
  fatal_error(fatal::cannot_open, run.archive_name.c_str());
}

// The archive header and what goes with it, up to the first member. False
// when process_archive is to return.
bool read_archive_header(Context& ctx) {
  RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  dos::File& in = *ctx.files.input_archive;
  if (format::find_header(false, in, ctx.archive_state) < 0) {
    list_line(ctx, format_text("%s is not an EKV archive\n", run.archive_name.c_str()));
    close_input_archive(ctx);
    run.count_error(exit_not_archive);
    if (run.changes_archive) format::discard_temp_archive(ctx);
    return false;
  }
  if (run.changes_archive) format::copy_archive_prefix(ctx, static_cast<int32_t>(in.tell()));
  format::ReadSettings read_settings;
  read_settings.recover = o.recover;
  read_settings.make_sfx = o.make_sfx;
  read_settings.changes_archive = run.changes_archive;
  if (format::read_header(true, in, run.archive_name, ctx.header, ctx.archive_state,
                          read_settings) == 0) {
    fatal_error(fatal::invalid_comment_header);
  }
  run.archive_continues = ctx.archive_state.archive_continues;
  if (run.changes_archive && run.archive_continues && !o.update_volumes) {
    print_message(ctx, "Multiple volume updates are NOT supported\n");
    close_input_archive(ctx);
    run.count_error(exit_warning);
    format::discard_temp_archive(ctx);
    return false;
  }
  const uint8_t flags = ctx.header.header_flags;
  if (o.envelope_mode == 2 && (flags & (format::flag_secured | format::flag_old_secured))) {
    fatal_error(fatal::possibly_secured);
  }
  list_line(ctx, archive_created_line(ctx.header));
  show_archive_comment(ctx);
  if (run.command == 'L' && cmdline::has_debug_letter(o, 'l')) {
    // Debugging aid: the archive header listed as if it were a member.
    DriverListOutput out(ctx);
    if (list_member(ctx.header, run.archive.files_done, 0, run.archive, list_settings(ctx), out)) {
      ++run.archive.files_done;
    }
  }
  if (!run.changes_archive && ctx.archive_state.secured && o.envelope_mode == 0 &&
      !check_archive_envelope(ctx)) {
    return false;
  }
  if (!run.changes_archive) before_reading_members(ctx);
  run.archive.backup_archive = (flags & format::flag_backup) != 0;
  return true;
}

// The archive header of a changing command, written into the temporary
// archive: the one read, or a new one when the archive does not exist.
// False when the update is refused.
bool start_new_archive(Context& ctx) {
  RunState& run = ctx.run;
  if (!ctx.files.input_archive) {
    format::new_archive_header(ctx.header, run.archive_name, dos::current_date_time(),
                               ctx.options.volumes != 0);
  } else if (ctx.options.volumes && run.adds_files && run.command != 'J') {
    // An archive that the files added may carry on to a next volume says
    // so; the flag goes again when it turns out to be the last.
    ctx.header.header_flags |= format::flag_volume;
  }
  if (!format::prepare_archive_header(ctx)) return false;
  set_archive_comment(ctx);
  format::write_archive_header(ctx);
  return true;
}

// -v, adding: a volume after the first is a new file. One already under its
// name (from an older set, or anything else) is written over only when the
// user agrees ("%s exists, " "Overwrite? ", -y or -jyo); No ends the set
// here, as a No at the volume prompt does. With -hu existing volumes are
// updated instead. False when process_archive is to return.
bool claim_volume_name(Context& ctx, bool& fresh) {
  RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  format::Transaction& t = run.transaction;
  t.replaces = dos::FileIdentity{};
  fresh = o.volumes && run.adds_files && run.command != 'J' && t.volume_announced &&
          !o.update_volumes;
  if (!fresh || o.debug_no_output || dos::file_exists(run.archive_name) == 0) return true;
  const dos::FileIdentity found = dos::file_identity(run.archive_name);
  if (!found.valid) fatal_error(fatal::cannot_open, run.archive_name.c_str());
  if (!o.assume_yes && !o.no_overwrite_query) {
    print_message(ctx, format_text("%s exists, ", run.archive_name.c_str()));
    if (!console::query(ctx.console, console::blank_refused, console::query_overwrite,
                        "Overwrite? ")) {
      run.count_error(exit_warning);
      run.archive_continues = false;
      return false;
    }
  }
  t.replaces = found;
  return true;
}

// With -s and its digits: the archive's date after the command.
void stamp_archive(Context& ctx) {
  const cmdline::Options& o = ctx.options;
  const uint32_t newest = ctx.archive_state.newest_mtime;
  if (newest != 0 &&
      (o.archive_stamp == 1 || (o.archive_stamp == 3 && ctx.run.changes_archive))) {
    dos::set_file_time(ctx.run.archive_file(), newest);
  }
  // -s1: a changed archive keeps the date it had before.
  const format::Transaction& t = ctx.run.transaction;
  if (o.archive_stamp == 2 && ctx.run.changes_archive && t.archive_existed &&
      t.archive_mtime != 0) {
    dos::set_file_time(ctx.run.archive_file(), t.archive_mtime);
  }
}

}  // namespace

std::string volume_name(const std::string& archive_name, int volume_number) {
  if (volume_number <= 0) return archive_name;
  const int digits = volume_digits(archive_name);
  const int number = digits == 3 ? volume_number % 1000 : volume_number % 100;
  std::string name = archive_name.substr(0, archive_name.size() - std::min<size_t>(digits, archive_name.size()));
  return name + format_text(digits == 3 ? "%03d" : "%02d", number);
}

int next_volume_number(const std::string& volume_file_name) {
  const int digits = volume_digits(volume_file_name);
  if (volume_file_name.size() < static_cast<size_t>(digits)) return 1;
  return std::atoi(volume_file_name.c_str() + volume_file_name.size() - digits) + 1;
}

bool has_command_operations(char command) {
  for (const CommandOperations& ops : kCommandOperations) {
    if (ops.command == command) return true;
  }
  return false;
}

void process_archive(Context& ctx) {
  RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  const CommandOperations& ops = operations(run);

  run.archive = ArchiveTotals{};
  run.comments_done = 0;
  run.envelope_verified = false;
  run.envelope_signer.clear();
  if (o.disk_space_on) run.archive.cluster_size = dos::cluster_size(run.base_dir);
  // Every archive or volume starts with fresh header bookkeeping
  // (search_limit, last_header_pos, newest_mtime, the volume flags).
  ctx.archive_state = format::ArchiveState{};

  // With -v the volume's file name is derived from the archive argument.
  if (o.volumes) {
    run.archive_name = volume_name(run.volume_base_name, run.volume_number);
    run.archive_continues = true;  // the archive header corrects it
  }

  try {
    if (run.changes_archive && !check_free_space(ctx)) return;
    bool fresh_volume = false;
    if (!claim_volume_name(ctx, fresh_volume)) return;
    start_adding_volume(ctx);
    if (!fresh_volume && !open_archive(ctx)) return;
    if (o.index_on && ctx.files.index_file) {
      const std::string now = format::packed_date_text(dos::current_date_time());
      const uint32_t position = run.adds_files ? run.add.continuation_pos : run.continuation_pos;
      if (!ctx.files.index_file->printf("%s %10ld %s\n", now.c_str(),
                                        static_cast<long>(position), run.archive_name.c_str())) {
        fatal_error(fatal::disk_full);
      }
    }
    if (o.volumes) run.volume_number = next_volume_number(run.archive_name);
    if (run.changes_archive) {
      if (!format::start_temp_archive(ctx)) return;
    } else {
      list_line(ctx, format_text("Processing archive: %s\n", run.archive_name.c_str()));
    }
    if (ctx.files.input_archive && !read_archive_header(ctx)) return;
    if (run.changes_archive && !start_new_archive(ctx)) return;

    format::ReadSettings read_settings;
    read_settings.recover = o.recover;
    read_settings.make_sfx = o.make_sfx;
    read_settings.changes_archive = run.changes_archive;
    const select::ListMatchSettings match = select::list_match_settings(o, ctx.command_line);
    const bool archive_is_backup = run.archive.backup_archive;
    int sequence = 0;
    // The reading commands decode members ahead on worker threads; however
    // the loop is left, this scope ends them before anything else happens.
    std::unique_ptr<unpack::DecodeAhead> decoding =
        ops.member == read_one_member ? start_member_decoding(ctx) : nullptr;
    // The adding commands pack ahead the files that replace members.
    std::unique_ptr<pack::ReplaceAhead> replacing =
        ops.member == add_member ? start_replacing_ahead(ctx) : nullptr;
    while (ctx.files.input_archive &&
           format::read_header(false, *ctx.files.input_archive, run.archive_name, ctx.header,
                               ctx.archive_state, read_settings) == 1 &&
           below_count_limit(ctx)) {
      ++sequence;
      const bool is_backup = (ctx.header.header_flags & format::flag_backup) != 0;
      if (is_backup) ++run.archive.backups_found;
      select::MemberRef member{ctx.header.file_name, is_backup, archive_is_backup, sequence};
      const int entry = select::find_list_entry(match, ctx.lists.file_list,
                                                ctx.lists.file_status, member);
      const bool selected = entry > 0 && member_passes_filters(ctx);
      ops.member(ctx, selected, entry, sequence);
      if (run.changes_archive) format::mark_members_whole(ctx);
    }
    decoding.reset();
    replacing.reset();
    run.archive_continues = ctx.archive_state.archive_continues;
    if (ops.after_members) ops.after_members(ctx, sequence > 0);
    if (run.changes_archive) {
      TempArchiveMemberTester tester;
      if (!format::finish_temp_archive(ctx, &tester)) {
        // The deletion was refused: the archive stays, and so does nothing else.
        close_input_archive(ctx);
        return;
      }
    }
    if (ops.after_install) ops.after_install(ctx);

    add_to_run_totals(run.archive, run.totals);
    ops.summary(ctx);
    print_envelope_signature(ctx);
  } catch (const ArchiveRestart&) {
    // The user stopped the listing of this archive at a page prompt.
    if (run.changes_archive) format::discard_temp_archive(ctx);
    close_input_archive(ctx);
    run.archive_files_handled += run.archive.files_done + run.comments_done;
    return;
  }

  close_input_archive(ctx);
  stamp_archive(ctx);
  run.archive_files_handled += run.archive.files_done + run.comments_done;
  if (!run.changes_archive && run.archive_files_handled == 0 && !run.archive_continues) {
    run.count_error(exit_warning);
  }
}

void process_archive_volumes(Context& ctx) {
  RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;

  run.volume_base_name = run.archive_name;
  run.volume_number = 0;
  if (run.restart_pending) {
    run.volume_number = run.restart_volume;
    run.restart_pending = false;
  }
  // A restart's first volume follows one that says the set continues.
  run.transaction.volume_announced = run.adds_files && run.volume_number > 0;
  start_adding_volumes(ctx);
  run.archive_continues = false;
  run.continuation_pos = o.start_pos_on ? static_cast<uint32_t>(o.start_pos) : 0;
  run.first_member_continues = o.start_pos_on != 0;
  run.archive_files_handled = 0;
  run.volume_attempts = 0;
  run.volume_attempt_number = -1;

  run_volume_command(ctx);
  process_archive(ctx);
  const bool removable = dos::is_removable(run.archive_file());

  while (o.volumes && run.archive_continues) {
    dos::FileInfo before;
    const bool had_file = dos::get_file_info(run.archive_file(), before) == 0;
    if (run.volume_number != run.volume_attempt_number) {
      run.volume_attempt_number = run.volume_number;
      run.volume_attempts = 0;
    }
    if (++run.volume_attempts >= max_volume_attempts) {
      run.count_error(exit_fatal);
      break;
    }
    if (o.volume_beep) {
      std::fputc(7, ctx.dos_settings.message_stream);
    }
    const bool ask = (removable && !o.no_volume_query) || !(o.assume_yes || o.no_volume_query);
    if (ask) {
      std::string prompt =
          removable ? format_text("Insert diskette with next volume (%d).  Enter \"%c\" when ready: ",
                                     run.volume_number, 'Y')
                    : format_text("OK to process next volume (%d)? ", run.volume_number);
      if (!console::query(ctx.console, console::blank_refused, console::query_next_volume, prompt)) {
        run.count_error(exit_warning);
        break;
      }
    }
    if (removable && run.volume_attempts <= diskette_change_checks && had_file) {
      dos::FileInfo after;
      if (dos::get_file_info(run.archive_file(), after) == 0 && after.mtime == before.mtime) {
        continue;  // the diskette was not changed
      }
    }
    run_volume_command(ctx);
    run.archive_name = run.volume_base_name;
    run.transaction.volume_announced = run.adds_files;
    process_archive(ctx);
  }
  if (o.volume_beep) std::fputc(7, ctx.dos_settings.message_stream);
  finish_extract_volumes(ctx);
  run.archive_name = run.volume_base_name;
}

void process_archive_list(Context& ctx) {
  const select::NameStore& archives = ctx.lists.archive_list;
  for (int i = 0; i < archives.count(); ++i) {
    dos::check_break();
    ctx.run.archive_name = archives.full_name(i);
    ctx.run.archive_spelling = archives.host_spelling(i);
    process_archive_volumes(ctx);
  }
}

}  // namespace ekv::driver
