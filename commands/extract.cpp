#include "commands/extract.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/format_text.h"
#include "base/name_match.h"
#include "cmdline/options.h"
#include "commands/decode_ahead.h"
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
#include "select/path_names.h"
#include "unpack/decode.h"
#include "unpack/decode_memory.h"

namespace ekv::unpack {

namespace {

constexpr size_t stored_piece = 24576;
constexpr size_t stored_alignment = 4096;
// The page cache takes large writes at whole multiples of 64 KB about twice
// as fast as the decoder's 26624-byte pieces, so a member longer than one
// piece is written through a buffer of 256 KB.
constexpr size_t output_buffer = 262144;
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
    show_progress_ = ctx.console.messages_on_terminal();
  }

  dos::File* out_file = nullptr;      // mode 0: where the bytes go (none when testing)
  dos::File* compare_file = nullptr;  // mode 3
  MemberSearch* search = nullptr;     // mode 2
  bool compare_ok = true;
  bool stopped = false;               // the pager has seen enough

  bool write_decoded(const uint8_t* data, size_t count) override {
    if (!skip_crc_) crc_.block(data, count);
    return deliver(data, count);
  }

  void progress(uint32_t produced) override {
    if (show_progress_) {
      console::progress_indicator(ctx_.console, static_cast<int32_t>(produced));
    } else {
      dos::check_break();
    }
  }

  // Whether a member decoded ahead may stand for decoding it here: only
  // where every piece goes on to its file, standard output or the search
  // (the pager may stop midway; a comparison reads the disk file as it
  // goes), and the CRC is taken as usual.
  bool takes_decoded() const { return (mode_ == mode_write || mode_ == mode_search) && !skip_crc_; }
  // Whether the pieces themselves are used, not only their CRC (testing
  // writes them nowhere).
  bool needs_bytes() const { return mode_ != mode_write || out_file != nullptr; }

  // A member decoded ahead: its pieces and progress counts in the order the
  // decoder gave them, its CRC already known. A member decoded without its
  // bytes only goes to a sink that does not need them.
  void replay(const DecodedMember& member) {
    size_t at = 0;
    for (const DecodeEvent& event : member.events) {
      if (!event.piece) {
        progress(event.value);
        continue;
      }
      if (!deliver(member.has_bytes ? member.bytes.data() + at : nullptr, event.value)) break;
      at += event.value;
    }
    replayed_crc_ = member.crc;
    replayed_ = true;
  }

  uint32_t crc() const { return replayed_ ? replayed_crc_ : crc_.value(); }

 private:
  // The piece to where the mode sends it; false when the pager has seen
  // enough.
  bool deliver(const uint8_t* data, size_t count) {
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
        if (!out_file->putc(data[i] & 0x7F)) fatal_error(fatal::disk_full);
      }
      return true;
    }
    // A console may take fewer bytes than offered; a device that reports an
    // error (a full device, a closed pipe) has lost the data all the same.
    if (out_file->write(data, count) != count &&
        (!out_file->is_char_device() || out_file->error())) {
      fatal_error(fatal::disk_full);
    }
    return true;
  }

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
  bool replayed_ = false;
  uint32_t replayed_crc_ = 0;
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
      fatal_error(fatal::read_failed);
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
    std::shared_ptr<const DecodedMember> ahead;
    if (sink.takes_decoded() && ctx.run.decode_ahead != nullptr) {
      ahead = ctx.run.decode_ahead->take(archive, h, data_start, sink.needs_bytes());
    }
    if (ahead) {
      // Decoded ahead from these very packed bytes, cleanly and with the
      // member's CRC: the sink gets what the decoder would have given it.
      sink.replay(*ahead);
    } else if (h.method == 0) {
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
    print(ctx, format_text("%6ld ticks, ", static_cast<long>(dos::clock_hundredths() - started)));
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
    if (!file.seek(offset)) fatal_error(fatal::cannot_seek, static_cast<long>(offset));
    return;
  }
  std::vector<uint8_t> buffer(stored_piece);
  uint32_t left = offset;
  while (left > 0) {
    dos::check_break();
    const size_t n = std::min<size_t>(left, buffer.size());
    if (file.read(buffer.data(), n) != n) {
      fatal_error(fatal::cannot_seek, static_cast<long>(left));
    }
    left -= static_cast<uint32_t>(n);
  }
}

