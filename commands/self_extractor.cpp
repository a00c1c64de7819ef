/*
 * Derives the ".EXE" name, puts the program module at the front of the temporary archive, and
 * finally moves the finished archive to that name. The module has to be written before any archive
 * header or member, since it goes in at the current output position. Installing clears the target
 * name first, then renames, then updates the transaction state that the exit handler reads.
 */
#include "commands/self_extractor.h"

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/name_match.h"
#include "cmdline/options.h"
#include "commands/sfx_modules.h"
#include "console/console.h"
#include "console/query.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "format/shown_text.h"
#include "run/context.h"
#include "run/run_output.h"

namespace ekv::format {

std::string sfx_name(const std::string& archive_name) {
  const size_t bare = select::split_path(archive_name);
  const size_t dot = archive_name.find('.', bare);
  // Without a dot, find gives npos and substr keeps the whole name; "DATA.V1.EKV" becomes
  // "DATA.EXE".
  return archive_name.substr(0, dot) + ".EXE";
}

void write_sfx_module(dos::File& out, int mode) {
  const auto module = sfx::sfx_module(mode);
  if (out.write(module.data(), module.size()) != module.size()) {
    fatal_error(fatal::disk_full);
  }
}

void install_self_extractor(driver::Context& ctx, const std::string& install_name) {
  const cmdline::Options& o = ctx.options;
  const dos::Settings& ds = ctx.dos_settings;
  Transaction& t = ctx.run.transaction;
  const std::string target = sfx_name(ctx.run.archive_name);
  if (dos::file_exists(target)) {
    if (o.keep_bak) {
      // The target always ends in the four characters ".EXE", so "DATA.EXE" gives "DATA.BAK"; an
      // older backup must go first because the rename does not replace.
      std::string bak = target.substr(0, target.size() - 4) + ".BAK";
      if (dos::file_exists(bak) && dos::delete_file(ds, bak) != 0) {
        fatal_error(fatal::cannot_delete, bak.c_str());
      }
      if (!dos::rename_no_replace(ds, target, bak)) {
        fatal_error(fatal::cannot_rename, target.c_str(), bak.c_str());
      }
    } else {
      if (!o.assume_yes && !o.no_overwrite_query) {
        driver::print_message(ctx, with_controls_shown(target) + " exists, ");
        if (!console::query(ctx.console, console::blank_refused, console::query_overwrite,
                            "Overwrite? ")) {
          fatal_error(fatal::cannot_delete, target.c_str());
        }
      }
      if (dos::delete_file(ds, target) != 0) fatal_error(fatal::cannot_delete, target.c_str());
    }
  }
  if (!dos::rename_no_replace(ds, install_name, target)) {
    // Another file took the name meanwhile: the temporary archive is the
    // only copy of this run's work.
    t.keep_temp_archive = dos::file_exists(target) != 0;
    fatal_error(fatal::cannot_rename, install_name.c_str(), target.c_str());
  }
  // The exit handler deletes files still named here, so the name just renamed away is cleared.
  // With -w that is the staging copy, and the work directory's temporary name stays for
  // finish_temp_archive to delete.
  t.installed = true;
  if (install_name == t.staging_name) t.staging_name.clear();
  if (install_name == t.temp_archive_name) t.temp_archive_name.clear();
  dos::make_executable(target);
  driver::print_message(ctx, "Self-extractor created.\n");
}

}  // namespace ekv::format
