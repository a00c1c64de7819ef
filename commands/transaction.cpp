#include "commands/transaction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "base/name_match.h"
#include "commands/envelope_commands.h"
#include "cmdline/options.h"
#include "commands/self_extractor.h"
#include "console/console.h"
#include "console/pager.h"
#include "console/query.h"
#include "dos/dos_attributes.h"
#include "dos/dos_clock.h"
#include "dos/dos_disk.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "dos/dos_signals.h"
#include "format/garble.h"
#include "format/header.h"
#include "format/shown_text.h"
#include "run/context.h"
#include "run/run_output.h"
#include "select/list_entry.h"
#include "select/name_store.h"
#include "select/path_names.h"
#include "select/temp_names.h"

namespace ekv::format {

namespace {

constexpr size_t copy_block = 24576;       // member data and prefix copies
constexpr size_t input_alignment = 4096;   // later reads start on these boundaries
constexpr size_t compare_block = 12288;    // -w with -jt: the read-back comparison
constexpr size_t output_buffer = 4096;
constexpr const char* temp_pattern = "EKVTEMP.$%02d";
constexpr int create_attempts = 100;       // names taken by other runs meanwhile

[[noreturn]] void write_failed() { fatal_error(fatal::disk_full); }
[[noreturn]] void read_failed() { fatal_error(fatal::read_failed); }

void print(driver::Context& ctx, const std::string& text) { driver::print_message(ctx, text); }

// A member name in a message: a name from the archive may hold control
// characters (terminal sequences), shown as '?' unless -ja asks for them.
std::string shown_member_name(const driver::Context& ctx) {
  if (ctx.options.comment_display == 1) return ctx.header.file_name;
  return with_controls_shown(ctx.header.file_name);
}

// The paged line that ends the archive when the user declines to go on.
void paged_line(driver::Context& ctx, const std::string& text) {
  if (console::print_paged(ctx.console, text)) throw driver::ArchiveRestart{};
}

bool no_write(const driver::Context& ctx) { return ctx.options.debug_no_output; }

std::string directory_of(const std::string& name) {
  std::string dir;
  select::split_path(name, &dir, nullptr);
  return dir;
}

// The directory the temporary archive goes to: -w, or the archive's own.
std::string temp_directory(const driver::Context& ctx) {
  const cmdline::Options& o = ctx.options;
  if (o.use_work_dir && !o.work_dir.empty()) {
    // The name of the temporary archive is shown in messages: the work
    // directory keeps the upper-case name (found by the case-folding rule).
    std::string dir = o.work_dir;
    select::append_dir_separator(dir);
    return dir;
  }
  return directory_of(ctx.run.archive_file());
}

// A new temporary file in `dir`: the first free name of the pattern,
// created exclusively so that two runs never share one; a name taken
// between the test and the create is passed over. A directory that takes no
// file is fatal "Can't open %s" with `shown`, the name the user gave (the
// archive, or the -w directory), never the temporary name they never asked
// for.
std::unique_ptr<dos::File> create_temp_file(driver::Context& ctx, const std::string& dir,
                                            std::string& name, const std::string& shown) {
  for (int attempt = 0; attempt < create_attempts; ++attempt) {
    name = dir + temp_pattern;
    select::unique_temp_name(ctx.dos_settings, name);  // fatal "Can't open %s" when all are taken
    auto file = dos::create_exclusive(ctx.dos_settings, name);
    if (file) return file;
    if (dos::file_exists(name) == 0) break;  // not a race: the directory refuses
  }
  fatal_error(fatal::cannot_open, shown.c_str());
}

// The archive name with ".BAK" as its extension (replaced, or appended).
// The folders as `archive_file` spells them, so that they find the
// archive's own; the new name in upper case, as every name the program makes.
std::string backup_name(const std::string& archive_file) {
  std::string dir, bare;
  select::split_path(archive_file, &dir, &bare);
  const size_t dot = bare.rfind('.');
  if (dot != std::string::npos) bare.resize(dot);
  return dir + select::uppercase_name(bare) + ".BAK";
}

void close_input(driver::Context& ctx) {
  if (ctx.files.input_archive) {
    ctx.files.input_archive->close();
    ctx.files.input_archive.reset();
  }
}

void delete_or_fatal(driver::Context& ctx, const std::string& name) {
  if (dos::delete_file(ctx.dos_settings, name) != 0) fatal_error(fatal::cannot_delete, name.c_str());
}

[[noreturn]] void rename_failed(const std::string& from, const std::string& to) {
  fatal_error(fatal::cannot_rename, from.c_str(), to.c_str());
}

// Copies `count` bytes from one stream to the other in blocks, polling for
// Ctrl-Break; false when the writing failed.
bool copy_bytes(dos::File& from, dos::File& to, int64_t count, std::vector<uint8_t>& buffer) {
  while (count > 0) {
    dos::check_break();
    const size_t block = static_cast<size_t>(std::min<int64_t>(count, buffer.size()));
    if (from.read(buffer.data(), block) != block) read_failed();
    if (to.write(buffer.data(), block) != block) return false;
    count -= static_cast<int64_t>(block);
  }
  return true;
}

// -w: the temporary archive copied next to the archive (so that the install
// is still one rename), and with -jt compared with it.
std::string stage_copy(driver::Context& ctx, dos::File& temp, const std::string& target) {
  format::Transaction& t = ctx.run.transaction;
  const std::string& temp_name = t.temp_archive_name;
  const std::string& shown = ctx.run.archive_name;
  print(ctx, "Copying temp " + temp_name + " to archive " + shown + "\n");
  std::string staging;
  auto copy = create_temp_file(ctx, directory_of(target), staging, shown);
  t.staging_name = staging;
  auto copy_failed = [&]() -> void {
    fatal_error(fatal::cannot_copy_temp, temp_name.c_str(), shown.c_str());
  };
  std::vector<uint8_t> buffer(copy_block);
  if (!temp.seek(0)) copy_failed();
  const int64_t size = temp.size();
  if (size < 0) copy_failed();
  if (!copy_bytes(temp, *copy, size, buffer)) {
    print(ctx, "Can't write file. Disk full?");
    copy_failed();
  }
  if (!copy->flush() || !copy->sync()) copy_failed();
  if (ctx.options.test_temp) {
    print(ctx, "Testing " + target);
    bool same = temp.seek(0) && copy->seek(0);
    std::vector<uint8_t> a(compare_block), b(compare_block);
    for (int64_t left = size; same && left > 0;) {
      dos::check_break();
      const size_t block = static_cast<size_t>(std::min<int64_t>(left, compare_block));
      same = temp.read(a.data(), block) == block && copy->read(b.data(), block) == block &&
             std::memcmp(a.data(), b.data(), block) == 0;
      left -= static_cast<int64_t>(block);
    }
    print(ctx, same ? "  OK        \n" : "CRC error!\n");
    if (!same) copy_failed();
  }
  if (!copy->close()) copy_failed();
  return staging;
}

// The rename put `install_name` in the archive's place: that name is gone,
// and must not be deleted later (another run may take it meanwhile).
void installed(Transaction& t, const std::string& install_name) {
  t.installed = true;
  if (install_name == t.staging_name) t.staging_name.clear();
  if (install_name == t.temp_archive_name) t.temp_archive_name.clear();
}

// Puts `install_name` (the complete new archive) under the archive's name.
void install(driver::Context& ctx, const std::string install_name) {
  format::Transaction& t = ctx.run.transaction;
  const std::string& target = ctx.run.archive_file();
  const dos::Settings& ds = ctx.dos_settings;

  if (t.archive_existed) {
    // The archive must still be the file this run read and locked.
    if (!dos::file_identity(target).same_file(t.archive_identity)) {
      t.keep_temp_archive = true;
      rename_failed(install_name, target);
    }
    dos::copy_permissions(target, install_name);
    if (ctx.options.keep_bak) {
      const std::string bak = backup_name(target);
      if (dos::file_exists(bak)) delete_or_fatal(ctx, bak);
      if (!dos::link_file(ds, target, bak)) {
        // No second names here: the old archive moves to .BAK first, and
        // comes back if the new one cannot take its place.
        if (!dos::rename_no_replace(ds, target, bak)) rename_failed(target, bak);
        if (!dos::rename_no_replace(ds, install_name, target)) {
          dos::rename_no_replace(ds, bak, target);
          rename_failed(install_name, target);
        }
        installed(t, install_name);
        return;
      }
    }
    if (!dos::replace_file(ds, install_name, target)) rename_failed(install_name, target);
  } else if (t.replaces.valid) {
    // A volume over the file the user agreed to write over, and only that:
    // a file that took its place meanwhile is not ours to replace.
    if (!dos::file_identity(target).same_file(t.replaces) ||
        !dos::replace_file(ds, install_name, target)) {
      t.keep_temp_archive = true;
      rename_failed(install_name, target);
    }
  } else if (!dos::rename_no_replace(ds, install_name, target)) {
    // Another file took the name meanwhile: it is not ours to replace, and
    // the temporary archive is the only copy of this run's work.
    t.keep_temp_archive = dos::file_exists(target) != 0;
    rename_failed(install_name, target);
  }
  installed(t, install_name);
}

// A kept temporary archive is made a valid archive that ends before the
// member being written: every member before it whose header reads and whose
// data lie within the file stays, and an end marker follows the last of
// them. The file is read back from the disk, so bytes that a failed write
// lost are never counted as written.
void end_kept_archive(driver::Context& ctx, const std::string& name, int32_t stop) {
  auto file = dos::open_file(ctx.dos_settings, name, "rb+");
  if (!file) return;
  const int64_t length = file->size();
  ArchiveState st;
  Header h;
  ReadSettings settings;
  settings.changes_archive = true;
  int64_t cut = -1;
  try {
    if (find_header(false, *file, st) < 0) return;
    read_header(true, *file, name, h, st, settings);
    for (;;) {
      const int64_t pos = file->tell();
      cut = pos;
      if (stop > 0 && pos >= stop) break;
      if (read_header(false, *file, name, h, st, settings) == 0) break;
      const int64_t data_end = file->tell() + h.compressed_size;
      if (data_end > length || !file->seek(data_end)) break;
    }
  } catch (const RunExit&) {
    // The header at `cut` does not read: the archive ends there.
  }
  if (cut < 0) return;
  const uint8_t marker[4] = {0x60, 0xEA, 0, 0};
  if (file->seek(cut) && file->write(marker, 4) == 4 && file->flush()) file->truncate(cut + 4);
  file->close();
}

void cut_output(driver::Context& ctx, bool kept) {
  auto& out = ctx.files.output_archive;
  if (!out) return;
  const ArchiveState& st = ctx.archive_state;
  const Transaction& t = ctx.run.transaction;
  out->close();
  out.reset();
  if (!kept || t.temp_archive_name.empty() || no_write(ctx)) return;
  // A header written since the last member known whole belongs to a member
  // the break cut off; after the end marker every member is complete, as
  // far as the disk holds them.
  const bool member_cut = !t.members_ended && st.last_header_pos > st.archive_header_pos &&
                          st.last_header_pos >= t.whole_members_end;
  const int32_t stop = member_cut ? st.last_header_pos : 0;
  end_kept_archive(ctx, t.temp_archive_name, stop);
}

}  // namespace

void hide_archive(driver::Context& ctx) {
  Transaction& t = ctx.run.transaction;
  t.hidden_identity = dos::file_identity(ctx.run.archive_file());
  t.archive_hidden = t.hidden_identity.valid;
}

void unhide_archive(driver::Context& ctx) {
  Transaction& t = ctx.run.transaction;
  if (!t.archive_hidden) return;
  t.archive_hidden = false;
  select::NameStore& list = ctx.lists.file_list;
  // Usually no entry is the archive: the list is rebuilt only when one is,
  // so that a list of a million names is not copied for nothing.
  std::vector<bool> dropped;
  for (int i = 0; i < list.count(); ++i) {
    if (!dos::file_identity(list.host_spelling(i)).same_file(t.hidden_identity)) continue;
    if (dropped.empty()) dropped.assign(static_cast<size_t>(list.count()), false);
    dropped[static_cast<size_t>(i)] = true;
  }
  if (dropped.empty()) return;
  // Each kept entry keeps its name and the spelling that opens its file.
  const select::NameStore old = std::move(list);
  list = select::NameStore();
  select::name_store_init(list, old.limit(), old.dup_check());
  for (int i = 0; i < old.count(); ++i) {
    if (dropped[static_cast<size_t>(i)]) continue;
    select::name_store_add(list, nullptr, old.full_name(i), nullptr, ctx.dos_settings.message_stream,
                           old.host_spelling(i));
  }
}

std::unique_ptr<dos::File> open_locked_archive(driver::Context& ctx, const char* mode) {
  const std::string& name = ctx.run.archive_file();
  // An update renames its new archive over the old one while it still holds
  // the old one's lock: a lock won on a file that no longer carries the name
  // belongs to an archive already replaced, so open the name again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const dos::FileIdentity before = dos::file_identity(name);
    auto file = dos::open_file(ctx.dos_settings, name, mode);
    if (!file) return file;
    const dos::FileIdentity after = dos::file_identity(name);
    if (before.same_file(after)) {
      ctx.run.transaction.archive_identity = after;
      return file;
    }
    file->close();
  }
  return nullptr;
}

