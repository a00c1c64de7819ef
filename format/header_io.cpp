// The header operations over an open archive file of the dos layer.
#include "base/fatal_messages.h"
#include "format/dos_stream.h"
#include "format/header.h"
#include "format/header_stream.h"

namespace ekv::format {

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
