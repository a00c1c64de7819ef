#include "driver/exit_handler.h"

#include <cstdio>
#include <exception>

#include "cmdline/options.h"
#include "dos/dos_clock.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "driver/fatal_error.h"

namespace ekv::driver {

namespace {

void close_file(std::unique_ptr<dos::File>& file) {
  if (file) {
    file->close();
    file.reset();
  }
}

// The temporary archive ends before the member that may be incomplete: the
// size word of the last header written becomes 0, an end marker.
void cut_temp_archive(Context& ctx) {
  auto& out = ctx.files.output_archive;
  if (!out) return;
  const int32_t last = ctx.archive_state.last_header_pos;
  if (last > 0 && out->seek(last + 2)) {
    const uint8_t zero[2] = {0, 0};
    out->write(zero, 2);
  }
  close_file(out);
}

void settle_temp_archive(Context& ctx) {
  RunState& run = ctx.run;
  if (run.archive_hidden && !run.temp_archive_name.empty()) {
    dos::rename_file(ctx.dos_settings, run.temp_archive_name, run.archive_name);
    run.archive_hidden = false;
    run.temp_archive_name.clear();
  }
  if (!run.temp_archive_name.empty() && !ctx.options.keep_temp &&
      run.temp_state != TempState::installing) {
    dos::delete_file(ctx.dos_settings, run.temp_archive_name);
    run.temp_archive_name.clear();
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
    if (!run.out_name.empty() && !ctx.command_line.keep_unfinished_output) {
      dos::delete_file(ctx.dos_settings, run.out_name);
    }
    run.out_name.clear();
  });
  step([&] { cut_temp_archive(ctx); });
  step([&] { settle_temp_archive(ctx); });
  step([&] { select::name_store_free(ctx.lists.file_list); });

  bool stdout_usable = true;
  if (ctx.options.quiet_output) stdout_usable = reopen_stdout_on_console();
  if (stdout_usable && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    std::fputs("Can't write file. Disk full?\n", stderr);
    run.set_exit_code(exit_disk_full);
  }
  if (cmdline::has_debug_letter(ctx.options, 't')) {
    std::FILE* stream = stdout_usable || run.message_stream != stdout ? run.message_stream : stderr;
    std::fprintf(stream, "%6ld ticks\n", static_cast<long>(dos::bios_ticks() - run.start_ticks));
  }
  std::fflush(nullptr);
}

}  // namespace ekv::driver