bool start_temp_archive(driver::Context& ctx) {
  driver::RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  Transaction& t = run.transaction;
  t.archive_existed = ctx.files.input_archive != nullptr;
  t.installed = false;
  t.keep_temp_archive = false;
  t.staging_name.clear();
  t.after_archive_header_pos = 0;
  t.members_ended = false;
  t.whole_members_end = 0;
  t.header_continues = false;
  t.next_volume = NextVolume::undecided;
  if (t.archive_existed) {
    dos::FileInfo info;
    if (dos::get_file_info(run.archive_file(), info) == 0) t.archive_mtime = info.mtime;
  }

  if (o.make_sfx) {
    paged_line(ctx, format_text("Creating self-extractor: %s\n",
                                sfx_name(run.archive_name).c_str()));
  } else {
    paged_line(ctx, format_text(t.archive_existed ? "Updating archive  : %s\n"
                                                  : "Creating archive  : %s\n",
                                run.archive_name.c_str()));
  }

  if (!t.archive_existed && !no_write(ctx) && ctx.options.use_work_dir &&
      !ctx.options.work_dir.empty()) {
    // The archive's directory must take a new file before any work is done.
    // A scratch file proves it (never the archive's own name, which a crash
    // would leave behind empty); without -w the temporary archive itself,
    // made in that directory, is the proof.
    std::string probe_name;
    auto probe =
        create_temp_file(ctx, directory_of(run.archive_file()), probe_name, run.archive_name);
    probe->close();
    probe.reset();
    delete_or_fatal(ctx, probe_name);
  }

  t.temp_state = TempState::creating;
  if (no_write(ctx)) {
    // Nothing is created: the members go to the null device.
    ctx.files.output_archive = dos::open_file(ctx.dos_settings, "NUL", "wb+");
    if (!ctx.files.output_archive) fatal_error(fatal::cannot_open, "NUL");
  } else {
    std::string name;
    const std::string dir = temp_directory(ctx);
    // A break is acted on only where the run polls for it, never between
    // the create and the naming, so the exit handler always knows the file.
    const bool in_work_dir = ctx.options.use_work_dir && !ctx.options.work_dir.empty();
    ctx.files.output_archive =
        create_temp_file(ctx, dir, name, in_work_dir ? o.work_dir : run.archive_name);
    t.temp_archive_name = name;
    if (ctx.files.output_archive) ctx.files.output_archive->write_behind();
  }
  int32_t buffer = 0;
  ctx.files.output_archive->set_buffer_size(
      cmdline::debug_letter_number(o, 'p', buffer) && buffer > 0 ? static_cast<size_t>(buffer)
                                                                 : output_buffer);
  t.temp_state = TempState::open;
  // The module goes first; an old self-extractor's prefix is not copied.
  if (o.make_sfx && !no_write(ctx)) write_sfx_module(*ctx.files.output_archive, o.make_sfx);

  if (o.volumes && !no_write(ctx) && !o.assume_yes && !o.no_space_query) {
    const uint32_t free_space = dos::disk_free(t.temp_archive_name);
    if (free_space < static_cast<uint32_t>(o.volume_size)) {
      print(ctx, t.temp_archive_name + "\n");
      char prompt[96];
      std::snprintf(prompt, sizeof prompt,
                    "Warning! Only %ld bytes of free disk space. Continue? ",
                    static_cast<long>(free_space));
      if (!console::query(ctx.console, console::blank_refused, console::query_space_or_delete,
                          prompt)) {
        discard_temp_archive(ctx);
        close_input(ctx);
        return false;
      }
    }
  }
  return true;
}

