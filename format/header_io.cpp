// The header operations over an open archive file of the dos layer.
#include "base/fatal_messages.h"
#include "dos/dos_file.h"
#include "dos/dos_signals.h"
#include "format/header.h"
#include "format/header_stream.h"

namespace ekv::format {

namespace {

// Positions of the format are 32-bit; a file beyond 2 GiB is not an archive
// this program can write, and reading one stops at the 32-bit limit.
class DosStream {
 public:
  explicit DosStream(dos::File& file) : file_(file) {}
  size_t read(void* buffer, size_t count) { return file_.read(buffer, count); }
  size_t write(const void* data, size_t count) { return file_.write(data, count); }
  bool flush() { return file_.flush(); }
  bool seek(int32_t position) { return file_.seek(position); }
  int32_t tell() { return clamp(file_.tell()); }
  int32_t length() { return clamp(file_.size()); }
  void poll_break() { dos::check_break(); }

 private:
  static int32_t clamp(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }
  dos::File& file_;
};

}  // namespace

int32_t find_header(bool whole_file, dos::File& file, ArchiveState& st) {
  DosStream s(file);
  const int32_t found = find_header_in(whole_file, s, st);
  // A read that failed is not the end of the data: the file may well be a
  // sound archive, and must not be called something else.
  if (found < 0 && file.error()) fatal_error(fatal::read_failed);
  return found;
}

int read_header(bool is_archive_header, dos::File& file, const std::string& archive_name,
                Header& h, ArchiveState& st, const ReadSettings& settings) {
  DosStream s(file);
  return read_header_in(is_archive_header, s, archive_name, h, st, settings);
}

void write_header(dos::File& file, Header& h, ArchiveState& st) {
  DosStream s(file);
  write_header_to(s, h, st);
}

void write_end_marker(dos::File& file, ArchiveState& st) {
  DosStream s(file);
  write_end_marker_to(s, st);
}

void rewrite_archive_header(RewriteKind kind, dos::File& file, ArchiveState& st,
                            uint32_t envelope_length, uint32_t envelope_pos) {
  DosStream s(file);
  rewrite_archive_header_in(kind, s, st, envelope_length, envelope_pos);
}

}  // namespace ekv::format