void index_line(driver::Context& ctx, const char* prefix) {
  if (!ctx.options.index_on || !ctx.files.index_file) return;
  if (!ctx.files.index_file->printf("%s%s\n", prefix, ctx.header.file_name.c_str())) {
    fatal_error(fatal::disk_full);
  }
}

// A line through the paged printer; No at its pause ends the archive.
void paged(driver::Context& ctx, const std::string& text) {
  if (console::print_paged(ctx.console, text)) throw driver::ArchiveRestart{};
}

void skipped(driver::Context& ctx, dos::File& archive, int64_t data_start, bool count_error) {
  print(ctx, format_text("Skipped %s\n", shown_name(ctx, ctx.header.file_name, false).c_str()));
  skip_member_from(ctx, archive, data_start);
  if (count_error) ctx.run.count_error(exit_warning);
}

// The output name of the member, or an empty name when its stored name is
// refused. A path from the archive that was made safe is walked beneath the
// base directory (`checked_path`); -jw names and the paths that -jf trusts
// are the user's.
OutputName output_name_of(driver::Context& ctx, const format::Header& h, bool& checked_path) {
  const cmdline::Options& o = ctx.options;
  checked_path = false;
  if (o.output_name_on) {
    return user_output_name(select::typed_lookup_name(o.output_name, o.typed.output_name));
  }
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
    if (!checked_path) return user_output_name(base + select::uppercase_name(part));
    return OutputName{base + select::uppercase_name(part), base.size()};
  }
  const std::string part = safe_relative_path(h.bare_name());
  checked_path = true;
  if (part.empty()) return {};
  return OutputName{base + part, base.size()};
}

// The output name, reached through what the run knows of its directories.
OutputName build_output_name(driver::Context& ctx, const format::Header& h, bool& checked_path) {
  ctx.files.output_tree.next_member();
  OutputName name = output_name_of(ctx, h, checked_path);
  name.tree = &ctx.files.output_tree;
  return name;
}

}  // namespace

int check_member(driver::Context& ctx, dos::File& archive) {
  const format::Header& h = ctx.header;
  const int64_t data_start = archive.tell();
  std::string why;
  if (h.version_needed > highest_version) {
    why = format_text("Unknown version: %d, ", h.version_needed);
  } else if (h.garbled && !ctx.options.garble_on) {
    why = "File is password encrypted, ";
  } else if (h.method > 4 || (h.method == 4 && h.version_made == 1)) {
    why = format_text("Unknown method: %d, ", h.method);
  } else if (h.file_type != format::type_binary && h.file_type != format::type_text &&
             h.file_type != format::type_directory && h.file_type != format::type_volume_label) {
    why = format_text("Unknown file type: %d, ", h.file_type);
  } else {
    return 0;
  }
  print(ctx, why);
  skipped(ctx, archive, data_start, false);
  return -1;
}

namespace {

// One member on its way from the archive to its output. extract_member runs
// the stages in order; they share this state. The object is also the guard
// of the output: however the stages are left before the member is judged
// good (a CRC error, a fatal error on the way), the unfinished output file
// is closed and, unless -jr, deleted.
class MemberExtraction {
 public:
  MemberExtraction(driver::Context& ctx, bool to_stdout, bool continues)
      : ctx_(ctx),
        o_(ctx.options),
        run_(ctx.run),
        h_(ctx.header),
        archive_(*ctx.files.input_archive),
        out_(ctx.files.output_file),
        output_(ctx.files.extracted),
        data_start_(archive_.tell()),
        to_stdout_(to_stdout),
        batch_(ctx.command_line.batch_command_mode),
        // P -jp pages only on a terminal (a redirected print never pauses);
        // S is the pager itself wherever its output goes.
        pager_(ctx.command_line.print_paged &&
               (ctx.command_line.given_command == 'S' || dos::is_console(stdout))),
        text_(h_.file_type == format::type_text) {
    cont_.continues = continues;
    cont_.continuation_pos = h_.is_continuation ? h_.continuation_pos : run_.continuation_pos;
    cont_.data_start = data_start_;
  }
  ~MemberExtraction() { roll_back(); }
  MemberExtraction(const MemberExtraction&) = delete;
  MemberExtraction& operator=(const MemberExtraction&) = delete;