void copy_archive_prefix(driver::Context& ctx, int32_t header_pos) {
  if (header_pos <= 0 || ctx.options.make_sfx || !ctx.files.input_archive) return;
  dos::File& in = *ctx.files.input_archive;
  if (!in.seek(0)) read_failed();
  std::vector<uint8_t> buffer(copy_block);
  if (!copy_bytes(in, output_archive(ctx), header_pos, buffer)) write_failed();
}

bool prepare_archive_header(driver::Context& ctx) {
  Header& h = ctx.header;
  if (h.header_flags & (flag_secured | flag_old_secured)) {
    paged_line(ctx, "Can't update an EKV-SECURED archive!\n");
    close_input(ctx);
    ++ctx.run.error_count;
    ctx.run.exit_code = exit_security;
    discard_temp_archive(ctx);
    return false;
  }
  h.compressed_size = dos::current_date_time();
  if (ctx.options.backup_type_op == 1) h.header_flags |= flag_backup;
  if (ctx.options.backup_type_op == 2) h.header_flags &= static_cast<uint8_t>(~flag_backup);
  pack_header(h);
  return true;
}

void write_archive_header(driver::Context& ctx) {
  dos::File& out = output_archive(ctx);
  if (!out.flush()) write_failed();
  write_header(out, ctx.header, ctx.archive_state);
  const int64_t pos = out.tell();
  if (pos < 0) write_failed();
  ctx.run.transaction.after_archive_header_pos = static_cast<int32_t>(pos);
  ctx.run.transaction.header_continues = (ctx.header.header_flags & flag_volume) != 0;
}

