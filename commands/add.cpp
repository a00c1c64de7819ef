#include "commands/add.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "base/name_match.h"
#include "cmdline/options.h"
#include "commands/listing.h"
#include "commands/member_filters.h"
#include "commands/pack_ahead.h"
#include "commands/transaction.h"
#include "console/progress.h"
#include "console/query.h"
#include "dos/dos_attributes.h"
#include "dos/dos_clock.h"
#include "dos/dos_disk.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "dos/dos_search.h"
#include "dos/dos_signals.h"
#include "dos/dos_workers.h"
#include "format/garble.h"
#include "format/header.h"
#include "format/header_scan.h"
#include "pack/encode.h"
#include "pack/encode_ahead.h"
#include "run/context.h"
#include "run/run_output.h"
#include "select/list_entry.h"
#include "select/name_store.h"
#include "select/select_options.h"
#include "select/temp_names.h"

namespace ekv::pack {

namespace {

// Text files whose start is skipped (a continuation) are read forward in
// pieces of this size, since text-mode offsets cannot be sought.
constexpr size_t skip_piece = 24576;

void print(driver::Context& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
void print(driver::Context& ctx, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = vformat_text(format, args);
  va_end(args);
  driver::print_message(ctx, text);
}

[[noreturn]] void write_failed() { fatal_error(fatal::disk_full); }

// The member's input. Reads stop at the largest size the format can hold,
// so that a file growing while it is packed still gives a valid member. A
// short read is the end of the data (or an error, which the caller checks),
// so the file is not asked again after one.
class FileSource final : public format::ByteSource {
 public:
  explicit FileSource(dos::File& file) : file_(file) {}
  size_t read(uint8_t* buffer, size_t count) override {
    const uint64_t room = static_cast<uint64_t>(dos::largest_storable_size) - total_;
    if (count > room) count = static_cast<size_t>(room);
    if (count == 0 || at_end_) return 0;
    const size_t got = file_.read(buffer, count);
    if (got < count) at_end_ = true;
    total_ += got;
    return got;
  }

 private:
  dos::File& file_;
  uint64_t total_ = 0;
  bool at_end_ = false;
};

// Members up to this size are packed into memory and written with their
// final header in one go; larger ones are written behind a provisional
// header that is overwritten in place afterwards.
constexpr int64_t buffered_member_limit = 256 * 1024;

// Progress and the -hd diagnostics of the encoders.
class PackObserver final : public EncodeObserver {
 public:
  explicit PackObserver(driver::Context& ctx) : ctx_(ctx) {}
  void progress(uint32_t read_total) override {
    console::progress_indicator(ctx_.console, static_cast<int32_t>(read_total));
  }
  void length_fix() override {
    if (cmdline::has_debug_letter(ctx_.options, 'f')) print(ctx_, "(fix)");
  }
  void block_buffer_size(unsigned bufsiz) override {
    if (cmdline::has_debug_letter(ctx_.options, 'v')) print(ctx_, "(bufsiz=%u) ", bufsiz);
  }

 private:
  driver::Context& ctx_;
};

std::unique_ptr<dos::File> open_member_input(driver::Context& ctx, const std::string& name,
                                             const std::string& host_name, int file_type) {
  auto file =
      dos::open_file(ctx.dos_settings, host_name, file_type == format::type_text ? "r" : "rb");
  if (!file) {
    print(ctx, "Can't open %s\n", name.c_str());
    ctx.run.count_error(exit_warning);
  }
  return file;
}

// Positions the input at `offset`: binary files by seeking, text files by
// reading forward (their offsets count translated characters).
void position_member_input(driver::Context& ctx, dos::File& file, uint32_t offset,
                           bool text) {
  if (!file.seek(0)) fatal_error(fatal::cannot_seek, static_cast<long>(offset));
  file.clear_error();
  if (offset == 0) return;
  if (!text) {
    if (!file.seek(offset)) fatal_error(fatal::cannot_seek, static_cast<long>(offset));
    return;
  }
  std::vector<uint8_t> piece(skip_piece);
  uint32_t left = offset;
  while (left > 0) {
    dos::check_break();
    const size_t want = left < skip_piece ? left : skip_piece;
    const size_t got = file.read(piece.data(), want);
    left -= static_cast<uint32_t>(got);
    if (got < want) fatal_error(fatal::cannot_seek, static_cast<long>(left));
  }
  (void)ctx;
}

// The attempt at one file from the moment it may change the output: when
// the file ends without its member (it cannot be opened or read), the
// output is cut back to where the attempt began, the header bookkeeping and
// the member count are restored, and a replaced member is again the current
// header with the input archive at its data, so the archive is as if the
// file had never been tried. A fatal error is left to the exit handler,
// which cuts the output itself.
class MemberAttempt {
 public:
  MemberAttempt(driver::Context& ctx, bool replacing)
      : ctx_(ctx), replacing_(replacing), archive_state_(ctx.archive_state),
        output_pos_(format::output_archive(ctx).tell()),
        files_done_(ctx.run.archive.files_done), exceptions_(std::uncaught_exceptions()) {
    if (replacing_) {
      header_ = ctx.header;
      input_pos_ = ctx.files.input_archive->tell();
    }
  }
  MemberAttempt(const MemberAttempt&) = delete;
  MemberAttempt& operator=(const MemberAttempt&) = delete;
  // Rolling back may end the run (a failed cut is a write error).
  ~MemberAttempt() noexcept(false) {
    if (!kept_ && std::uncaught_exceptions() == exceptions_) roll_back();
  }

  // The member is written: nothing is undone.
  void keep() { kept_ = true; }
  // Where the output stood when the attempt began.
  int64_t output_start() const { return output_pos_; }
  // The replaced member's data began here in the input archive.
  int64_t input_start() const { return input_pos_; }
  uint64_t files_done_before() const { return files_done_; }

 private:
  void roll_back() {
    dos::File& out = format::output_archive(ctx_);
    if (!out.truncate(output_pos_) || !out.seek(output_pos_)) write_failed();
    ctx_.archive_state = archive_state_;
    ctx_.run.archive.files_done = files_done_;
    if (replacing_) {
      ctx_.header = header_;
      if (!ctx_.files.input_archive->seek(input_pos_)) {
        fatal_error(fatal::read_failed);
      }
    }
  }

  driver::Context& ctx_;
  bool replacing_;
  format::Header header_;
  format::ArchiveState archive_state_;
  int64_t output_pos_;
  int64_t input_pos_ = 0;
  uint64_t files_done_;
  int exceptions_;
  bool kept_ = false;
};

// The host path of a folder whose parent folder was read, when the
// parent's reading shows the folder's last component spelled as given and
// first among its case variants: the lookup of the whole name would take
// the parent's path and that spelling. Empty otherwise.
std::string path_below_read_folder(const HostFolders& folders, const std::string& dir) {
  auto is_separator = [](char c) { return c == '\\' || c == '/'; };
  if (dir.size() < 2 || !is_separator(dir.back()) || is_separator(dir[dir.size() - 2])) return {};
  const size_t cut = dir.find_last_of("\\/", dir.size() - 2);
  if (cut == std::string::npos) return {};
  const std::string component = dir.substr(cut + 1, dir.size() - cut - 2);
  if (component == "." || component == ".." || component.find(':') != std::string::npos) return {};
  const auto parent = folders.by_dir.find(dir.substr(0, cut + 1));
  if (parent == folders.by_dir.end() || !parent->second.found) return {};
  const auto entry = parent->second.names.find(select::uppercase_name(component));
  if (entry == parent->second.names.end() || entry->second != component) return {};
  std::string path = parent->second.path;
  if (path.back() != '/') path += '/';
  return path + component;
}

// The host path of a file-list entry's spelling: its folder resolved once,
// its bare name looked up among the folder's entries read once. A bare name
// that keeps the spelling the folder showed is that entry; an upper-case one
// takes the first host spelling in byte order, as every other service does
// (an all-upper-case spelling sorts first). Names the folder read does not
// show fall back to the plain lookup. `folders` keeps the folder readings.
std::string host_path_in(HostFolders& folders, const std::string& name) {
  std::string dir;
  std::string bare;
  select::split_path(name, &dir, &bare);
  // Files come folder by folder: a few folders are kept, not every folder
  // of a large tree (a folder read again gives the same answers). A folder
  // below one of them is found from it rather than looked up from the top.
  // (Each folder's name is a prefix of those below it, so the folders kept
  // for that never pass the depth of the tree.)
  std::string known_path;
  if (!folders.by_dir.contains(dir)) {
    known_path = path_below_read_folder(folders, dir);
    // The folder used longest ago goes; those above this one stay, as its
    // siblings come next.
    while (folders.by_dir.size() >= host_folders_kept) {
      auto oldest = folders.by_dir.end();
      for (auto kept = folders.by_dir.begin(); kept != folders.by_dir.end(); ++kept) {
        if (dir.starts_with(kept->first)) continue;
        if (oldest == folders.by_dir.end() || kept->second.last_use < oldest->second.last_use)
          oldest = kept;
      }
      if (oldest == folders.by_dir.end()) break;
      folders.by_dir.erase(oldest);
    }
  }
  auto [it, fresh] = folders.by_dir.try_emplace(dir);
  HostFolder& folder = it->second;
  folder.last_use = ++folders.uses;
  if (fresh) {
    if (known_path.empty()) {
      const dos::HostName host = dos::resolve_name(dir);
      if (host.kind == dos::NameKind::file) known_path = host.path;
    }
    // A resolved folder's path is never empty ("." at the least).
    if (!known_path.empty()) {
      folder.found = true;
      folder.path = known_path;
      // The walk that built the file list has already warned about host
      // names without a DOS form; this read of the folder keeps quiet.
      for (const std::string& host_name : dos::host_entry_names(dir, known_path))
        folder.names.try_emplace(select::uppercase_name(host_name), host_name);
    }
  }
  auto found = folder.names.end();
  if (folder.found) {
    const std::string upper = select::uppercase_name(bare);
    found = folder.names.find(upper);
    if (found != folder.names.end() && bare != upper && found->second != bare &&
        !dos::is_device_name(bare)) {
      // Another spelling of the same letters, seen by the walk.
      return dir.empty() ? bare : folder.path + "/" + bare;
    }
  }
  if (found == folder.names.end() || dos::is_device_name(bare)) {
    const dos::HostName host = dos::resolve_name(name);
    return host.kind == dos::NameKind::file ? host.path : name;
  }
  if (dir.empty()) return found->second;
  return folder.path + "/" + found->second;
}

std::string host_path_of(driver::Context& ctx, const std::string& name) {
  return host_path_in(ctx.run.add.host_folders, name);
}

struct MemberJob {
  int entry = -1;        // its file-list entry
  // Where it comes in the run's order, as packing ahead knows it: the
  // entry for a new file, the replaced member's data start in the input
  // archive otherwise.
  int64_t ahead_key = -1;
  std::string name;      // the file as the file list names it
  // The same file by its host spelling, found once: looking up an upper-case
  // name in a folder of lower-case names reads the folder, and each later
  // service would do that again.
  std::string host_name;
  int64_t file_size = 0; // bytes to pack (less the continuation offset)
  int type_given = 0;    // the -t modifier
  bool update_mode = false;
  bool replacing = false;
  std::unique_ptr<dos::File> input;
  // A worker's packing of the whole file, taken in place of opening it: it
  // read the file as this run found it (see read_whole_ahead).
  std::shared_ptr<PackedAhead> read_ahead;
  std::unique_ptr<Garble> garble;
  unsigned huf_bufsiz = 16384;
  int64_t header_start = 0;    // where the member's header goes
  int64_t data_start = 0;
  bool backup_copied = false;  // the replaced member was copied marked as a backup
  format::ArchiveState state_at_header;  // the header bookkeeping before this member
  uint32_t old_data_size = 0;  // data of the replaced member still to pass over
  // The member's data are collected here instead of being written at once.
  bool buffered = false;
  std::vector<uint8_t> buffer;
};

// Where the encoders put the member's data: the archive, or the job's buffer.
class MemberSink final : public format::ByteSink {
 public:
  MemberSink(driver::Context& ctx, MemberJob& job) : file_(format::output_archive(ctx)), job_(job) {}
  bool write(const uint8_t* data, size_t count) override {
    if (job_.buffered) {
      job_.buffer.insert(job_.buffer.end(), data, data + count);
      return true;
    }
    return file_.write(data, count) == count;
  }

 private:
  dos::File& file_;
  MemberJob& job_;
};

void show_pack_line(driver::Context& ctx, const MemberJob& job) {
  const cmdline::Options& o = ctx.options;
  const format::Header& h = ctx.header;
  const pack::AddState& st = ctx.run.add;
  std::string line = job.update_mode ? "Updating  " : job.replacing ? "Replacing " : "Adding    ";
  if (o.verbose == 1) {
    line += h.file_type == format::type_text        ? "text file "
            : h.file_type == format::type_directory ? "directory "
                                                    : "binary file ";
  }
  const std::string shown = console::display_name(ctx.console, job.name);
  if (st.continuing) {
    line += format_text("%s starting at position %ld", shown.c_str(),
                    static_cast<long>(st.continuation_pos));
  } else {
    line += shown;
  }
  if (!o.verbose) {
    line += "  ";
  } else {
    line += "\n";
    line += h.method == 0 ? std::string("Storing         ") : format_text("Compressing (%d) ", h.method);
    line += format_text("%10ld bytes, ", static_cast<long>(job.file_size));
  }
  std::fputs(line.c_str(), ctx.dos_settings.message_stream);
}

// Starts the member's data afresh, at its continuation offset; unless first,
// the output goes back to data_start and what an earlier attempt wrote there
// is cut off.
void reset_member_packing(driver::Context& ctx, MemberJob& job, bool first) {
  pack::AddState& st = ctx.run.add;
  st.volume.clear_full();
  ctx.header.compressed_size = 0;
  ctx.header.original_size = 0;
  if (job.garble) job.garble->reset_password_cursor();
  if (job.input && (ctx.header.file_type == format::type_binary ||
                    ctx.header.file_type == format::type_text)) {
    if (!first || st.continuation_pos != 0) {
      position_member_input(ctx, *job.input, st.continuation_pos,
                            ctx.header.file_type == format::type_text);
    }
  }
  if (!first && job.buffered) job.buffer.clear();
  if (!first && !job.buffered && !ctx.options.debug_no_output) {
    dos::File& out = format::output_archive(ctx);
    if (!out.truncate(job.data_start) || !out.seek(job.data_start)) write_failed();
  }
  // The encoders draw the indicator's start when they begin reading.
  console::set_progress_total(ctx.console, static_cast<int32_t>(job.file_size));
}

EncodeParams encode_params(driver::Context& ctx, MemberJob& job, PackObserver& observer) {
  const cmdline::Options& o = ctx.options;
  EncodeParams p;
  p.method = ctx.header.method;
  p.max_compression = o.max_compression;
  if (o.debug_on) p.debug_letters = o.debug_letters;
  p.bytes_to_pack = job.file_size;
  p.huf_bufsiz = job.huf_bufsiz;
  p.output_position = static_cast<uint32_t>(job.data_start);
  p.no_output = o.debug_no_output;
  p.garble = job.garble.get();
  p.observer = &observer;
  if (o.volumes) p.volume = &ctx.run.add.volume;
  if (!ctx.run.add.encode_scratch) ctx.run.add.encode_scratch = std::make_shared<EncodeScratch>();
  p.scratch = ctx.run.add.encode_scratch.get();
  return p;
}

void take_result(driver::Context& ctx, const EncodeResult& r) {
  if (r.status == EncodeStatus::stopped) write_failed();
  ctx.header.original_size = r.original_size;
  ctx.header.compressed_size = r.compressed_size;
  ctx.header.file_crc = r.file_crc;
}

void store_member(driver::Context& ctx, MemberJob& job) {
  FileSource source(*job.input);
  MemberSink sink(ctx, job);
  PackObserver observer(ctx);
  EncodeParams p = encode_params(ctx, job, observer);
  take_result(ctx, pack::store_member(source, sink, p));
}

// Whether a worker's packing stands for packing the file here: packed with
// this member's method and buffer size, from the file as this run found it
// (`found`), and unchanged while the worker read it.
bool packing_stands(const PackedAhead& packed, const MemberJob& job, const format::Header& h,
                    const dos::FileState& found) {
  return packed.entry == job.entry && packed.params.method == h.method &&
         packed.params.huf_bufsiz == job.huf_bufsiz && packed.state.size == job.file_size &&
         packed.state == found;
}

// A worker's packing of the file in place of running the encoder here:
// only when it was packed with the same parameters from the file this run
// opened, as the open found it (the worker saw no change from its own open
// to the end of its read), and packing from this member's archive position
// would not give up. The progress display and the pieces written are those
// of the encoder.
bool take_packed_ahead(driver::Context& ctx, MemberJob& job) {
  PackAhead* ahead = ctx.run.add.pack_ahead;
  const format::Header& h = ctx.header;
  const auto start = static_cast<uint32_t>(job.data_start);
  std::shared_ptr<PackedAhead> packed;
  if (job.read_ahead) {
    // Finished and checked before: take() gives it now, and no start gives up.
    ahead->take(job.ahead_key, dos::check_break);
    packed = job.read_ahead;
  } else {
    if (ahead == nullptr || job.entry < 0 || h.file_type != format::type_binary || !job.input) {
      return false;
    }
    packed = ahead->take(job.ahead_key, dos::check_break);
    if (!packed || !packing_stands(*packed, job, h, job.input->state_when_opened()) ||
        gives_up_at(packed->record, start)) {
      return false;
    }
  }
  PackObserver observer(ctx);
  for (const uint32_t read_total : packed->record.progress) observer.progress(read_total);
  MemberSink sink(ctx, job);
  if (!write_ahead(packed->record, start, sink)) write_failed();
  EncodeResult r;
  r.original_size = packed->record.original_size;
  r.compressed_size = static_cast<uint32_t>(packed->record.bytes.size());
  r.file_crc = packed->record.file_crc;
  take_result(ctx, r);
  return true;
}

// Packs the member with the chosen method, or stores it when packing does
// not pay.
void pack_member(driver::Context& ctx, MemberJob& job) {
  format::Header& h = ctx.header;
  if (h.method >= 1 && h.method <= 4) {
    if (take_packed_ahead(ctx, job)) return;
    FileSource source(*job.input);
    MemberSink sink(ctx, job);
    PackObserver observer(ctx);
    EncodeParams p = encode_params(ctx, job, observer);
    // A file no worker has packed: the workers help (a large file).
    std::optional<PackAhead::Helpers> helpers;
    if (ctx.run.add.pack_ahead != nullptr) {
      helpers.emplace(ctx.run.add.pack_ahead->main_helpers());
      p.helpers = &*helpers;
    }
    const EncodeResult r = encode_member(source, sink, p);
    if (r.status == EncodeStatus::dictionary_too_large) fatal_error(fatal::dictionary_too_large);
    if (r.status == EncodeStatus::size_too_large) fatal_error(fatal::size_too_large);
    take_result(ctx, r);
    // A read error ends the attempt: storing would read the file again and
    // hide the error (the caller reports it and counts the file as failed).
    if (job.input->error()) return;
    if (r.status == EncodeStatus::unpackable) {
      if (ctx.options.verbose == 1) {
        print(ctx, "       \rStoring         %10ld bytes, ", static_cast<long>(job.file_size));
      }
      h.method = 0;
      reset_member_packing(ctx, job, false);
    }
  }
  if (h.method == 0) store_member(ctx, job);
}

std::string file_name_of(const driver::Context& ctx, int entry) {
  return ctx.lists.file_list.full_name(entry);
}

// The name that opens the entry's own file (see NameStore::host_spelling).
std::string file_spelling_of(const driver::Context& ctx, int entry) {
  return ctx.lists.file_list.host_spelling(entry);
}

// The stored name of a file-list entry under the switches of this run.
std::string stored_name_of(const driver::Context& ctx, const std::string& path) {
  const cmdline::Options& o = ctx.options;
  const bool raw = o.debug_on && cmdline::has_debug_letter(o, 'y');
  return stored_member_name(path, o.exclude_paths, o.full_path, raw, ctx.run.base_dir).name;
}

void write_index_entry(driver::Context& ctx, const std::string& name, uint16_t ratio) {
  const cmdline::Options& o = ctx.options;
  if (!o.index_on || !ctx.files.index_file) return;
  const format::Header& h = ctx.header;
  bool written;
  if (o.index_detail) {
    written = ctx.files.index_file->printf(
        "%s %10ld %10ld %u.%03u %s\n", console::format_date_time(h.mtime).c_str(),
        static_cast<long>(h.original_size), static_cast<long>(h.compressed_size),
        static_cast<unsigned>(ratio / 1000), static_cast<unsigned>(ratio % 1000), name.c_str());
  } else {
    written = ctx.files.index_file->printf("%s\n", name.c_str());
  }
  if (!written) write_failed();
}

int count_backslashes(std::string_view name) {
  int n = 0;
  for (char c : name) n += c == '\\';
  return n;
}

// What packing the data of a member came to.
enum class DataResult {
  packed,      // the member's data are written (or buffered)
  not_opened,  // the file could not be opened again as binary ("Can't open %s")
  not_read,    // the file could not be read to its end
};

// The file of a file-list entry as a packing job.
MemberJob new_job(driver::Context& ctx, int entry, PackKind kind) {
  MemberJob job;
  job.entry = entry;
  job.name = file_name_of(ctx, entry);
  job.update_mode = kind == PackKind::updating;
  job.replacing = kind != PackKind::new_file;
  job.ahead_key = job.replacing ? ctx.files.input_archive->tell() : entry;
  job.type_given = ctx.options.type_given;
  const PackAhead* ahead = ctx.run.add.pack_ahead;
  const std::string* started =
      ahead != nullptr && !job.replacing ? ahead->host_name_of(entry) : nullptr;
  job.host_name = started != nullptr ? *started : host_path_of(ctx, file_spelling_of(ctx, entry));
  return job;
}

// The file as its directory shows it, if it is there and passes the date
// and archive-bit filters.
bool file_to_take(const cmdline::Options& o, const std::string& host_name, dos::FileInfo& info) {
  if (dos::get_file_info(host_name, info) != 0) return false;
  if ((o.backup_mode == 1 || o.backup_mode == 2) && !info.archive) return false;
  if (o.date_after_mode && o.date_after != 0 && info.mtime < o.date_after) return false;
  if (o.date_before_on && o.date_before != 0 && info.mtime >= o.date_before) return false;
  return true;
}

// U and F: the archived copy, of date member_mtime, is as new as the file
// (unless -c).
bool archived_copy_is_as_new(const cmdline::Options& o, bool update_mode, uint32_t member_mtime,
                             const dos::FileInfo& info) {
  return update_mode && !o.skip_time_check && member_mtime >= info.mtime;
}

// The size limit of the format, and -q. `now` is the time of the attempt.
bool may_add(driver::Context& ctx, const MemberJob& job, const dos::FileInfo& info) {
  // The format holds 32-bit sizes and readers count in signed 32 bits.
  if (!info.is_directory && dos::too_large_to_store(info.size)) {
    print(ctx, "Can't add %s: a file of 2147483648 bytes or more can't be archived\n",
          job.name.c_str());
    ctx.run.count_error(exit_warning);
    return false;
  }
  if (!ctx.options.query_each) return true;
  const std::string prompt =
      format_text("%s %s? ", job.update_mode ? "Update" : "Add", job.name.c_str());
  return console::query(ctx.console, console::blank_refused, console::query_each_file, prompt);
}

// -js: the file is stored whatever the method.
bool stored_by_suffix(const cmdline::Options& o, const std::string& name) {
  return o.store_suffixes_on && select::has_listed_suffix(name, o.store_suffixes);
}

// The method a file is packed with, before -js, directories and storing
// decide otherwise.
int packing_method(const cmdline::Options& o) { return o.method_given ? o.pack_method : 1; }

// The block buffer size of methods 1-3: -jh, or 16384.
unsigned block_buffer_size(const cmdline::Options& o) {
  return o.huffman_size_on ? static_cast<unsigned>(o.huffman_size) : 16384;
}

// The header the member starts from: a new one, or the replaced member's
// (its comment stays with the new version), which with -jb or in a backup
// archive is first copied marked as a backup, so that the old version stays
// beside the new one. Then the method, the bytes to pack and the type.
void start_header(driver::Context& ctx, MemberJob& job, const MemberAttempt& attempt,
                  const dos::FileInfo& info) {
  const cmdline::Options& o = ctx.options;
  const AddState& st = ctx.run.add;
  format::Header& h = ctx.header;
  if (!job.replacing) {
    h = format::Header{};
    h.file_type = format::type_binary;
  } else if (o.backup_type_op == 1 || ctx.run.archive.backup_archive) {
    format::copy_member(ctx, format::copy_marked, *ctx.files.input_archive);
    ctx.run.archive.files_done = attempt.files_done_before();
    job.backup_copied = true;
  } else {
    job.old_data_size = h.compressed_size;
  }
  h.fixed_size = st.continuing ? format::continuation_fixed_size : format::basic_fixed_size;
  h.method = static_cast<uint8_t>(packing_method(o));
  job.file_size = info.size;
  if (o.type_given) h.file_type = static_cast<uint8_t>(given_type_for(o, job.name));
  if (st.continuing && st.continuing_type >= 0) h.file_type = static_cast<uint8_t>(st.continuing_type);
  if (info.is_directory) h.file_type = format::type_directory;
}

// A worker's finished packing of the whole file, which the member will take
// whatever its place in the archive, when the file as `info` found it just
// now is the one the worker read: then nothing is left for an open of the
// file to do (it would find that same file), and none is made. Null when
// the file is to be opened as always.
std::shared_ptr<PackedAhead> read_whole_ahead(const driver::Context& ctx, const MemberJob& job,
                                              const dos::FileInfo& info) {
  const PackAhead* ahead = ctx.run.add.pack_ahead;
  const format::Header& h = ctx.header;
  if (ahead == nullptr || job.entry < 0 || h.file_type != format::type_binary ||
      h.method < 1 || h.method > 4 || stored_by_suffix(ctx.options, job.name) ||
      ctx.run.add.continuation_pos != 0) {
    return nullptr;
  }
  std::shared_ptr<PackedAhead> packed = ahead->finished(job.ahead_key);
  if (!packed || !packing_stands(*packed, job, h, info.state) || may_give_up(packed->record)) {
    return nullptr;
  }
  return packed;
}

// Opens the input of a file member (text members in text mode, after the
// text probe has found them text); a directory has none. False when the
// file cannot be opened ("Can't open %s" is printed and counted). A file
// that a worker has packed whole, as `info` found it, is not opened.
bool open_input(driver::Context& ctx, MemberJob& job, const dos::FileInfo& info) {
  format::Header& h = ctx.header;
  const AddState& st = ctx.run.add;
  if (h.file_type == format::type_directory) {
    h.method = 0;
    job.file_size = 0;
    return true;
  }
  if (h.file_type != format::type_binary && h.file_type != format::type_text) return true;
  const cmdline::Options& o = ctx.options;
  job.huf_bufsiz = block_buffer_size(o);
  job.read_ahead = read_whole_ahead(ctx, job, info);
  if (job.read_ahead) return true;
  job.input = open_member_input(ctx, job.name, job.host_name, h.file_type);
  if (!job.input) return false;
  if (h.file_type == format::type_text) {
    TextProbe probe;
    uint8_t chars[text_probe_size];
    size_t got;
    while (probe.chars_read < text_probe_size &&
           (got = job.input->read(chars, text_probe_size - probe.chars_read)) > 0) {
      count_probe_chars(probe, chars, got);
    }
    if (probe.chars_read > 0) position_member_input(ctx, *job.input, 0, true);
    if (!probe_says_text(probe, job.file_size, job.type_given) && st.continuation_pos == 0) {
      h.file_type = format::type_binary;
      job.input.reset();
      job.input = open_member_input(ctx, job.name, job.host_name, h.file_type);
      if (!job.input) return false;
    }
  }
  if (job.file_size > 0) job.file_size -= st.continuation_pos;
  return true;
}

// The member's header as it is written before its data: the stored name
// (-e, -e1, -jf), the flags, the continuation offset, the file's date and
// attributes, sizes and CRC still 0. `now` gives the garble modifier.
void describe_member(driver::Context& ctx, MemberJob& job, const dos::FileInfo& info,
                     uint32_t now) {
  const cmdline::Options& o = ctx.options;
  const AddState& st = ctx.run.add;
  format::Header& h = ctx.header;
  if (stored_by_suffix(o, job.name)) h.method = 0;
  const bool raw = o.debug_on && cmdline::has_debug_letter(o, 'y');
  StoredName stored =
      stored_member_name(job.name, o.exclude_paths, o.full_path, raw, ctx.run.base_dir);
  h.header_flags = 0;
  h.name_pos = stored.name_pos;
  format::slash_convert(stored.name, h.header_flags);
  if (o.garble_on) h.header_flags |= format::flag_garbled;
  if (st.continuing) h.header_flags |= format::flag_ext_pos;
  h.continuation_pos = st.continuing ? st.continuation_pos : 0;
  h.garble_modifier = static_cast<uint8_t>(now & 0xFF);
  h.mtime = info.mtime;
  h.access_mode = info.attributes;
  h.host_data = 0;
  h.compressed_size = 0;
  h.original_size = 0;
  h.file_crc = 0;
  format::set_writer_versions(h);
  const std::string comment = h.comment;
  format::store_name_and_comment(h, stored.name, comment);
  format::pack_header(h);
  if (o.garble_on) job.garble = std::make_unique<Garble>(o.garble_password, h.garble_modifier);
}

// Where the member goes: small members are collected in memory and written
// with their final header at the end; larger ones get a provisional header
// now, overwritten in place when their sizes are known.
void begin_member_output(driver::Context& ctx, MemberJob& job, const MemberAttempt& attempt) {
  format::Header& h = ctx.header;
  dos::File& out = format::output_archive(ctx);
  const bool no_output = ctx.options.debug_no_output;
  job.header_start = no_output ? 0 : job.backup_copied ? out.tell() : attempt.output_start();
  job.state_at_header = ctx.archive_state;
  job.buffered = !no_output && job.file_size <= buffered_member_limit;
  if (no_output) {
    job.data_start = 0;
  } else if (job.buffered) {
    // The final header has the provisional one's size: id, size, body, CRC
    // and the empty extended-header chain.
    job.data_start = job.header_start + format::header_overhead + h.header_size;
    // Nothing of this member is written yet, but should the run end while
    // it is packed, a kept temporary archive ends here: every member before
    // it is complete.
    ctx.archive_state.last_header_pos = static_cast<int32_t>(job.header_start);
  } else {
    format::write_header(out, h, ctx.archive_state);
    job.data_start = out.tell();
  }
}

// With -v: how far the member's data and the end marker after them would
// reach past the end of the volume (0 or less when they fit).
int64_t volume_overshoot(const driver::Context& ctx, const MemberJob& job) {
  if (!ctx.options.volumes || ctx.options.debug_no_output) return 0;
  return job.data_start + ctx.header.compressed_size + format::end_marker_size -
         ctx.run.add.volume.end_position();
}

// pack_member within the volume. The limiter's margin is a fixed count, so
// should a member's last blocks code worse than it allows, the member is
// packed again with the overshoot held back (answers only get smaller, down
// to no data at all).
void pack_member_in_volume(driver::Context& ctx, MemberJob& job) {
  format::Header& h = ctx.header;
  VolumeRoom& volume = ctx.run.add.volume;
  const uint8_t method = h.method;
  pack_member(ctx, job);
  for (int64_t over = volume_overshoot(ctx, job);
       over > 0 && h.compressed_size > 0 && !job.input->error();
       over = volume_overshoot(ctx, job)) {
    volume.hold_back(over);
    h.method = method;
    reset_member_packing(ctx, job, false);
    pack_member(ctx, job);
  }
  volume.clear_hold_back();
}

// The file's data through the encoders. A text member that text mode read
// shorter by more than a fifth is packed again as binary ("Re-archiving"),
// unless the end of a volume cut it short or it continues a file: its
// characters then say nothing of the file's bytes, and a continuation is
// positioned in characters.
DataResult pack_data(driver::Context& ctx, MemberJob& job) {
  format::Header& h = ctx.header;
  const AddState& st = ctx.run.add;
  if (h.file_type == format::type_text) {
    const uint8_t method = h.method;
    pack_member_in_volume(ctx, job);
    if (job.input->error()) return DataResult::not_read;
    if (!st.volume.full() && !st.continuing &&
        rearchive_as_binary(h.original_size, job.file_size, job.type_given)) {
      print(ctx, "       \nRe-archiving %s as a binary file\n", job.name.c_str());
      h.file_type = format::type_binary;
      job.input.reset();
      job.input = open_member_input(ctx, job.name, job.host_name, h.file_type);
      if (!job.input) return DataResult::not_opened;
      h.method = method;
      show_pack_line(ctx, job);
      reset_member_packing(ctx, job, false);
      pack_member_in_volume(ctx, job);
    }
  } else if (h.file_type == format::type_binary) {
    pack_member_in_volume(ctx, job);
  }
  if (job.input && job.input->error()) return DataResult::not_read;
  return DataResult::packed;
}

// After the data: the -jv size and -hd t ticks of the line, the input
// closed, and the replaced member's old data passed over in the input
// archive.
void finish_input(driver::Context& ctx, MemberJob& job, const MemberAttempt& attempt,
                  uint32_t start_ticks) {
  const cmdline::Options& o = ctx.options;
  if (o.verbose == 1) print(ctx, "%10ld bytes, ", static_cast<long>(ctx.header.compressed_size));
  if (cmdline::has_debug_letter(o, 't')) {
    print(ctx, "%6ld ticks, ", static_cast<long>(dos::bios_ticks() - start_ticks));
  }
  job.input.reset();
  if (!job.replacing || job.old_data_size == 0) return;
  dos::File& input_archive = *ctx.files.input_archive;
  // Short distances are read through the buffer; longer ones are sought
  // from where the data began, so that no size can move the input back.
  const bool skipped =
      job.old_data_size < 4096
          ? select::skip_forward(input_archive, static_cast<int32_t>(job.old_data_size))
          : input_archive.seek(attempt.input_start() + static_cast<int64_t>(job.old_data_size));
  if (!skipped) fatal_error(fatal::read_failed);
}

// The final header, with the sizes and CRC the data gave, over the
// provisional one (or in front of the buffered data).
void write_final_header(driver::Context& ctx, MemberJob& job, const dos::FileInfo& info) {
  format::Header& h = ctx.header;
  dos::File& out = format::output_archive(ctx);
  if (ctx.run.add.volume.full()) h.header_flags |= format::flag_volume;
  h.access_mode = info.attributes;
  h.mtime = info.mtime;
  h.host_data = 0;
  format::set_writer_versions(h);
  format::pack_header(h);
  if (job.buffered) {
    format::write_header(out, h, ctx.archive_state);
    if (out.write(job.buffer.data(), job.buffer.size()) != job.buffer.size()) write_failed();
  } else if (!ctx.options.debug_no_output) {
    const int64_t data_end = out.tell();
    if (!out.seek(job.header_start)) write_failed();
    format::write_header(out, h, ctx.archive_state);
    if (!out.seek(data_end)) write_failed();
  }
}

// With -v: whether a new member's header, and the end marker after it, fit
// into what is left of the volume. The first member of a volume is always
// begun (its data may then be split off to the next volume).
bool header_fits_volume(const driver::Context& ctx, const MemberAttempt& attempt) {
  if (!ctx.options.volumes || ctx.options.debug_no_output || ctx.run.archive.files_done == 0) {
    return true;
  }
  return attempt.output_start() + format::header_overhead + ctx.header.header_size +
             format::end_marker_size <=
         ctx.run.add.volume.end_position();
}

// -vw: a member that filled the volume goes, unless it is the volume's
// first: its bytes are cut off at its header, and the whole file opens the
// next volume. A continuation part stays (it is not a whole file anyway).
bool move_to_next_volume(driver::Context& ctx, const MemberJob& job) {
  const AddState& st = ctx.run.add;
  if (!ctx.options.whole_files || !st.volume.full() || ctx.run.archive.files_done == 0 ||
      st.continuing) {
    return false;
  }
  if (!ctx.options.debug_no_output) {
    dos::File& out = format::output_archive(ctx);
    if (!out.truncate(job.header_start) || !out.seek(job.header_start)) write_failed();
  }
  ctx.archive_state = job.state_at_header;
  print(ctx, "          \n");
  return true;
}

// A member written: where the next part of a split file starts, the
// totals, the end of the file's line with its ratio, the -ji line and the
// count.
void record_member(driver::Context& ctx, const MemberJob& job) {
  const format::Header& h = ctx.header;
  driver::RunState& run = ctx.run;
  AddState& st = run.add;
  if (st.volume.full()) {
    st.continuation_pos += h.original_size;
    st.continuing = true;
    st.continuing_type = h.file_type;
  } else {
    st.continuation_pos = 0;
    st.continuing = false;
  }
  run.archive.original_total += h.original_size;
  run.archive.compressed_total += h.compressed_size;
  const uint16_t ratio = driver::ratio_permille(static_cast<int32_t>(h.compressed_size),
                                                static_cast<int32_t>(h.original_size));
  print(ctx, "%3d.%d%%    \n", ratio / 10, ratio % 10);
  write_index_entry(ctx, job.name, ratio);
  ++run.archive.files_done;
}

}  // namespace

PackOutcome pack_file(driver::Context& ctx, int entry, PackKind kind) {
  if (kind != PackKind::new_file && ctx.options.only_new) return PackOutcome::skipped;
  MemberJob job = new_job(ctx, entry, kind);
  dos::FileInfo info;
  if (!file_to_take(ctx.options, job.host_name, info)) return PackOutcome::skipped;
  if (archived_copy_is_as_new(ctx.options, job.update_mode, ctx.header.mtime, info)) {
    // The archived copy stays, and the file counts as done.
    format::copy_member(ctx, format::copy_unchanged, *ctx.files.input_archive);
    return PackOutcome::kept;
  }
  const uint32_t now = dos::current_date_time();
  if (!may_add(ctx, job, info)) return PackOutcome::skipped;

  MemberAttempt attempt(ctx, job.replacing);
  start_header(ctx, job, attempt, info);
  if (!open_input(ctx, job, info)) return PackOutcome::skipped;
  describe_member(ctx, job, info, now);
  if (kind == PackKind::new_file && !header_fits_volume(ctx, attempt)) {
    ctx.run.add.volume.set_full();
    return PackOutcome::moved;
  }
  begin_member_output(ctx, job, attempt);
  show_pack_line(ctx, job);
  reset_member_packing(ctx, job, true);
  const uint32_t start_ticks = dos::bios_ticks();

  switch (pack_data(ctx, job)) {
    case DataResult::packed:
      break;
    case DataResult::not_read:
      // Archived with wrong data otherwise: the attempt is undone and the
      // file counts as failed.
      print(ctx, "\nCan't read %s\n", job.name.c_str());
      ctx.run.count_error(exit_warning);
      return PackOutcome::skipped;
    case DataResult::not_opened:
      return PackOutcome::skipped;
  }
  finish_input(ctx, job, attempt, start_ticks);
  if (move_to_next_volume(ctx, job)) {
    attempt.keep();
    return PackOutcome::moved;
  }
  write_final_header(ctx, job, info);
  attempt.keep();
  record_member(ctx, job);
  return PackOutcome::packed;
}

void check_stored_names(driver::Context& ctx) {
  pack::AddState& st = ctx.run.add;
  if (st.names_checked) return;
  st.names_checked = true;
  select::NameLists& lists = ctx.lists;
  const auto upper_stored_name = [&](int entry) {
    std::string stored = stored_name_of(ctx, file_name_of(ctx, entry));
    select::uppercase_in_place(stored);
    return stored;
  };
  // The first entry of each stored name, found by hash: a tree of a million
  // files must not hold a million strings a second time.
  select::IndexTable first_of;
  std::vector<uint64_t> hash_of(static_cast<size_t>(lists.file_list.count()));
  for (int i = 0; i < lists.file_list.count(); ++i) {
    if (lists.file_status[i] != select::status_pending) continue;
    const std::string path = file_name_of(ctx, i);
    const std::string stored = upper_stored_name(i);
    hash_of[static_cast<size_t>(i)] = std::hash<std::string>{}(stored);
    first_of.reserve_one([&](uint32_t j) { return hash_of[j]; });
    const size_t slot = first_of.find(hash_of[static_cast<size_t>(i)], [&](uint32_t j) {
      return hash_of[j] == hash_of[static_cast<size_t>(i)] && upper_stored_name(static_cast<int>(j)) == stored;
    });
    if (first_of.at(slot) < 0) {
      first_of.put(slot, static_cast<uint32_t>(i));
      continue;
    }
    const std::string first = file_name_of(ctx, static_cast<int>(first_of.at(slot)));
    if (first == path) {
      print(ctx, "Skipping %s: another file of this name, differing only in case, is added\n",
            path.c_str());
    } else {
      print(ctx, "Skipping %s: %s is added under the same name %s\n", path.c_str(),
            first.c_str(), stored.c_str());
    }
    lists.file_status[i] = select::status_not_handled;
    ctx.run.set_exit_code(exit_warning);
  }
}

namespace {

// -v: the room check between files; a volume without room for 512 more
// bytes takes no further file.
void check_volume_room(driver::Context& ctx) {
  if (!ctx.options.volumes || ctx.options.debug_no_output) return;
  ctx.run.add.volume.takes(512, format::output_archive(ctx).tell());
}

// Whether the new files of this run may be packed ahead on workers. What
// keeps a run sequential: one thread; volumes (how much of a file fits
// depends on everything written before it); garbling (the cipher's modifier
// comes from the clock as each file is packed); -t (the text probe and
// re-archiving decide per file, reading it in text mode); -hd (the
// diagnostics print from inside the encoder, and -hd n writes nothing);
// storing (nothing to pack). The same holds for the members the walk over
// the archive replaces (ReplaceAhead).
bool packs_ahead(const driver::Context& ctx) {
  const cmdline::Options& o = ctx.options;
  const int method = packing_method(o);
  return ctx.run.worker_threads > 1 && !o.volumes && !o.garble_on && !o.type_given &&
         !o.debug_on && !o.debug_no_output && method >= 1 && method <= 4;
}

// The packing ahead of this scope, for pack_member to find.
class AheadInUse {
 public:
  AheadInUse(AddState& st, PackAhead* ahead) : st_(st) { st_.pack_ahead = ahead; }
  ~AheadInUse() { st_.pack_ahead = nullptr; }
  AheadInUse(const AheadInUse&) = delete;
  AheadInUse& operator=(const AheadInUse&) = delete;

