// Reads arbitrary bytes as an archive: finds the first header, reads the
// archive header and every member header, and lists each member. Any fault
// must end in one of the header messages, never in a crash or an
// out-of-bounds access.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/fatal_error.h"
#include "commands/listing.h"
#include "format/header_stream.h"
#include "format/memory_stream.h"

namespace {

// Drives the header reader and the listing code from memory, with the first input byte choosing
// the settings and the rest forming the archive. Each member header read is checked against the
// length limits, written out and read back, then listed into a sink that discards the text. After
// the last member the totals are listed too. A RunExit ends the input normally if its message is
// on the allowed list; otherwise the process aborts.
class DiscardOutput : public ekv::driver::ListOutput {
 public:
  void list_line(std::string_view text) override { length += text.size(); }
  void print_comment_text(std::string_view text) override { length += text.size(); }
  bool file_exists(const std::string&) override { return false; }
  uint32_t disk_free(const std::string&) override { return 1000; }
  void index_line(std::string_view, const std::string&) override {}
  void count_error() override {}
  size_t length = 0;
};

// The match is exact, so the archive name passed to the reader must stay FUZZ.EKV for the second
// message to be accepted.
bool expected_message(const std::string& m) {
  static const char* const allowed[] = {
      "Bad header", "FUZZ.EKV is not an EKV archive", "Header CRC error!",
      "Can't read file or unexpected end of file", "Not a valid method for SFX",
      "Volume labels are not allowed for SFX", "Text mode (-t1) files are not allowed for LITEX",
      "Garbled files are not allowed for LITEX"};
  for (const char* a : allowed)
    if (m == a) return true;
  return false;
}

// Copying a member unchanged writes the body it was read with; reading the
// copy must give the same header.
void check_copy_round_trip(const ekv::format::Header& h) {
  ekv::format::Header copy = h;
  ekv::format::MemoryStream out;
  ekv::format::ArchiveState st;
  ekv::format::write_header_to(out, copy, st);
  // Writing leaves the stream at its end; the reader has to start at the header's first byte.
  out.seek(0);
  ekv::format::Header back;
  ekv::format::ReadSettings settings;
  // A RunExit thrown here reaches the caller's handler, where a message naming COPY would not be
  // on the allowed list.
  if (ekv::format::read_header_in(false, out, "COPY", back, st, settings) != 1) std::abort();
  if (back.file_name != h.file_name || back.comment != h.comment || back.mtime != h.mtime ||
      back.header_flags != h.header_flags || back.name_pos != h.name_pos ||
      back.header_size != h.header_size || back.continuation_pos != h.continuation_pos)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ekv::format::MemoryStream s(std::vector<uint8_t>(data + 1, data + size));
  ekv::format::ArchiveState st;
  ekv::format::Header h;
  ekv::format::ReadSettings settings;
  // The shift keeps all the higher bits, so this setting varies with the flags below: mode 0x10
  // gives 4 % 3 = 1 together with changes_archive.
  settings.make_sfx = (mode >> 2) % 3;
  settings.changes_archive = (mode & 0x10) != 0;
  ekv::driver::ListSettings list;
  list.verbose = (mode & 0x20) != 0;
  list.verbose_mode = (mode >> 6) % 3;
  list.names_to_terminal = true;
  list.disk_space_on = true;
  ekv::driver::ArchiveTotals totals;
  DiscardOutput out;
  try {
    if (ekv::format::find_header_in(false, s, st) < 0) return 0;
    if (ekv::format::read_header_in(true, s, "FUZZ.EKV", h, st, settings) == 0) return 0;
    // Set only now, so the archive header above is read with the default recover value and the
    // choice affects member headers alone.
    settings.recover = mode & 3;  // 3 acts as no recovery
    if (settings.recover == 3) settings.recover = 0;
    // The bound stops an input after 4999 members even if the reader keeps finding headers.
    for (int sequence = 1; sequence < 5000; ++sequence) {
      if (ekv::format::read_header_in(false, s, "FUZZ.EKV", h, st, settings) == 0) break;
      if (h.file_name.size() > ekv::format::max_name_length ||
          h.comment.size() > ekv::format::max_comment_length)
        std::abort();
      check_copy_round_trip(h);
      if (ekv::driver::list_member(h, totals.files_done, sequence, totals, list, out) == 1)
        ++totals.files_done;
      // Skips the packed data to reach the next header. The sum is taken in 64 bits and capped
      // before the cast, so 4000000100 becomes 2147483647 instead of a negative position.
      s.seek(static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t{s.tell()} + h.compressed_size)));
    }
    ekv::driver::RunTotals run;
    ekv::driver::add_to_run_totals(totals, run);
    ekv::driver::list_totals(totals, run, list, out);
  } catch (const ekv::RunExit& e) {
    if (!expected_message(e.message())) std::abort();
  }
  return 0;
}