dos::File& output_archive(driver::Context& ctx) {
  if (!ctx.files.output_archive) fatal_error(fatal::disk_full);
  return *ctx.files.output_archive;
}

void copy_member(driver::Context& ctx, int mode, dos::File& input) {
  Header& h = ctx.header;
  std::vector<uint8_t> buffer(copy_block);
  bool cipher_on = false;
  switch (mode) {
    case copy_without_path: {
      const std::string bare(h.bare_name());
      const std::string comment = h.comment;
      h.name_pos = 0;
      h.header_flags &= static_cast<uint8_t>(~flag_slash_path);
      pack_header(h);
      store_name_and_comment(h, bare, comment);
      break;
    }
    case copy_garbled:
      if (!h.garbled) {
        print(ctx, "Garbling " + shown_member_name(ctx) + "\n");
        h.garble_modifier = static_cast<uint8_t>(dos::current_date_time() & 0xFF);
        h.header_flags |= flag_garbled;
        h.garbled = true;
        cipher_on = true;
      } else if (cmdline::has_debug_letter(ctx.options, '+')) {
        print(ctx, "Garbling " + shown_member_name(ctx) + "\n");
        h.header_flags &= static_cast<uint8_t>(~flag_garbled);
        h.garbled = false;
        cipher_on = true;
      }
      if (cipher_on) {
        pack_header(h);
        ++ctx.run.archive.files_done;
      }
      break;
    case copy_marked:
      print(ctx, "Marking   " + shown_member_name(ctx) + "\n");
      h.header_flags |= flag_backup;
      pack_header(h);
      break;
    case copy_unmarked:
      print(ctx, "Unmarking " + shown_member_name(ctx) + "\n");
      h.header_flags &= static_cast<uint8_t>(~flag_backup);
      pack_header(h);
      break;
    default:
      break;
  }

  dos::File& out = output_archive(ctx);
  // Buffered bytes that cannot be written must stop the run here: the
  // header writer takes its position from the stream first.
  if (!out.flush()) write_failed();
  write_header(out, h, ctx.archive_state);

  std::unique_ptr<pack::Garble> cipher;
  if (cipher_on) {
    cipher = std::make_unique<pack::Garble>(ctx.options.garble_password, h.garble_modifier);
    cipher->reset_password_cursor();
  }
  int64_t remaining = h.compressed_size;
  // The first block ends on a 4096-byte boundary of the input file, so that
  // the later reads are aligned.
  const int64_t here = input.tell();
  size_t block = input_alignment - static_cast<size_t>((here < 0 ? 0 : here) % input_alignment);
  while (remaining > 0) {
    dos::check_break();
    block = static_cast<size_t>(std::min<int64_t>(remaining, block));
    if (input.read(buffer.data(), block) != block) read_failed();
    if (cipher) cipher->garble(buffer.data(), block);
    if (out.write(buffer.data(), block) != block) write_failed();
    remaining -= static_cast<int64_t>(block);
    block = copy_block;
  }
}