  // The checks before any output: a volume label without -$, the member's
  // own checks, the free space of -jd, batch mode's data members only.
  // False when the member was skipped (its data too).
  bool admitted() {
    if (h_.file_type == format::type_volume_label && !o_.volume_label) return skip_quietly();
    if (check_member(ctx_, archive_) < 0) {
      run_.count_error(exit_warning);
      return false;
    }
    if (o_.disk_space_on) {
      const uint32_t cluster = std::max<uint32_t>(1, dos::cluster_size(run_.base_dir));
      const uint64_t needed = (uint64_t{h_.original_size} + cluster - 1) / cluster * cluster +
                              static_cast<uint64_t>(std::max<int32_t>(0, o_.disk_space_min));
      if (dos::disk_free(run_.base_dir) < needed) {
        print(ctx_, "Not enough disk space, ");
        return skip(true);
      }
    }
    if (batch_ && !is_data_type(h_.file_type)) return skip_quietly();
    return true;
  }

  void open_standard_output() {
    std::fflush(stdout);
    out_ = dos::standard_output();
    out_->set_text_mode(text_);
    print(ctx_, format_text("Extracting %s to %s", shown_name(ctx_, h_.file_name).c_str(), "STDOUT"));
  }

  // A volume label with -$: 1 when it was set.
  int set_volume_label() {
    print(ctx_, format_text("Extracting %s", shown_name(ctx_, h_.file_name).c_str()));
    print(ctx_, "  ");
    const bool set = dos::set_volume_label(h_.file_name, o_.label_drive, h_.mtime) == 0;
    print(ctx_, set ? ok_text : "Set label error!\n");
    skip_member_from(ctx_, archive_, data_start_);
    if (!set) run_.count_error(exit_warning);
    return set ? 1 : 0;
  }

  // The output name, the decisions about it and the open; then the
  // "Extracting" line. False when the member was skipped.
  bool open_output_file() {
    if (!choose_output_name()) return false;
    if (h_.is_continuation && ctx_.files.carry_file) {
      take_carried_output();
    } else if (!decide_output() || (is_data_type(h_.file_type) && !open_data_output())) {
      return false;
    }
    run_.out_name = name_.name;
    announce_output();
    return true;
  }

  // The line about the method and size, after the output is settled.
  void announce_method() {
    if (h_.host_os != 0 && h_.file_type == format::type_binary) {
      print(ctx_, ", Warning! Binary file from a different OS");
    }
    if (o_.verbose) {
      print(ctx_, "\n");
      print(ctx_, h_.method == 0 ? std::string("Unstoring         ")
                                 : format_text("Uncompressing (%d) ", h_.method));
      print(ctx_, format_text("%10ld bytes, ", static_cast<long>(h_.original_size)));
    } else {
      print(ctx_, "  ");
    }
    std::fflush(ctx_.dos_settings.message_stream);
  }

  UnpackResult unpack() {
    MemberSink sink(ctx_, pager_ ? mode_pager : mode_write);
    sink.out_file = out_ ? out_.get() : output_ ? &output_->file() : nullptr;
    return unpack_member(ctx_, archive_, data_start_, sink);
  }

  // Standard output back to text mode; a file carried to the next volume;
  // or the file closed with its date and attributes.
  void finish_output() {
    if (to_stdout_) {
      out_->set_text_mode(false);
      // Leaving text mode already wrote the last bytes: a failure there is
      // only on record in the stream's error state.
      if (!out_->flush() || out_->error()) fatal_error(fatal::disk_full);
      if (!out_->is_char_device()) out_->set_time(h_.mtime);
      out_->close();
      out_.reset();
    } else if (h_.continues_next && output_) {
      run_.carry_name_crc = format::crc32_of(h_.bare_name().data(), h_.bare_name().size());
      run_.carry_name = run_.out_name;
      run_.carry_mtime = h_.mtime;
      ctx_.files.carry_file = std::move(output_);
      carried_ = true;
      print(ctx_, "Continued on next volume, ");
    } else {
      // The date and attributes go through the open file (a directory
      // member's through a descriptor of it), never through a name that
      // could lead elsewhere meanwhile.
      const bool restore = h_.host_os == 0 && !batch_;
      uint8_t attributes = static_cast<uint8_t>(h_.access_mode & dos::attr_settable);
      // -b3 extracts without the archive bit.
      if (o_.backup_mode == 4) attributes &= static_cast<uint8_t>(~dos::attr_archive);
      if (output_) {
        output_->file().set_time(h_.mtime);
        if (restore) output_->set_attributes(attributes);
        // A failed close may have lost data that the user would take as
        // written.
        if (!output_->close()) fatal_error(fatal::disk_full);
      } else if (restore) {
        dos::set_attributes_beneath(name_.target(), attributes);
      }
    }
  }