 private:
  AddState& st_;
};

// The file-list entries still to be packed.
int64_t pending_files(const driver::Context& ctx) {
  const std::vector<uint8_t>& status = ctx.lists.file_status;
  const auto entries = static_cast<ptrdiff_t>(ctx.lists.file_list.count());
  const auto end = status.begin() + std::min<ptrdiff_t>(entries, std::ssize(status));
  return std::count(status.begin(), end, select::status_pending);
}

// The workers to begin with for `pending` files when the run has
// `worker_threads` (the main thread among them): none without a second
// thread or a file.
int workers_for(int worker_threads, int64_t pending) {
  if (worker_threads < 2) return 0;
  return static_cast<int>(std::min<int64_t>(worker_threads, pending));
}

// The parameters the main thread packs a binary file with, as far as the
// switches alone decide them (-js may still store it).
EncodeParams ahead_params(const cmdline::Options& o) {
  EncodeParams params;
  params.method = packing_method(o);
  params.max_compression = o.max_compression;
  params.huf_bufsiz = block_buffer_size(o);
  return params;
}

// Starts the workers on the next pending files from the current entry, or
// from `next` where the last call stopped, as far as the window allows.
void start_ahead(driver::Context& ctx, PackAhead& ahead, int current, int& next) {
  const cmdline::Options& o = ctx.options;
  const std::vector<uint8_t>& status = ctx.lists.file_status;
  const EncodeParams params = ahead_params(o);
  int j = std::max(current, next);
  for (; j < ctx.lists.file_list.count() && ahead.has_room(); ++j) {
    if (status[j] != select::status_pending) continue;
    if (stored_by_suffix(o, file_name_of(ctx, j))) continue;
    ahead.start(j, j, host_path_of(ctx, file_spelling_of(ctx, j)), params);
  }
  next = j;
}

// The rest of a file split at the end of the previous volume, or a file
// moved there whole, opens this volume.
void pack_pending_entry(driver::Context& ctx) {
  AddState& st = ctx.run.add;
  if (st.volume.full() || st.pending_split_entry == 0) return;
  const int entry = st.pending_split_entry - 1;
  std::vector<uint8_t>& status = ctx.lists.file_status;
  const PackOutcome outcome = pack_file(ctx, entry, PackKind::new_file);
  format::mark_members_whole(ctx);
  switch (outcome) {
    case PackOutcome::packed:
      if (st.volume.full()) return;  // split again
      status[entry] = select::status_done;
      break;
    case PackOutcome::moved:
      return;
    case PackOutcome::kept:
    case PackOutcome::skipped:
      // Gone or unreadable: the parts before say it continues, and the
      // reader reports the part that never comes. It is not tried again.
      status[entry] = select::status_failed;
      st.continuing = false;
      st.continuation_pos = 0;
      break;
  }
  st.pending_split_entry = 0;
}

}  // namespace

void add_new_files(driver::Context& ctx, bool members_read) {
  driver::RunState& run = ctx.run;
  pack::AddState& st = run.add;
  std::vector<uint8_t>& status = ctx.lists.file_status;
  const bool adds_new = run.command == 'A' || run.command == 'U';
  if (adds_new && members_read) {
    st.continuing = false;
    st.continuation_pos = 0;
  }
  check_volume_room(ctx);
  // F adds no new files, but a member it replaced may continue here.
  pack_pending_entry(ctx);
  if (!adds_new) return;
  std::optional<PackAhead> ahead;
  if (packs_ahead(ctx)) {
    // No more workers than files to pack to begin with; more start for the
    // segments of large files.
    const int threads = workers_for(run.worker_threads, pending_files(ctx));
    if (threads > 0) ahead.emplace(threads, run.worker_threads);
  }
  const AheadInUse in_use(st, ahead ? &*ahead : nullptr);
  int next_to_start = 0;
  if (ahead) ahead->set_refill([&] { start_ahead(ctx, *ahead, 0, next_to_start); });
  for (int i = 0; i < ctx.lists.file_list.count() && !st.volume.full(); ++i) {
    if (status[i] != select::status_pending) continue;
    if (ahead) start_ahead(ctx, *ahead, i, next_to_start);
    const PackOutcome outcome = pack_file(ctx, i, PackKind::new_file);
    format::mark_members_whole(ctx);
    switch (outcome) {
      case PackOutcome::packed:
        if (st.volume.full()) {
          st.pending_split_entry = i + 1;
        } else {
          status[i] = select::status_done;
        }
        break;
      case PackOutcome::moved:
        st.pending_split_entry = i + 1;
        break;
      case PackOutcome::kept:
        status[i] = select::status_done;
        break;
      case PackOutcome::skipped:
        status[i] = select::status_failed;
        break;
    }
  }
  check_volume_room(ctx);
  if (ctx.options.volume_label && !st.volume.full() && add_volume_label(ctx)) {
    ++run.archive.files_done;
  }
}

bool files_left_for_next_volume(const driver::Context& ctx) {
  if (ctx.run.add.pending_split_entry > 0) return true;
  for (const auto status : ctx.lists.file_status) {
    if (status == select::status_pending) return true;
  }
  return false;
}

int next_volume_entry(const driver::Context& ctx) {
  if (ctx.run.add.pending_split_entry > 0) return ctx.run.add.pending_split_entry - 1;
  const std::vector<uint8_t>& status = ctx.lists.file_status;
  for (int i = 0; i < ctx.lists.file_list.count(); ++i) {
    if (status[i] == select::status_pending) return i;
  }
  return -1;
}

bool add_volume_label(driver::Context& ctx) {
  const cmdline::Options& o = ctx.options;
  char drive = o.label_drive;
  const std::string& base = ctx.run.base_dir;
  if (drive == 0 && base.size() >= 2 && base[1] == ':') drive = select::uppercase_char(base[0]);
  if (drive == 0) drive = 'C';
  dos::VolumeLabel label;
  if (dos::get_volume_label(drive, label) != 0) {
    print(ctx, "Can't get volume label\n");
    ctx.run.count_error(exit_warning);
    return false;
  }
  if (label.name.empty()) return false;
  format::Header& h = ctx.header;
  h = format::Header{};
  h.file_type = format::type_volume_label;
  h.fixed_size = format::basic_fixed_size;
  print(ctx, "Adding    %s%s  ", o.verbose == 1 ? "label file " : "",
        console::display_name(ctx.console, label.name).c_str());
  ctx.run.add.volume.clear_full();
  h.access_mode = label.attributes;
  h.mtime = label.mtime;
  format::set_writer_versions(h);
  format::store_name_and_comment(h, label.name, "");
  format::pack_header(h);
  format::write_header(format::output_archive(ctx), h, ctx.archive_state);
  if (o.index_on && ctx.files.index_file && !ctx.files.index_file->printf("%s\n", label.name.c_str())) {
    write_failed();
  }
  print(ctx, "  0.0%%\n");
  return true;
}

void reset_archive_bits(driver::Context& ctx) {
  if (ctx.options.backup_mode != 2 && ctx.options.backup_mode != 3) return;
  select::NameLists& lists = ctx.lists;
  for (int i = 0; i < lists.file_list.count(); ++i) {
    if (lists.file_status[i] != select::status_done) continue;
    const std::string name = file_name_of(ctx, i);
    if (dos::clear_archive_bit(file_spelling_of(ctx, i)) != 0) {
      print(ctx, "Can't reset %s\n", name.c_str());
    }
    lists.file_status[i] = select::status_not_handled;
  }
}

void delete_added_files(driver::Context& ctx, bool archive_safe) {
  const cmdline::Options& o = ctx.options;
  if (o.delete_files != 1 && o.delete_files != 2) return;
  if (!archive_safe || ctx.run.fatal_in_progress) return;
  select::NameLists& lists = ctx.lists;
  uint64_t count = 0;
  for (int i = 0; i < lists.file_list.count(); ++i) count += lists.file_status[i] == select::status_done;
  if (o.delete_files == 1 && !o.assume_yes && !o.no_delete_query) {
    const std::string prompt = format_text("OK to delete %lu files? ", count);
    if (!console::query(ctx.console, console::blank_refused, console::query_delete_added, prompt)) {
      return;
    }
  }
  print(ctx, "Deleting %lu files\n", count);
  int deepest = 0;
  for (int i = 0; i < lists.file_list.count(); ++i) {
    if (lists.file_status[i] != select::status_done) continue;
    dos::check_break();
    const std::string name = file_name_of(ctx, i);
    const std::string spelling = file_spelling_of(ctx, i);
    const int depth = count_backslashes(name);
    if (depth > deepest) deepest = depth;
    if (dos::is_directory(spelling)) continue;  // after the files, deepest first
    if (dos::delete_file(ctx.dos_settings, spelling) != 0) {
      print(ctx, "Can't delete %s\n", name.c_str());
    }
    lists.file_status[i] = select::status_not_handled;
  }
  for (int depth = deepest; depth >= 0; --depth) {
    for (int i = 0; i < lists.file_list.count(); ++i) {
      if (lists.file_status[i] != select::status_done) continue;
      const std::string name = file_name_of(ctx, i);
      if (count_backslashes(name) < depth) continue;
      if (dos::remove_directory(file_spelling_of(ctx, i)) != 0) {
        print(ctx, "Can't delete %s\n", name.c_str());
      }
      lists.file_status[i] = select::status_not_handled;
    }
  }
}

namespace {

// How far the prediction looks ahead of the walk, in headers, beyond the
// files queued to the workers: far enough to find the next replaced
// members among kept ones, near enough that a file is looked at shortly
// before the walk decides it.
constexpr size_t headers_looked_ahead = 64;

// After this many files in a row as old as their members, the look ahead
// looks at one file in look_every.
constexpr int sparse_after = 32;
constexpr int look_every = 16;

}  // namespace

struct ReplaceAhead::Impl {
  Impl(driver::Context& ctx, std::unique_ptr<dos::PlainInput> archive, int threads)
      : ctx(ctx),
        archive(std::move(archive)),
        headers(*this->archive),
        match(select::list_match_settings(ctx.options, ctx.command_line)),
        archive_is_backup(ctx.run.archive.backup_archive),
        update_mode(ctx.run.command != 'A'),
        params(ahead_params(ctx.options)),
        threads(threads),
        queued(static_cast<size_t>(ctx.lists.file_list.count()), false),
        cursor(ctx.files.input_archive->tell()) {}

