#include "driver/exit_handler.h"

#include <cstdio>
#include <exception>

#include "base/fatal_error.h"
#include "cmdline/options.h"
#include "commands/transaction.h"
#include "dos/dos_clock.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"

namespace ekv::driver {

namespace {

void close_file(std::unique_ptr<dos::File>& file) {
  if (file) {
    file->close();
    file.reset();
  }
}

}  // namespace

bool reopen_stdout_on_console() {
  const dos::HostName console = dos::resolve_name("CON");
  return std::freopen(console.path.c_str(), "w", stdout) != nullptr;
}

void exit_handler(Context& ctx) {
  RunState& run = ctx.run;
  // Each step stands alone: a failing one must not keep the others from
  // running, and nothing may escape to main.
  auto step = [](auto&& action) {
    try {
      action();
    } catch (const std::exception&) {
    }
  };
  step([&] {
    close_file(ctx.files.index_file);
    close_file(ctx.files.input_archive);
    close_file(ctx.files.output_file);
  });
  step([&] {
    // An extraction that did not finish: its file goes (a file it was to
    // replace stays as it was), unless -jr keeps it as it is.
    for (auto* output : {&ctx.files.extracted, &ctx.files.carry_file}) {
      if (!*output) continue;
      if (ctx.command_line.keep_unfinished_output) {
        (*output)->commit();
      } else {
        (*output)->abandon();
      }
      output->reset();
    }
    run.out_name.clear();
  });
  step([&] { format::transaction_exit_handler(ctx); });
  step([&] { select::name_store_free(ctx.lists.file_list); });

  bool stdout_usable = true;
  if (ctx.options.quiet_output) stdout_usable = reopen_stdout_on_console();
  if (stdout_usable && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    std::fputs("Can't write file. Disk full?\n", stderr);
    run.set_exit_code(exit_disk_full);
  }
  if (cmdline::has_debug_letter(ctx.options, 't')) {
    std::FILE* stream = stdout_usable || ctx.dos_settings.message_stream != stdout ? ctx.dos_settings.message_stream : stderr;
    std::fprintf(stream, "%6ld ticks\n", static_cast<long>(dos::bios_ticks() - run.start_ticks));
  }
  std::fflush(nullptr);
}

}  // namespace ekv::driver