  // The CRC verdict, the -ji line and batch mode's command: 1 for a good
  // member. A bad one leaves its output to the guard.
  int judge(const UnpackResult& result) {
    if (member_good(h_, result)) {
      commit_output();
      print(ctx_, ok_text);
      index_line(ctx_, "");
    } else if (!pager_) {
      print(ctx_, crc_error_text);
      run_.count_error(exit_crc_error);
      // -jr keeps what was extracted; otherwise the guard removes it (an
      // existing file it was to replace stays as it was).
      if (to_stdout_ || ctx_.command_line.keep_unfinished_output) {
        commit_output();
        keep_output();
      }
      return 0;
    }
    if (batch_) {
      std::fflush(nullptr);
      dos::run_command_line(run_.batch_command);
      // The command may have changed the directories.
      ctx_.files.output_tree.forget_names();
      dos::delete_beneath(ctx_.dos_settings, name_.target());
    }
    keep_output();
    return 1;
  }

 private:
  bool skip_quietly() {
    skip_member_from(ctx_, archive_, data_start_);
    return false;
  }

  bool skip(bool count_error) {
    skipped(ctx_, archive_, data_start_, count_error);
    return false;
  }

  // The name, refused when the stored path is unsafe, leads through a link
  // or is too long.
  bool choose_output_name() {
    bool checked_path = false;
    name_ = build_output_name(ctx_, h_, checked_path);
    if (name_.name.empty()) {
      print(ctx_, format_text("Unsafe path %s, ", shown_name(ctx_, h_.file_name, false).c_str()));
      return skip(true);
    }
    if (checked_path && path_has_symbolic_link(name_, h_.file_type == format::type_directory)) {
      print(ctx_, format_text("Symbolic link in path %s, ", shown_name(ctx_, name_.name, false).c_str()));
      return skip(true);
    }
    if (name_.name.size() > driver::max_path_length) {
      print(ctx_, format_text("Can't open %s\n", shown_name(ctx_, name_.name, false).c_str()));
      return skip(true);
    }
    return true;
  }

  // The file a previous volume began: this part continues it.
  void take_carried_output() {
    if (format::crc32_of(h_.bare_name().data(), h_.bare_name().size()) != run_.carry_name_crc) {
      fatal_error(fatal::invalid_volume_sequence);
    }
    // Only shown, and deleted in batch mode, whose output name is the user's.
    name_ = user_output_name(run_.carry_name);
    output_ = std::move(ctx_.files.carry_file);
    run_.carry_name.clear();
  }

  // check_output, and the new-name dialogue when the user declined.
  bool decide_output() {
    OutputDecision decision = check_output(ctx_, name_, cont_);
    if (decision == OutputDecision::declined && o_.no_newname_query) decision = OutputDecision::skip;
    switch (decision) {
      case OutputDecision::write:
        return true;
      case OutputDecision::skip:
      case OutputDecision::skip_counted:
        return skip(decision == OutputDecision::skip_counted);
      case OutputDecision::declined:
        break;
    }
    return ask_new_name(ctx_, name_, cont_) == NewName::given;
  }

  // Opens the output of a data member, offering a new name while it cannot
  // be opened. The file is reached through the walk beneath the trusted
  // part of the name; an existing one is replaced when the member is good.
  bool open_data_output() {
    for (;;) {
      const dos::OutputTarget target = name_.target();
      if (ctx_.dos_settings.clear_attributes) dos::set_attributes_beneath(target, 0);
      dos::OutputRequest request;
      request.text = text_;
      // Continuing a file writes into it.
      request.in_place = cont_.continues || (o_.start_pos_on && o_.start_pos > 0);
      // Writing over the archive being read would destroy it mid-read: that
      // name counts as one that cannot be opened.
      request.keep = archive_.identity();
      output_ = dos::OutputFile::open(ctx_.dos_settings, target, request);
      if (output_ && output_->is_char_device() && !o_.output_name_on) {
        output_->abandon();
        output_.reset();
      }
      if (output_) {
        dos::File& file = output_->file();
        if (o_.start_pos_on) {
          file.seek(0, dos::SeekOrigin::end);
          if (file.size() > o_.start_pos) file.seek(o_.start_pos);
        } else if (cont_.continuation_pos > 0) {
          position_output(file, cont_.continuation_pos, text_);
        }
        if (h_.original_size > unpack::decode_window_size && !output_->is_char_device()) {
          file.set_buffer_size(output_buffer);
        }
        return true;
      }
      print(ctx_, format_text("Can't open %s\n", shown_name(ctx_, name_.name, false).c_str()));
      if (o_.assume_yes || o_.no_newname_query) return skip(true);
      if (ask_new_name(ctx_, name_, cont_) == NewName::skipped) return false;
    }
  }

