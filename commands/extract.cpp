#include "commands/extract.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/name_match.h"
#include "cmdline/options.h"
#include "commands/extract_messages.h"
#include "commands/output_file.h"
#include "console/pager.h"
#include "console/progress.h"
#include "console/query.h"
#include "dos/dos_attributes.h"
#include "dos/dos_clock.h"
#include "dos/dos_console.h"
#include "dos/dos_disk.h"
#include "dos/dos_file.h"
#include "dos/dos_names.h"
#include "dos/dos_signals.h"
#include "dos/file_identity.h"
#include "format/crc32.h"
#include "format/garble.h"
#include "format/header.h"
#include "run/context.h"
#include "run/run_output.h"
#include "select/list_entry.h"
#include "unpack/decode.h"

namespace ekv::unpack {

std::string fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return text;
}

namespace {

constexpr size_t stored_piece = 24576;
constexpr size_t stored_alignment = 4096;
constexpr int highest_version = 5;
constexpr const char* crc_error_text = "CRC error!\n";
constexpr const char* ok_text = "OK        \n";

bool is_data_type(uint8_t file_type) {
  return file_type == format::type_binary || file_type == format::type_text;
}

// The archive as the decoders' byte source.
class ArchiveSource final : public format::ByteSource {
 public:
  explicit ArchiveSource(dos::File& archive) : archive_(archive) {}
  size_t read(uint8_t* buffer, size_t count) override { return archive_.read(buffer, count); }

 private:
  dos::File& archive_;
};

// write_decoded and the sinks behind it, for one member.
class MemberSink final : public DecodeSink {
 public:
  MemberSink(driver::Context& ctx, int mode) : ctx_(ctx), mode_(mode) {
    skip_crc_ = cmdline::has_debug_letter(ctx.options, 'c');
    const format::Header& h = ctx.header;
    strip_top_bit_ = h.file_type == format::type_text && h.host_os != 0;
    // The indicator draws only on a terminal; elsewhere only the break poll
    // of the long loop is needed.
    show_progress_ = dos::is_console(ctx.run.message_stream);
  }

  dos::File* out_file = nullptr;      // mode 0: where the bytes go (none when testing)
  dos::File* compare_file = nullptr;  // mode 3
  MemberSearch* search = nullptr;     // mode 2
  bool compare_ok = true;
  bool stopped = false;               // the pager has seen enough

  bool write_decoded(const uint8_t* data, size_t count) override {
    if (!skip_crc_) crc_.block(data, count);
    switch (mode_) {
      case mode_pager:
        if (console::show_text_pages(ctx_.console,
                                     std::string_view(reinterpret_cast<const char*>(data), count))) {
          stopped = true;
          return false;
        }
        return true;
      case mode_search:
        if (search != nullptr) search->search_block(ctx_, data, count);
        return true;
      case mode_compare:
        compare_block(data, count);
        return true;
      default:
        break;
    }
    if (out_file == nullptr) return true;
    if (strip_top_bit_) {
      for (size_t i = 0; i < count; ++i) {
        if (!out_file->putc(data[i] & 0x7F)) fatal_error("Can't write file. Disk full?");
      }
      return true;
    }
    // A console may take fewer bytes than offered; a device that reports an
    // error (a full device, a closed pipe) has lost the data all the same.
    if (out_file->write(data, count) != count &&
        (!out_file->is_char_device() || out_file->error())) {
      fatal_error("Can't write file. Disk full?");
    }
    return true;
  }

  void progress(uint32_t produced) override {
    if (show_progress_) {
      console::progress_indicator(ctx_.console, static_cast<int32_t>(produced));
    } else {
      dos::check_break();
    }
  }

  uint32_t crc() const { return crc_.value(); }

 private:
  void compare_block(const uint8_t* data, size_t count) {
    if (!compare_ok || compare_file == nullptr) return;
    if (disk_.size() < count) disk_.resize(count);
    const size_t got = compare_file->read(disk_.data(), count);
    if (got != count || !std::equal(data, data + count, disk_.begin())) compare_ok = false;
  }