  ~Impl() {
    if (ctx.run.add.pack_ahead == packing_ptr()) ctx.run.add.pack_ahead = nullptr;
  }

  PackAhead* packing_ptr() { return packing ? &*packing : nullptr; }

  // Whether the walk, reaching the member of header h as the sequence-th
  // of the archive, will pack a file for it that a worker can pack ahead:
  // the walk's selection (add_command_member), then pack_file's rules up
  // to the encoder, with the file as it is now. On true, `entry` and
  // `host_name` are the file's.
  bool will_replace(const format::Header& h, long sequence, int& entry, std::string& host_name) {
    const cmdline::Options& o = ctx.options;
    // A replaced member keeps its file type; other types than binary go
    // through the text probe or are no file.
    if (h.file_type != format::type_binary) return false;
    const bool is_backup = (h.header_flags & format::flag_backup) != 0;
    const select::MemberRef member{h.file_name, is_backup, archive_is_backup, sequence};
    const int found =
        select::find_list_entry(match, ctx.lists.file_list, ctx.lists.file_status, member);
    if (found <= 0 || !driver::member_passes_filters(ctx, h)) return false;
    entry = found - 1;
    if (queued[static_cast<size_t>(entry)]) return false;
    if (stored_by_suffix(o, file_name_of(ctx, entry))) return false;
    // Looking at a file costs the main thread about what the walk's own
    // look costs: while the files found are as old as their members (an
    // update of a tree that changed little), only one in a few is looked
    // at, until one is newer.
    if (kept_in_a_row >= sparse_after && ++passed_unseen < look_every) return false;
    passed_unseen = 0;
    host_name = host_path_in(folders, file_spelling_of(ctx, entry));
    dos::FileInfo info;
    if (!file_to_take(o, host_name, info)) return false;
    if (archived_copy_is_as_new(o, update_mode, h.mtime, info)) {
      ++kept_in_a_row;
      return false;
    }
    kept_in_a_row = 0;
    return !info.is_directory && info.size <= PackAhead::largest_file;
  }

