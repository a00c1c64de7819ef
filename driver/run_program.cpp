#include "driver/run_program.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "cmdline/command_kinds.h"
#include "cmdline/options.h"
#include "commands/add_commands.h"
#include "commands/extract_commands.h"
#include "commands/member_edit.h"
#include "commands/order_join.h"
#include "commands/transaction.h"
#include "console/console.h"
#include "console/help.h"
#include "console/pager.h"
#include "console/query.h"
#include "dos/dos_clock.h"
#include "dos/dos_console.h"
#include "dos/dos_fault.h"
#include "dos/dos_workers.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "dos/dos_signals.h"
#include "driver/archive_loop.h"
#include "driver/exit_handler.h"
#include "run/context.h"
#include "run/run_output.h"
#include "select/file_list.h"
#include "select/path_names.h"
#include "select/restart.h"
#include "select/select_options.h"

namespace ekv::driver {

namespace {

constexpr const char* banner = "EKV 2.41a  Jul 10 1993\n\n";
constexpr size_t password_buffer = 80;  // at most 79 characters are kept

void reopen_stdout_on_nul() {
  const dos::HostName nul = dos::resolve_name("NUL");
  std::fflush(stdout);
  std::freopen(nul.path.c_str(), "w", stdout);
}

// -g?: the password is typed without echo; adding commands and G ask for it
// twice.
void ask_garble_password(Context& ctx) {
  cmdline::Options& o = ctx.options;
  const char command = ctx.run.command;
  if (o.garble_on && o.garble_password == "?") {
    char first[password_buffer] = {};
    print_message(ctx, "Enter garble password: ");
    std::fflush(ctx.dos_settings.message_stream);
    dos::read_hidden_line(first, sizeof first, ctx.dos_settings.message_stream);
    if (ctx.run.adds_files || command == 'G') {
      char second[password_buffer] = {};
      print_message(ctx, "Re-enter password to verify: ");
      std::fflush(ctx.dos_settings.message_stream);
      dos::read_hidden_line(second, sizeof second, ctx.dos_settings.message_stream);
      if (std::strcmp(first, second) != 0) fatal_error(fatal::passwords_differ);
    }
    o.garble_password = first;
  }
  if (o.garble_password.empty() && (command == 'G' || o.garble_on)) {
    fatal_error(fatal::password_missing);
  }
}

// -l: the file list written to a file, one name a line. An existing file is
// overwritten only after the user agreed (or with -y or -jyo).
void write_file_list(Context& ctx) {
  const cmdline::Options& o = ctx.options;
  const std::string& shown = o.list_file_name;
  const std::string name = select::typed_lookup_name(shown, o.typed.list_file_name);
  if (dos::file_exists(name) && !o.assume_yes && !o.no_overwrite_query) {
    print_message(ctx, format_text("%s exists, ", shown.c_str()));
    if (!console::query(ctx.console, console::blank_refused, console::query_overwrite,
                        "Overwrite? ")) {
      return;
    }
  }
  auto file = dos::open_or_fatal(ctx.dos_settings, name, "w");
  select::write_list_file(*file, ctx.lists.file_list);
  if (!file->close()) fatal_error(fatal::disk_full);
}

// Start-up after the pre-scan, the banner and the environment switches:
// the command line, the preparation that depends on the command, the file
// list and the archive list, then the archive loop and the end of the run.
void run_command(Context& ctx, const cmdline::Prescan& pre, cmdline::SwitchState& state,
                 const std::vector<std::string>& args) {
  cmdline::Options& o = ctx.options;
  cmdline::CommandLine& cl = ctx.command_line;
  RunState& run = ctx.run;

  if (cmdline::classify_arguments(state, o, args, cl) == cmdline::Classified::invalid_command) {
    print_message(ctx, format_text("Invalid command: %s\n\n", cl.invalid_word.c_str()));
    console::show_help(ctx.console, console::help_short);
    exit_run(exit_user_error);
  }
  if (cl.archive_given) cmdline::apply_default_extension(cl, o);
  ctx.dos_settings.batch_critical = o.batch_crit_errors != 0 || pre.batch_crit_errors;
  if (cl.given_command == 'I') {
    // Command I checks that the program file is intact; a native build has
    // nothing of the kind to check, so it ends here with status 0.
    exit_run(exit_success);
  }
  if (o.help_wanted) {
    console::show_help(ctx.console, console::help_full);
    exit_run(exit_success);
  }
  cmdline::convert_switch_names(o, cl);
  cmdline::check_command_switches(cl, o);

  run.command = cl.command;
  run.given_command = cl.given_command;
  run.adds_files = cl.adds_to_archive;
  run.changes_archive = cmdline::command_kind(cl.command)->changes_archive;
  run.archive_name = cl.archive_name;
  run.archive_spelling = select::typed_lookup_name(cl.archive_name, cl.archive_spelling);
  run.archive_name_given = cl.archive_given;
  run.base_dir = cl.base_dir;
  run.file_args = cl.file_args;
  run.batch_command_mode = cl.batch_command_mode;
  ctx.dos_settings.no_sharing = o.no_sharing != 0;
  ctx.dos_settings.clear_attributes = o.ignore_readonly != 0;

  // A command the archive loop has no operations for is refused, once its
  // switches have been checked, with one clear message.
  if (!has_command_operations(cl.command)) {
    fatal_error(fatal::command_not_available, cl.given_command);
  }

  if (o.start_command_on && !o.start_command.empty()) {
    std::fflush(nullptr);
    dos::run_command_line(o.start_command);
  }
  cmdline::finish_exclusions(o);
  select::build_exclusion_list(ctx.lists, o.exclusion_names, ctx.dos_settings.message_stream);
  cmdline::set_date_limits(o, static_cast<std::time_t>(
                                  dos::unpack_date_time(dos::current_date_time())));
  prepare_extract_command(ctx);
  ask_garble_password(ctx);

  // The archive never goes into itself, also under *.*: it is left out of
  // the file list while that is built.
  const bool hide = run.adds_files && dos::file_exists(run.archive_file()) != 0;
  if (hide) format::hide_archive(ctx);
  select::FileListSettings list_settings = select::file_list_settings(o, cl);
  list_settings.walk_ahead.threads = run.worker_threads;
  select::build_file_list(ctx.dos_settings, ctx.lists, run.file_args, list_settings);
  if (hide) format::unhide_archive(ctx);
  if (o.write_list) write_file_list(ctx);
  select::init_file_status(ctx.lists);
  const std::string index_name = select::typed_lookup_name(o.index_file, o.typed.index_file);
  if (o.restart_on) {
    const select::RestartPoint point = select::apply_restart(
        ctx.dos_settings, ctx.lists, o.restart_name,
        o.index_on ? std::string_view(index_name) : std::string_view());
    run.restart_volume = point.volume_number;
    run.restart_pending = true;
    if (point.continues) {
      o.start_pos_on = 1;
      o.start_pos = point.position;
    }
  }
  prepare_adding(ctx);
  if (o.index_on) ctx.files.index_file = select::open_index_file(ctx.dos_settings, index_name);
  if (run.command == 'O') start_order(ctx);

  select::build_archive_list(ctx.dos_settings, ctx.lists, run.archive_name, run.archive_file(),
                             run.adds_files, o.recurse != 0, o.any_attributes, run.exit_code,
                             run.error_count);
  process_archive_list(ctx);

  select::report_unmatched(ctx.dos_settings.message_stream, run.file_args, ctx.lists, run.exit_code,
                           run.error_count);
  if (ctx.files.index_file) {
    const bool written = ctx.files.index_file->close();
    ctx.files.index_file.reset();
    if (!written) fatal_error(fatal::disk_full);
  }
  if (run.error_count > 0) fatal_error(fatal::errors_found, run.error_count);
}

// The fatal path's end: the message on the message stream and the status.
void finish_run_exit(Context& ctx, const RunExit& exit) {
  RunState& run = ctx.run;
  run.fatal_in_progress = true;
  std::FILE* stream = ctx.dos_settings.message_stream;
  if (exit.print() != RunExit::Print::none && ctx.options.quiet_output == 2 &&
      stream == stdout && !reopen_stdout_on_console()) {
    stream = stderr;
  }
  std::fflush(stdout);
  switch (exit.print()) {
    case RunExit::Print::framed:
      std::fprintf(stream, "\n%s\n", exit.message().c_str());
      break;
    case RunExit::Print::as_is:
      std::fputs(exit.message().c_str(), stream);
      break;
    case RunExit::Print::none:
      break;
  }
  std::fflush(stream);
  if (exit.force_status()) {
    run.exit_code = exit.exit_code();
  } else {
    run.set_exit_code(exit.exit_code());
  }
}

}  // namespace

int run_program(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));

  // Every record of the run exists before anything can fail, so that the
  // exit handler always has them.
  RunState run;
  cmdline::Options options;
  cmdline::CommandLine command_line;
  format::Header header;
  format::ArchiveState archive_state;
  NameLists lists;
  OpenFiles files;
  dos::Settings dos_settings;
  // Test-only fault injection from EKV_FAULT; nothing is armed without it.
  dos::FaultInjector faults;
  if (faults.load_from_environment() && std::getenv("EKV_FAULT") != nullptr) {
    dos_settings.faults = &faults;
  }
  // The fault injector counts the reads and writes of the whole run in
  // order, which only one thread can give.
  run.worker_threads = dos_settings.faults != nullptr ? 1 : dos::worker_thread_count();
  console::Console console(options, dos_settings);
  Context ctx{options, command_line, run,     header,       archive_state,
              lists,   console,      dos_settings, files};

  try {
    try {
      run.exit_code = exit_success;
      run.start_ticks = dos::bios_ticks();
      const cmdline::Prescan pre = cmdline::prescan_arguments(args);
      dos_settings.message_stream = pre.messages_to_stderr ? stderr : stdout;
      dos_settings.batch_critical = pre.batch_crit_errors;
      if (pre.quiet_output) reopen_stdout_on_nul();
      cmdline::apply_prescan(options, pre);
      dos::install_break_handlers();

      console::print_paged(console, banner);
      if (args.empty()) {
        console::show_help(console, console::help_short);
        exit_run(exit_success);
      }
      cmdline::SwitchState state;
      cmdline::apply_environment_switches(state, options, pre, ctx.dos_settings.message_stream);
      run_command(ctx, pre, state, args);
    } catch (const RunExit&) {
      throw;
    } catch (const std::bad_alloc&) {
      fatal_error(fatal::out_of_memory);
    } catch (const std::exception& e) {
      // A failure that no layer turned into one of the program's messages
      // still ends through the exit handler, with status 2.
      fatal_error(fatal::unexpected_failure, e.what());
    }
  } catch (const RunExit& exit) {
    finish_run_exit(ctx, exit);
  }
  exit_handler(ctx);
  return run.exit_code;
}

}  // namespace ekv::driver