  driver::Context& ctx_;
  int mode_;
  bool skip_crc_ = false;
  bool strip_top_bit_ = false;
  bool show_progress_ = false;
  format::Crc32 crc_;
  std::vector<uint8_t> disk_;
};

struct UnpackResult {
  uint32_t crc = 0;
  uint32_t packed_left = 0;  // packed bytes not consumed: non-zero marks a damaged member
  bool overrun = false;      // the symbols needed bits beyond the packed bytes
};

// Method 0: the stored bytes, in pieces that end on the archive's 4096-byte
// boundaries first and are 24576 bytes long after that.
uint32_t copy_stored(driver::Context& ctx, dos::File& archive, pack::Garble* garble,
                     MemberSink& sink) {
  uint32_t left = ctx.header.compressed_size;
  std::vector<uint8_t> buffer(stored_piece);
  const int64_t at = archive.tell();
  size_t piece = stored_alignment - static_cast<size_t>(at < 0 ? 0 : at % stored_alignment);
  uint32_t done = 0;
  sink.progress(0);
  while (left > 0) {
    const size_t n = std::min<size_t>(piece, left);
    if (archive.read(buffer.data(), n) != n) {
      fatal_error("Can't read file or unexpected end of file");
    }
    if (garble != nullptr) garble->garble(buffer.data(), n);
    left -= static_cast<uint32_t>(n);
    done += static_cast<uint32_t>(n);
    sink.progress(done);
    if (!sink.write_decoded(buffer.data(), n)) break;
    piece = stored_piece;
  }
  return left;
}

// Decodes the current member's data into the sink and leaves the archive at
// the next header.
UnpackResult unpack_member(driver::Context& ctx, dos::File& archive, int64_t data_start,
                           MemberSink& sink) {
  const format::Header& h = ctx.header;
  const bool timed = cmdline::has_debug_letter(ctx.options, 't');
  const uint32_t started = timed ? dos::clock_hundredths() : 0;
  UnpackResult result;
  console::set_progress_total(ctx.console, static_cast<int32_t>(h.original_size));
  if (is_data_type(h.file_type)) {
    std::unique_ptr<pack::Garble> garble;
    if (h.garbled) garble = std::make_unique<pack::Garble>(ctx.options.garble_password, h.garble_modifier);
    if (h.method == 0) {
      result.packed_left = copy_stored(ctx, archive, garble.get(), sink);
    } else {
      ArchiveSource file_source(archive);
      std::unique_ptr<pack::GarbleSource> garbled;
      format::ByteSource* source = &file_source;
      if (garble) {
        garbled = std::make_unique<pack::GarbleSource>(file_source, *garble);
        source = garbled.get();
      }
      const DecodeReport report =
          decode_member(h.method, *source, h.compressed_size, h.original_size, sink);
      result.packed_left = report.packed_left;
      result.overrun = report.result == DecodeResult::overrun;
      if (report.result == DecodeResult::bad_data) {
        if (h.garbled) {
          console::pause_seconds(5);
          print(ctx, "Bad file data or bad password, ");
        } else {
          print(ctx, "Bad file data, ");
        }
        if (result.packed_left == 0) result.packed_left = 1;
      }
    }
  }
  skip_member_from(ctx, archive, data_start);
  result.crc = sink.crc();
  if (timed) {
    print(ctx, fmt("%6ld ticks, ", static_cast<long>(dos::clock_hundredths() - started)));
  }
  return result;
}

bool member_good(const format::Header& h, const UnpackResult& r) {
  return r.crc == h.file_crc && r.packed_left == 0 && !r.overrun;
}

// A text file is positioned by reading translated bytes (text streams cannot
// seek); a binary one by seeking.
void position_output(dos::File& file, uint32_t offset, bool text) {
  if (!text) {
    if (!file.seek(offset)) fatal_error("Can't seek to position %ld in file", static_cast<long>(offset));
    return;
  }
  std::vector<uint8_t> buffer(stored_piece);
  uint32_t left = offset;
  while (left > 0) {
    dos::check_break();
    const size_t n = std::min<size_t>(left, buffer.size());
    if (file.read(buffer.data(), n) != n) {
      fatal_error("Can't seek to position %ld in file", static_cast<long>(left));
    }
    left -= static_cast<uint32_t>(n);
  }
}

void index_line(driver::Context& ctx, const char* prefix) {
  if (!ctx.options.index_on || !ctx.files.index_file) return;
  if (!ctx.files.index_file->printf("%s%s\n", prefix, ctx.header.file_name.c_str())) {
    fatal_error("Can't write file. Disk full?");
  }
}

// A line through the paged printer; No at its pause ends the archive.
void paged(driver::Context& ctx, const std::string& text) {
  if (console::print_paged(ctx.console, text)) throw driver::ArchiveRestart{};
}

void skipped(driver::Context& ctx, dos::File& archive, int64_t data_start, bool count_error) {
  print(ctx, fmt("Skipped %s\n", shown_name(ctx, ctx.header.file_name, false).c_str()));
  skip_member_from(ctx, archive, data_start);
  if (count_error) ctx.run.count_error(exit_warning);
}

// The output name of the member, or empty when its stored name is refused
// (the message is printed).
std::string build_output_name(driver::Context& ctx, const format::Header& h, bool& checked_path) {
  const cmdline::Options& o = ctx.options;
  checked_path = false;
  if (o.output_name_on) return o.output_name;
  const std::string& base = ctx.run.base_dir;
  if (ctx.command_line.full_path_extract) {
    std::string part;
    if (o.full_path == 1) {
      part = h.file_name;
    } else if (o.full_path == 2) {
      part = h.file_name;
      if (part.size() >= 2 && part[1] == ':') part.erase(0, 2);
    } else {
      part = safe_relative_path(h.file_name);
      checked_path = true;
    }
    if (part.empty()) return {};
    return base + select::uppercase_name(part);
  }
  const std::string part = safe_relative_path(h.bare_name());
  checked_path = true;
  if (part.empty()) return {};
  return base + part;
}

}  // namespace