void skip_member_data(driver::Context& ctx) {
  if (ctx.header.compressed_size == 0 || !ctx.files.input_archive) return;
  dos::File& in = *ctx.files.input_archive;
  const uint32_t size = ctx.header.compressed_size;
  // A size of 2 GiB or more still moves forward: read as a signed step it
  // could lead back to the member's own header, and the run would never end.
  if (size >= 0x80000000u) {
    const int64_t here = in.tell();
    if (here < 0 || !in.seek(here + static_cast<int64_t>(size))) read_failed();
    return;
  }
  if (!select::skip_forward(in, static_cast<int32_t>(size))) read_failed();
}

void discard_temp_archive(driver::Context& ctx) {
  Transaction& t = ctx.run.transaction;
  auto& out = ctx.files.output_archive;
  if (out) {
    out->close();
    out.reset();
  }
  if (!no_write(ctx) && !t.temp_archive_name.empty()) {
    const std::string name = t.temp_archive_name;
    t.temp_archive_name.clear();
    delete_or_fatal(ctx, name);
  }
  t.temp_archive_name.clear();
  t.temp_state = TempState::open;
}

// Reads the temporary archive back from its start as an input archive and
// tests every member; errors counted before or during the test are fatal
// before the old archive is touched.
void test_temp_archive(driver::Context& ctx, TempArchiveTester* tester) {
  driver::RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  Transaction& t = run.transaction;
  dos::File& out = output_archive(ctx);
  ArchiveState& st = ctx.archive_state;
  if (!tester) fatal_error(fatal::temp_test_not_available);
  if (run.error_count > 0) fatal_error(fatal::errors_found, run.error_count);
  if (!out.flush()) write_failed();
  if (o.index_on && ctx.files.index_file &&
      !ctx.files.index_file->printf("Testing %s\n", t.temp_archive_name.c_str())) {
    write_failed();
  }
  const ArchiveState saved_state = st;
  const Header saved_header = ctx.header;
  ArchiveState read_state;
  if (!out.seek(0) || find_header(false, out, read_state) < 0) {
    fatal_error(fatal::not_an_archive, t.temp_archive_name.c_str());
  }
  ReadSettings settings;
  read_header(true, out, t.temp_archive_name, ctx.header, read_state, settings);
  tester->test_members(ctx, out);
  ctx.archive_state = saved_state;
  ctx.header = saved_header;
  if (run.error_count > 0) fatal_error(fatal::errors_found, run.error_count);
}