  void announce_output() {
    if (o_.filespecs_only || name_.name == h_.file_name) {
      print(ctx_, format_text("Extracting %s", shown_name(ctx_, h_.file_name).c_str()));
    } else {
      print(ctx_, format_text("Extracting %s to %s", shown_name(ctx_, h_.file_name).c_str(),
                      shown_name(ctx_, name_.name).c_str()));
    }
    if ((cont_.continues || o_.start_pos_on) && output_) {
      print(ctx_, format_text(" at position %ld", static_cast<long>(output_->file().tell())));
    }
  }

  // Puts a finished output under its name.
  void commit_output() {
    if (!output_) return;
    const bool committed = output_->commit();
    output_.reset();
    if (!committed) fatal_error(fatal::disk_full);
  }

  // The member is done with: its output stays.
  void keep_output() {
    kept_ = true;
    run_.out_name.clear();
  }

  // The guard's work: an output that is not kept goes (the file it was to
  // replace stays as it was), unless -jr keeps it as it is.
  void roll_back() {
    if (kept_ || to_stdout_) return;
    run_.out_name.clear();
    std::unique_ptr<dos::OutputFile> unfinished = std::move(output_);
    if (carried_) {
      unfinished = std::move(ctx_.files.carry_file);
      run_.carry_name.clear();
    }
    if (!unfinished) return;
    if (ctx_.command_line.keep_unfinished_output) {
      unfinished->commit();
    } else {
      unfinished->abandon();
    }
  }

  driver::Context& ctx_;
  const cmdline::Options& o_;
  driver::RunState& run_;
  const format::Header& h_;
  dos::File& archive_;
  std::unique_ptr<dos::File>& out_;             // standard output (P, S)
  std::unique_ptr<dos::OutputFile>& output_;    // the member's file
  const int64_t data_start_;
  const bool to_stdout_;
  const bool batch_;
  const bool pager_;
  const bool text_;
  Continuation cont_;
  OutputName name_;
  bool carried_ = false;  // the output went on to the next volume
  bool kept_ = false;    // the member is done: the guard leaves its output
};

}  // namespace

int extract_member(driver::Context& ctx, bool to_stdout, bool continues) {
  MemberExtraction member(ctx, to_stdout, continues);
  if (!member.admitted()) return 0;
  if (to_stdout) {
    member.open_standard_output();
  } else if (ctx.header.file_type == format::type_volume_label) {
    return member.set_volume_label();
  } else if (!member.open_output_file()) {
    return 0;
  }
  member.announce_method();
  const UnpackResult result = member.unpack();
  member.finish_output();
  return member.judge(result);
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
    const std::string& tested = request.shown_name.empty() ? h.file_name : request.shown_name;
    print(ctx, format_text("Testing %s", shown_name(ctx, tested).c_str()));
    if (o.verbose) {
      print(ctx, format_text("\n%10ld bytes, ", static_cast<long>(h.original_size)));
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
  std::fflush(ctx.dos_settings.message_stream);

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
    request.shown_name = with_base;
  } else if (ctx.options.test_temp == 3 && (h.header_flags & format::flag_backup) == 0) {
    const select::NameStore& list = ctx.lists.file_list;
    for (int i = 0; i < list.count(); ++i) {
      const size_t at = static_cast<size_t>(i);
      if (at >= ctx.lists.file_status.size() || ctx.lists.file_status[at] != select::status_done) {
        continue;
      }
      const std::string name = list.full_name(i);
      if (name == with_base || name == h.file_name) {
        request.compare_name = list.host_spelling(i);  // the very file added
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
  std::unique_ptr<dos::OutputFile> carry = std::move(ctx.files.carry_file);
  if (!carry) return;
  ctx.run.carry_name.clear();
  carry->file().set_time(ctx.run.carry_mtime);
  if (!carry->commit()) fatal_error(fatal::disk_full);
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
    std::fflush(ctx.dos_settings.message_stream);
    run.batch_command = ctx.console.input->read_line(160);
  }
}

}  // namespace ekv::unpack