int check_member(driver::Context& ctx, dos::File& archive) {
  const format::Header& h = ctx.header;
  const int64_t data_start = archive.tell();
  std::string why;
  if (h.version_needed > highest_version) {
    why = fmt("Unknown version: %d, ", h.version_needed);
  } else if (h.garbled && !ctx.options.garble_on) {
    why = "File is password encrypted, ";
  } else if (h.method > 4 || (h.method == 4 && h.version_made == 1)) {
    why = fmt("Unknown method: %d, ", h.method);
  } else if (h.file_type != format::type_binary && h.file_type != format::type_text &&
             h.file_type != format::type_directory && h.file_type != format::type_volume_label) {
    why = fmt("Unknown file type: %d, ", h.file_type);
  } else {
    return 0;
  }
  print(ctx, why);
  skipped(ctx, archive, data_start, false);
  return -1;
}

int extract_member(driver::Context& ctx, bool to_stdout, bool continues) {
  const cmdline::Options& o = ctx.options;
  driver::RunState& run = ctx.run;
  const format::Header& h = ctx.header;
  dos::File& archive = *ctx.files.input_archive;
  const int64_t data_start = archive.tell();
  const bool batch = ctx.command_line.batch_command_mode;
  // P -jp pages only on a terminal (a redirected print never pauses); S is
  // the pager itself wherever its output goes.
  const bool pager = ctx.command_line.print_paged &&
                     (ctx.command_line.given_command == 'S' || dos::is_console(stdout));
  const bool text = h.file_type == format::type_text;
  Continuation cont;
  cont.continues = continues;
  cont.continuation_pos = h.is_continuation ? h.continuation_pos : run.continuation_pos;
  cont.data_start = data_start;

  if (h.file_type == format::type_volume_label && !o.volume_label) {
    skip_member_from(ctx, archive, data_start);
    return 0;
  }
  if (check_member(ctx, archive) < 0) {
    run.count_error(exit_warning);
    return 0;
  }
  if (o.disk_space_on) {
    const uint32_t cluster = std::max<uint32_t>(1, dos::cluster_size(run.base_dir));
    const uint64_t needed = (uint64_t{h.original_size} + cluster - 1) / cluster * cluster +
                            static_cast<uint64_t>(std::max<int32_t>(0, o.disk_space_min));
    if (dos::disk_free(run.base_dir) < needed) {
      print(ctx, "Not enough disk space, ");
      skipped(ctx, archive, data_start, true);
      return 0;
    }
  }
  if (batch && !is_data_type(h.file_type)) {
    skip_member_from(ctx, archive, data_start);
    return 0;
  }

  auto& out = ctx.files.output_file;
  std::string name;
  if (to_stdout) {
    std::fflush(stdout);
    out = dos::standard_output();
    out->set_text_mode(text);
    print(ctx, fmt("Extracting %s to %s", shown_name(ctx, h.file_name).c_str(), "STDOUT"));
  } else {
    if (h.file_type == format::type_volume_label) {
      print(ctx, fmt("Extracting %s", shown_name(ctx, h.file_name).c_str()));
      print(ctx, "  ");
      if (dos::set_volume_label(h.file_name, o.label_drive, h.mtime) == 0) {
        print(ctx, ok_text);
        skip_member_from(ctx, archive, data_start);
        return 1;
      }
      print(ctx, "Set label error!\n");
      skip_member_from(ctx, archive, data_start);
      run.count_error(exit_warning);
      return 0;
    }

    bool checked_path = false;
    name = build_output_name(ctx, h, checked_path);
    if (name.empty()) {
      print(ctx, fmt("Unsafe path %s, ", shown_name(ctx, h.file_name, false).c_str()));
      skipped(ctx, archive, data_start, true);
      return 0;
    }
    if (checked_path) {
      const std::string relative = name.substr(run.base_dir.size());
      if (path_has_symbolic_link(run.base_dir, relative,
                                 h.file_type == format::type_directory)) {
        print(ctx, fmt("Symbolic link in path %s, ", shown_name(ctx, name, false).c_str()));
        skipped(ctx, archive, data_start, true);
        return 0;
      }
    }
    if (name.size() > driver::max_path_length) {
      print(ctx, fmt("Can't open %s\n", shown_name(ctx, name, false).c_str()));
      skipped(ctx, archive, data_start, true);
      return 0;
    }

    if (h.is_continuation && ctx.files.carry_file) {
      if (format::crc32_of(h.bare_name().data(), h.bare_name().size()) != run.carry_name_crc) {
        fatal_error("Invalid multiple volume file sequence");
      }
      name = run.carry_name;
      out = std::move(ctx.files.carry_file);
      run.carry_name.clear();
    } else {
      int decision = check_output(ctx, name, cont);
      if (decision == -1 && o.no_newname_query) decision = 1;
      if (decision == 1 || decision == 2) {
        skipped(ctx, archive, data_start, decision == 2);
        return 0;
      }
      if (decision == -1 && ask_new_name(ctx, name, cont) == 0) return 0;
      if (is_data_type(h.file_type)) {
        for (;;) {
          if (ctx.dos_settings.clear_attributes && dos::file_exists(name)) {
            dos::set_attributes(name, 0);
          }
          const bool update = cont.continues || (o.start_pos_on && o.start_pos > 0);
          const char* mode = update ? (text ? "r+" : "rb+") : (text ? "w" : "wb");
          // A new file is created exclusively: nothing that appeared under
          // the name meanwhile (a link) is written through, and there is
          // nothing to truncate.
          if (!update && !dos::file_exists(name)) {
            out = dos::create_exclusive(ctx.dos_settings, name);
            if (out) out->set_text_mode(text);
          }
          // Writing over the archive being read would destroy it mid-read:
          // that name counts as one that cannot be opened.
          const bool is_input = dos::file_identity(name).same_file(dos::file_identity(run.archive_name));
          if (!out && !is_input) out = dos::open_file(ctx.dos_settings, name, mode);
          if (out && out->is_char_device() && !o.output_name_on) {
            out->close();
            out.reset();
          }
          if (out) {
            if (o.start_pos_on) {
              out->seek(0, dos::SeekOrigin::end);
              if (out->size() > o.start_pos) out->seek(o.start_pos);
            } else {
              position_output(*out, cont.continuation_pos, text);
            }
            break;
          }
          print(ctx, fmt("Can't open %s\n", shown_name(ctx, name, false).c_str()));
          if (o.assume_yes || o.no_newname_query) {
            skipped(ctx, archive, data_start, true);
            return 0;
          }
          if (ask_new_name(ctx, name, cont) == 0) return 0;
        }
      }
    }
    run.out_name = name;

    if (o.filespecs_only || name == h.file_name) {
      print(ctx, fmt("Extracting %s", shown_name(ctx, h.file_name).c_str()));
    } else {
      print(ctx, fmt("Extracting %s to %s", shown_name(ctx, h.file_name).c_str(),
                     shown_name(ctx, name).c_str()));
    }
    if ((cont.continues || o.start_pos_on) && out) {
      print(ctx, fmt(" at position %ld", static_cast<long>(out->tell())));
    }
  }

  if (h.host_os != 0 && h.file_type == format::type_binary) {
    print(ctx, ", Warning! Binary file from a different OS");
  }
  if (o.verbose) {
    print(ctx, "\n");
    print(ctx, h.method == 0 ? std::string("Unstoring         ")
                             : fmt("Uncompressing (%d) ", h.method));
    print(ctx, fmt("%10ld bytes, ", static_cast<long>(h.original_size)));
  } else {
    print(ctx, "  ");
  }
  std::fflush(ctx.run.message_stream);

  MemberSink sink(ctx, pager ? mode_pager : mode_write);
  sink.out_file = out.get();
  const UnpackResult result = unpack_member(ctx, archive, data_start, sink);

  bool kept_for_next_volume = false;
  if (to_stdout) {
    out->set_text_mode(false);
    // Leaving text mode already wrote the last bytes: a failure there is
    // only on record in the stream's error state.
    if (!out->flush() || out->error()) fatal_error("Can't write file. Disk full?");
    if (!out->is_char_device()) out->set_time(h.mtime);
    out->close();
    out.reset();
  } else if (h.continues_next && out) {
    kept_for_next_volume = true;
    run.carry_name_crc = format::crc32_of(h.bare_name().data(), h.bare_name().size());
    run.carry_name = run.out_name;
    run.carry_mtime = h.mtime;
    ctx.files.carry_file = std::move(out);
    print(ctx, "Continued on next volume, ");
  } else {
    if (out) {
      // The date through the open file saves opening it again by name; the
      // buffered data go out first, so nothing changes the date after it.
      const bool dated = out->set_time(h.mtime);
      const bool closed = out->close();
      out.reset();
      // A failed close may have lost data that the user would take as written.
      if (!closed) fatal_error("Can't write file. Disk full?");
      if (!dated) dos::set_file_time(name, h.mtime);
    } else {
      dos::set_file_time(name, h.mtime);
    }
    if (h.host_os == 0 && !batch) {
      dos::set_attributes(name, static_cast<uint8_t>(h.access_mode & dos::attr_settable));
      if (o.backup_mode == 4) dos::clear_archive_bit(name);
    }
  }
  if (member_good(h, result)) {
    print(ctx, ok_text);
    index_line(ctx, "");
  } else if (!pager) {
    print(ctx, crc_error_text);
    run.count_error(exit_crc_error);
    if (!to_stdout && !o.recover) {
      if (kept_for_next_volume) {
        ctx.files.carry_file->close();
        ctx.files.carry_file.reset();
        run.carry_name.clear();
      }
      // The attributes were restored already: a read-only member must not
      // leave its damaged copy behind.
      if (dos::get_attributes(run.out_name) > 0) dos::set_attributes(run.out_name, 0);
      dos::delete_file(ctx.dos_settings, run.out_name);
    }
    run.out_name.clear();
    return 0;
  }

  if (batch) {
    std::fflush(nullptr);
    dos::run_command_line(run.batch_command);
    dos::delete_file(ctx.dos_settings, name);
  }
  run.out_name.clear();
  return 1;
}