bool any_file_done(const driver::Context& ctx) {
  for (const auto status : ctx.lists.file_status) {
    if (status == select::status_done) return true;
  }
  return false;
}

bool finish_temp_archive(driver::Context& ctx, TempArchiveTester* tester) {
  driver::RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  Transaction& t = run.transaction;
  dos::File& out = output_archive(ctx);
  const uint64_t files_done = run.archive.files_done;

  if (run.command == 'D' && files_done > 0 && run.file_args.size() == 1 &&
      run.file_args[0] == "*.*" && !o.assume_yes && !o.no_delete_query) {
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "OK to delete %lu files? ", files_done);
    if (!console::query(ctx.console, console::blank_refused, console::query_space_or_delete,
                        prompt)) {
      run.count_error(exit_warning);
      discard_temp_archive(ctx);
      close_input(ctx);
      return false;
    }
  }

  const int64_t end = out.tell();
  if (run.command == 'D' && end == t.after_archive_header_pos && !run.archive_continues) {
    print(ctx, "Deleting empty archive " + run.archive_name + "\n");
    close_input(ctx);
    if (!no_write(ctx)) delete_or_fatal(ctx, run.archive_file());
    discard_temp_archive(ctx);
    return true;
  }

  // A volume that the set needs is written even when nothing went into it.
  const bool volume_needed = t.volume_announced || t.next_volume == NextVolume::follows;
  if (files_done == 0 && run.comments_done == 0 && !volume_needed) {
    // Nothing changed: the archive file is left exactly as it was. Files
    // that move into it are deleted only after the copy of the members
    // they are in has been read back.
    write_end_marker(out, ctx.archive_state);
    if (run.adds_files && o.delete_files && !no_write(ctx) && any_file_done(ctx)) {
      test_temp_archive(ctx, tester);
    }
    if (!out.flush() || out.error()) write_failed();
    discard_temp_archive(ctx);
    close_input(ctx);
    return true;
  }

  write_end_marker(out, ctx.archive_state);
  t.members_ended = true;
  ArchiveState& st = ctx.archive_state;
  // The last volume: as the add phase decided, or, for an update of
  // existing volumes, when no member read continues into the next one or
  // from the one before.
  const bool last_volume =
      t.next_volume == NextVolume::undecided
          ? st.archive_continues && !st.member_continued && !st.continuation_seen
          : t.next_volume == NextVolume::none && t.header_continues;
  if (last_volume) {
    rewrite_archive_header(RewriteKind::clear_volume_flag, out, st);
    run.archive_continues = false;
  }
  if (t.next_volume == NextVolume::follows) run.archive_continues = true;
  // The seal comes last: it covers the archive header as it stays.
  if (run.command == 'Z') driver::seal_temp_archive(ctx, out);

  if (o.test_temp && !no_write(ctx)) test_temp_archive(ctx, tester);

  if (!out.flush() || out.error()) write_failed();
  if (no_write(ctx)) {
    discard_temp_archive(ctx);
    close_input(ctx);
    return true;
  }
  if (!out.sync()) write_failed();

  t.temp_state = TempState::installing;
  std::string install_name = t.temp_archive_name;
  if (o.use_work_dir && !o.work_dir.empty()) install_name = stage_copy(ctx, out, run.archive_file());
  {
    const bool closed = ctx.files.output_archive->close();
    ctx.files.output_archive.reset();
    if (!closed) write_failed();
  }
  if (o.make_sfx) {
    // The source archive is kept: closed first, so that the program may
    // take the place of a source that was itself a self-extractor.
    close_input(ctx);
    install_self_extractor(ctx, install_name);
  } else {
    install(ctx, install_name);
  }
  // The new archive is in place; make the rename durable, then let go of
  // the old archive's lock. A failure here is no full disk: the archive is
  // updated, and the run ends (sources that M and -d would delete stay).
  if (!dos::sync_directory(ctx.dos_settings, directory_of(run.archive_file()).empty()
                                                 ? std::string(".")
                                                 : directory_of(run.archive_file()))) {
    fatal_error(fatal::folder_not_synced, run.archive_name.c_str());
  }
  close_input(ctx);
  if (!t.temp_archive_name.empty()) {
    // -w: the temporary archive in the work directory, now a copy.
    const std::string temp = t.temp_archive_name;
    t.temp_archive_name.clear();
    delete_or_fatal(ctx, temp);
  }
  t.temp_state = TempState::open;
  return true;
}

void mark_members_whole(driver::Context& ctx) {
  if (ctx.files.output_archive) ctx.run.transaction.whole_members_end = ctx.files.output_archive->tell();
}

void transaction_exit_handler(driver::Context& ctx) {
  Transaction& t = ctx.run.transaction;
  auto step = [](auto&& action) {
    try {
      action();
    } catch (...) {
    }
  };
  const bool keep = !t.installed && (ctx.options.keep_temp || t.keep_temp_archive);
  step([&] { cut_output(ctx, keep); });
  t.archive_hidden = false;
  step([&] {
    if (!t.staging_name.empty() && !no_write(ctx)) {
      dos::delete_file(ctx.dos_settings, t.staging_name);
    }
    t.staging_name.clear();
  });
  step([&] {
    if (t.temp_archive_name.empty() || no_write(ctx)) return;
    // Before the install's rename the old archive is intact, so the
    // temporary archive goes (unless -jk) in every state; it stays when it
    // holds the only copy of the work. After the rename only a -w original
    // is left, a copy of the installed archive.
    if (!keep) dos::delete_file(ctx.dos_settings, t.temp_archive_name);
    t.temp_archive_name.clear();
  });
}

}  // namespace ekv::format