  // Looks at further headers and queues the files predicted, while the
  // window has room.
  void top_up() {
    while (!scan_ended && scanned.size() < headers_looked_ahead &&
           (!packing || packing->has_room())) {
      format::Header h;
      size_t length = 0;
      if (headers.read(cursor, h, length) != format::ScanKind::member) {
        scan_ended = true;
        return;
      }
      const int64_t data_start = cursor + static_cast<int64_t>(length);
      scanned.push_back({data_start, cursor_sequence});
      int entry = -1;
      std::string host_name;
      if (will_replace(h, cursor_sequence, entry, host_name)) {
        if (!packing) {
          packing.emplace(threads, ctx.run.worker_threads);
          packing->set_refill([this] { top_up_unless_out_of_memory(); });
          ctx.run.add.pack_ahead = &*packing;
        }
        packing->start(data_start, entry, std::move(host_name), params);
        queued[static_cast<size_t>(entry)] = true;
      }
      cursor = data_start + h.compressed_size;
      ++cursor_sequence;
    }
  }

  void top_up_unless_out_of_memory() {
    try {
      top_up();
    } catch (const std::bad_alloc&) {
      // Out of memory looking ahead: the walk goes on without it.
      scan_ended = true;
    }
  }

  struct Scanned {
    int64_t data_start;
    long sequence;
  };