int test_member(driver::Context& ctx, dos::File& archive, char command,
                const TestRequest& request) {
  const cmdline::Options& o = ctx.options;
  driver::RunState& run = ctx.run;
  const format::Header& h = ctx.header;
  const int64_t data_start = archive.tell();
  if (check_member(ctx, archive) < 0) return 0;

  int mode = mode_write;
  bool not_found = false;
  std::unique_ptr<dos::File> disk;
  if (command == 'W') {
    mode = mode_search;
    if (request.search != nullptr) request.search->start_member(ctx);
  } else {
    print(ctx, fmt("Testing %s", shown_name(ctx, h.file_name).c_str()));
    if (o.verbose) {
      print(ctx, fmt("\n%10ld bytes, ", static_cast<long>(h.original_size)));
    } else {
      print(ctx, "  ");
    }
    if (!request.compare_name.empty() && is_data_type(h.file_type)) {
      const bool text = h.file_type == format::type_text;
      disk = dos::open_file(ctx.dos_settings, request.compare_name, text ? "r" : "rb");
      if (disk && disk->is_char_device()) disk.reset();
      if (disk) {
        mode = mode_compare;
        position_output(*disk, h.is_continuation ? h.continuation_pos : 0, text);
      } else {
        not_found = true;
      }
    }
  }
  std::fflush(run.message_stream);

  MemberSink sink(ctx, mode);
  sink.compare_file = disk.get();
  sink.search = request.search;
  const UnpackResult result = unpack_member(ctx, archive, data_start, sink);

  bool wrong = false;
  if (not_found) {
    print(ctx, "NOT found,   ");
    run.count_error(exit_crc_error);
    wrong = true;
  }
  if (mode == mode_compare) {
    const bool matched = sink.compare_ok && (h.continues_next || disk->getc() < 0);
    print(ctx, matched ? "Matched,     " : "NOT matched, ");
    if (!matched) {
      run.count_error(exit_crc_error);
      wrong = true;
    }
    disk->close();
  }
  if (member_good(h, result)) {
    if (command != 'W') paged(ctx, ok_text);
  } else {
    paged(ctx, crc_error_text);
    run.count_error(exit_crc_error);
    wrong = true;
  }
  bool found = false;
  if (command == 'W' && request.search != nullptr) found = request.search->finish_member(ctx);
  if (wrong || found) index_line(ctx, "? ");
  return 1;
}

