/*
 * Turns descriptions of an archive and its members into bytes. A spec becomes a format::Header in
 * member_header or archive_header, header_bytes serializes that record and adds the extended
 * headers, and ArchiveBuilder appends the result to one growing buffer. Parts land in the order of
 * the calls and that order is not checked, so a test can leave out, repeat or damage a part on
 * purpose.
 */
#include "tests/support/archive_fixture.h"

#include <cstdio>

#include "format/crc32.h"
#include "format/header_stream.h"
#include "format/memory_stream.h"

namespace ekv::test {

// Fields are not masked, so each must be in range: month 16 would shift into the lowest year bit.
// Seconds are halved, so 10 and 11 both pack as 5.
uint32_t pack_dos_time(unsigned year, unsigned month, unsigned day, unsigned hour,
                       unsigned minute, unsigned second) {
  return ((year - 1980u) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) |
         (second / 2);
}

Bytes header_bytes(format::Header& h, const std::vector<Bytes>& ext_headers) {
  format::MemoryStream out;
  format::ArchiveState state;
  format::write_header_to(out, h, state);
  out.data.resize(out.data.size() - 2);  // the writer's chain end; rebuilt below
  for (const Bytes& ext : ext_headers) {
    // The size goes out low byte first, so 300 becomes 0x2C 0x01. It has 16 bits and counts
    // neither itself nor the CRC. An empty entry would write the same zero word that ends the
    // chain.
    const uint8_t size[2] = {static_cast<uint8_t>(ext.size()), static_cast<uint8_t>(ext.size() >> 8)};
    out.data.insert(out.data.end(), size, size + 2);
    out.data.insert(out.data.end(), ext.begin(), ext.end());
    uint8_t crc[4];
    format::put32(crc, format::crc32_of(ext.data(), ext.size()));
    out.data.insert(out.data.end(), crc, crc + 4);
  }
  out.data.push_back(0);
  out.data.push_back(0);
  return out.data;
}

format::Header member_header(const MemberSpec& m) {
  format::Header h;
  h.header_flags = m.header_flags;
  h.fixed_size = m.fixed_size != 0 ? m.fixed_size
                 : (m.header_flags & format::flag_ext_pos) ? format::continuation_fixed_size
                                                           : format::basic_fixed_size;
  h.version_made = m.version_made;
  h.version_needed = m.version_needed;
  h.host_os = m.host_os;
  h.method = m.method;
  h.file_type = m.file_type;
  h.garble_modifier = m.garble_modifier;
  h.mtime = m.mtime;
  h.compressed_size = static_cast<uint32_t>(m.data.size());
  // A value of zero or more is taken as given, even when it contradicts the data, so a test can
  // make the header lie. compressed_size has no such override.
  h.original_size = m.original_size >= 0 ? static_cast<uint32_t>(m.original_size)
                                         : static_cast<uint32_t>(m.data.size());
  h.file_crc = m.file_crc >= 0 ? static_cast<uint32_t>(m.file_crc)
                               : format::crc32_of(m.data.data(), m.data.size());
  if (m.name_pos >= 0) {
    h.name_pos = static_cast<uint16_t>(m.name_pos);
  } else {
    // This searches the name as the spec gives it, before slash_convert touches the copy.
    // "DIR\FILE.TXT" gives 4, "C:FILE" gives 2 and a bare name gives 0.
    const size_t last = m.name.find_last_of("\\:");
    h.name_pos = static_cast<uint16_t>(last == std::string::npos ? 0 : last + 1);
  }
  h.access_mode = m.access_mode;
  h.continuation_pos = m.continuation_pos;
  std::string stored = m.name;
  if (m.convert_slashes) format::slash_convert(stored, h.header_flags);
  format::store_name_and_comment(h, stored, m.comment);
  format::pack_header(h);
  return h;
}

format::Header archive_header(const ArchiveSpec& a) {
  format::Header h;
  format::new_archive_header(h, a.name, a.created, false);
  // OR keeps the flags that new_archive_header has already set.
  h.header_flags |= a.header_flags;
  h.mtime = a.created;
  h.compressed_size = a.modified;
  h.version_made = a.version_made;
  h.method = a.method;
  h.original_size = a.original_size;
  h.file_crc = a.file_crc;
  h.access_mode = a.access_mode;
  std::string stored(h.file_name);
  format::store_name_and_comment(h, stored, a.comment);
  format::pack_header(h);
  return h;
}

ArchiveBuilder& ArchiveBuilder::archive(const ArchiveSpec& a) {
  format::Header h = archive_header(a);
  return raw(header_bytes(h));
}

ArchiveBuilder& ArchiveBuilder::member(const MemberSpec& m) {
  format::Header h = member_header(m);
  raw(header_bytes(h, m.ext_headers));
  // The method in the spec only labels the data: nothing is packed here, so the bytes must already
  // be in the form the header claims.
  return raw(m.data);
}

ArchiveBuilder& ArchiveBuilder::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ArchiveBuilder& ArchiveBuilder::end_marker() { return raw({0x60, 0xEA, 0x00, 0x00}); }

bool ArchiveBuilder::write_file(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, because buffered bytes may fail only when they are flushed there.
  return std::fclose(f) == 0 && ok;
}

}  // namespace ekv::test