  driver::Context& ctx;
  std::unique_ptr<dos::PlainInput> archive;
  format::HeaderChainReader headers;
  const select::ListMatchSettings match;
  const bool archive_is_backup;
  const bool update_mode;  // U and F: only a newer file replaces a member
  const EncodeParams params;
  const int threads;
  // The prediction's own folder readings: the run's are made when the
  // walk needs them, as without workers.
  HostFolders folders;
  std::vector<bool> queued;     // file-list entries already queued
  std::deque<Scanned> scanned;  // headers looked at that the walk has not reached
  int64_t cursor;               // the next header to look at
  long cursor_sequence = 1;
  long reached_sequence = 0;
  bool scan_ended = false;
  int kept_in_a_row = 0;  // files looked at in a row that leave their members
  int passed_unseen = 0;  // files passed over since the last one looked at
  // Made for the first file queued. Last, so that it goes first: its
  // workers are joined before anything else of the prediction goes.
  std::optional<PackAhead> packing;
};

std::unique_ptr<ReplaceAhead> ReplaceAhead::start(driver::Context& ctx) {
  const cmdline::Options& o = ctx.options;
  dos::File* input = ctx.files.input_archive.get();
  if (input == nullptr || !packs_ahead(ctx) || o.only_new) return nullptr;
  // No more workers than files that may replace a member to begin with.
  const int threads = workers_for(ctx.run.worker_threads, pending_files(ctx));
  if (threads == 0 || input->tell() < 0) return nullptr;
  std::unique_ptr<dos::PlainInput> archive = format::open_for_scanning(*input);
  if (!archive) return nullptr;
  auto impl = std::make_unique<Impl>(ctx, std::move(archive), threads);
  impl->top_up();
  std::unique_ptr<ReplaceAhead> ahead(new ReplaceAhead(std::move(impl)));
  ctx.run.add.replace_ahead = ahead.get();
  return ahead;
}

ReplaceAhead::ReplaceAhead(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ReplaceAhead::~ReplaceAhead() {
  if (impl_->ctx.run.add.replace_ahead == this) impl_->ctx.run.add.replace_ahead = nullptr;
}

void ReplaceAhead::reached(int64_t data_start) {
  Impl& d = *impl_;
  ++d.reached_sequence;
  while (!d.scanned.empty() && d.scanned.front().data_start < data_start) d.scanned.pop_front();
  if (!d.scanned.empty() && d.scanned.front().data_start == data_start &&
      d.scanned.front().sequence == d.reached_sequence) {
    d.scanned.pop_front();
  } else {
    // The walk is not where the look ahead thought (a header it found
    // otherwise): look again from behind this member.
    d.scanned.clear();
    d.cursor = data_start + d.ctx.header.compressed_size;
    d.cursor_sequence = d.reached_sequence + 1;
    d.scan_ended = false;
  }
  if (d.packing) d.packing->pass(data_start);
  d.top_up_unless_out_of_memory();
}

}  // namespace ekv::pack