TestRequest test_request_for(const driver::Context& ctx) {
  TestRequest request;
  const format::Header& h = ctx.header;
  const std::string with_base = ctx.run.base_dir + h.file_name;
  if (ctx.options.test_temp == 2) {
    request.compare_name = with_base;
  } else if (ctx.options.test_temp == 3 && (h.header_flags & format::flag_backup) == 0) {
    const select::NameStore& list = ctx.lists.file_list;
    for (int i = 0; i < list.count(); ++i) {
      const size_t at = static_cast<size_t>(i);
      if (at >= ctx.lists.file_status.size() || ctx.lists.file_status[at] != select::status_done) {
        continue;
      }
      const std::string name = list.full_name(i);
      if (name == with_base || name == h.file_name) {
        request.compare_name = name;
        break;
      }
    }
  }
  return request;
}

void test_all_members(driver::Context& ctx, dos::File& archive) {
  format::ReadSettings settings;
  settings.recover = ctx.options.recover;
  settings.make_sfx = ctx.options.make_sfx;
  settings.changes_archive = ctx.run.changes_archive;
  while (format::read_header(false, archive, ctx.run.archive_name, ctx.header,
                             ctx.archive_state, settings) == 1) {
    test_member(ctx, archive, 'T', test_request_for(ctx));
  }
}

void finish_carried_output(driver::Context& ctx) {
  auto& carry = ctx.files.carry_file;
  if (!carry) return;
  carry->close();
  carry.reset();
  dos::set_file_time(ctx.run.carry_name, ctx.run.carry_mtime);
  ctx.run.carry_name.clear();
}

void ask_batch_command(driver::Context& ctx) {
  driver::RunState& run = ctx.run;
  const cmdline::Options& o = ctx.options;
  if (o.string_param_on && !o.string_param.empty()) {
    run.batch_command = o.string_param;
    return;
  }
  while (run.batch_command.empty()) {
    print(ctx, "Enter system command: ");
    std::fflush(run.message_stream);
    run.batch_command = ctx.console.input->read_line(160);
  }
}

}  // namespace ekv::unpack
