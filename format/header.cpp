// Pure header conversions: body bytes to record and back. Nothing here does
// I/O or fails a run; the body handed in is untrusted (any fixed_size, texts
// without their NUL) and is never read outside header_buf.
#include "format/header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace ekv::format {

namespace {

constexpr std::string_view host_names[host_name_count] = {
    "MS-DOS", "PRIMOS", "UNIX", "AMIGA", "MAC-OS"};

// Length of the NUL-terminated text at `offset` inside the buffer, stopping
// at the buffer's end.
size_t text_length(const std::array<uint8_t, max_header_size>& buf, size_t offset) {
  if (offset >= buf.size()) return 0;
  const uint8_t* start = buf.data() + offset;
  const void* nul = std::memchr(start, 0, buf.size() - offset);
  return nul ? static_cast<const uint8_t*>(nul) - start : buf.size() - offset;
}

void clear_top_bits(std::string& text) {
  for (char& c : text) c = static_cast<char>(static_cast<uint8_t>(c) & 0x7F);
}

}  // namespace

std::string_view host_os_name(uint8_t host_os) {
  return host_os < host_name_count ? host_names[host_os] : std::string_view{};
}

std::string_view Header::bare_name() const {
  std::string_view name = file_name;
  return name_pos <= name.size() ? name.substr(name_pos) : std::string_view{};
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(get16(p)) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v));
  put16(p + 2, static_cast<uint16_t>(v >> 16));
}

void parse_header_body(std::span<const uint8_t> body, Header& h) {
  const size_t size = std::min(body.size(), max_header_size);
  auto& buf = h.header_buf;
  // A short body reads as zeros past its end, so every field and text below
  // has a defined value whatever header_size and fixed_size say.
  std::copy_n(body.data(), size, buf.data());
  std::fill(buf.begin() + size, buf.end(), 0);
  h.header_size = static_cast<uint16_t>(size);

  const uint8_t* b = buf.data();
  h.fixed_size = b[0];
  h.version_made = b[1];
  h.version_needed = b[2];
  h.host_os = b[3];
  h.header_flags = b[4];
  h.method = b[5];
  h.file_type = b[6];
  h.garble_modifier = b[7];
  h.mtime = get32(b + 8);
  h.compressed_size = get32(b + 12);
  h.original_size = get32(b + 16);
  h.file_crc = get32(b + 20);
  h.name_pos = get16(b + 24);
  h.access_mode = get16(b + 26);
  h.host_data = get16(b + 28);

  h.is_continuation = (h.header_flags & flag_ext_pos) != 0;
  h.continuation_pos = h.is_continuation ? get32(b + 30) : 0;
  h.garbled = (h.header_flags & flag_garbled) != 0;
  h.continues_next = false;

  // The name starts at fixed_size whatever its value; a larger fixed part
  // is simply skipped.
  const size_t name_offset = h.fixed_size;
  const size_t full_name_length = text_length(buf, name_offset);
  h.file_name.assign(reinterpret_cast<const char*>(b + name_offset),
                     std::min(full_name_length, max_name_length));
  if (h.host_os != 0) clear_top_bits(h.file_name);
  if (h.header_flags & flag_slash_path) std::replace(h.file_name.begin(), h.file_name.end(), '/', '\\');
  if (h.host_os == 0) {
    const size_t last = h.file_name.find_last_of("\\:");
    h.name_pos = static_cast<uint16_t>(last == std::string::npos ? 0 : last + 1);
  }

  // The comment follows the stored name's NUL, even when the name was cut.
  const size_t comment_offset = name_offset + full_name_length + 1;
  const size_t comment_length = text_length(buf, comment_offset);
  if (comment_offset < buf.size()) {
    h.comment.assign(reinterpret_cast<const char*>(b + comment_offset),
                     std::min(comment_length, max_comment_length));
  } else {
    h.comment.clear();
  }
  if (h.host_os != 0) clear_top_bits(h.comment);
}

namespace {

// The fields always lie at their standard offsets, so a header read with a
// shorter fixed part has its name and comment over them. Before the fields
// are written anew the texts move behind a fixed part of standard size;
// writing only the fields inside the short part would lose the stored size
// or the flags, and with them the members that follow.
void widen_fixed_part(Header& h) {
  const auto& buf = h.header_buf;
  const size_t name_offset = h.fixed_size;
  const size_t name_length = text_length(buf, name_offset);
  const size_t comment_offset = name_offset + name_length + 1;
  const std::string name(reinterpret_cast<const char*>(buf.data() + name_offset), name_length);
  const std::string comment(
      comment_offset < buf.size() ? reinterpret_cast<const char*>(buf.data() + comment_offset) : "",
      text_length(buf, comment_offset));
  const std::string decoded_name = h.file_name;
  const std::string decoded_comment = h.comment;
  h.fixed_size = (h.header_flags & flag_ext_pos) ? continuation_fixed_size : basic_fixed_size;
  store_name_and_comment(h, name, comment);
  h.file_name = decoded_name;
  h.comment = decoded_comment;
}

}  // namespace

void pack_header(Header& h) {
  if (h.fixed_size < basic_fixed_size) widen_fixed_part(h);
  uint8_t* b = h.header_buf.data();
  const uint8_t bytes[8] = {h.fixed_size,   h.version_made, h.version_needed,
                            h.host_os,      h.header_flags, h.method,
                            h.file_type,    h.garble_modifier};
  std::copy(std::begin(bytes), std::end(bytes), b);
  put32(b + 8, h.mtime);
  put32(b + 12, h.compressed_size);
  put32(b + 16, h.original_size);
  put32(b + 20, h.file_crc);
  put16(b + 24, h.name_pos);
  put16(b + 26, h.access_mode);
  put16(b + 28, h.host_data);
  if ((h.header_flags & flag_ext_pos) && h.fixed_size >= continuation_fixed_size)
    put32(b + 30, h.continuation_pos);
}

void store_name_and_comment(Header& h, std::string_view stored_name, std::string_view comment) {
  auto& buf = h.header_buf;
  if (h.fixed_size < basic_fixed_size) {
    // New texts never go over the fields (those in header_buf are the ones
    // read): the fixed part takes its standard size.
    h.fixed_size = (h.header_flags & flag_ext_pos) ? continuation_fixed_size : basic_fixed_size;
    buf[0] = h.fixed_size;
  }
  const size_t offset = h.fixed_size;
  stored_name = stored_name.substr(0, std::min(stored_name.find('\0'), max_name_length));
  comment = comment.substr(0, std::min(comment.find('\0'), max_comment_length));
  const size_t room = max_header_size - offset - stored_name.size() - 2;
  comment = comment.substr(0, std::min(comment.size(), room));

  uint8_t* p = buf.data() + offset;
  std::copy(stored_name.begin(), stored_name.end(), p);
  p += stored_name.size();
  *p++ = 0;
  std::copy(comment.begin(), comment.end(), p);
  p += comment.size();
  *p++ = 0;
  h.header_size = static_cast<uint16_t>(p - buf.data());

  h.file_name.assign(stored_name);
  if (h.header_flags & flag_slash_path) std::replace(h.file_name.begin(), h.file_name.end(), '/', '\\');
  h.comment.assign(comment);
}

void slash_convert(std::string& name, uint8_t& header_flags) {
  if (name.find('/') == std::string::npos) {
    std::replace(name.begin(), name.end(), '\\', '/');
    header_flags |= flag_slash_path;
  } else {
    header_flags &= static_cast<uint8_t>(~flag_slash_path);
  }
}

void set_writer_versions(Header& h) {
  h.version_made = 6;
  h.version_needed = h.file_type == type_directory ? 3 : 1;
  h.host_os = 0;
}

void new_archive_header(Header& h, std::string_view archive_name, uint32_t now, bool volumes) {
  h.header_id = header_id_value;
  h.fixed_size = basic_fixed_size;
  h.mtime = now;
  h.compressed_size = now;
  h.file_type = type_archive_header;
  h.method = 0;
  h.original_size = 0;
  h.file_crc = 0;
  h.access_mode = 0;
  h.host_data = 0;
  h.continuation_pos = 0;
  h.header_flags = volumes ? flag_volume : 0;
  h.garble_modifier = static_cast<uint8_t>(now);
  h.garbled = h.continues_next = h.is_continuation = false;

  const size_t dir = archive_name.find_last_of("\\:");
  const size_t dir_length = dir == std::string_view::npos ? 0 : dir + 1;
  std::string bare(archive_name.substr(dir_length));
  h.name_pos = static_cast<uint16_t>(dir_length);
  slash_convert(bare, h.header_flags);
  set_writer_versions(h);
  store_name_and_comment(h, bare, {});
  pack_header(h);
}

std::string packed_date_text(uint32_t packed) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u",
                static_cast<unsigned>((packed >> 25) + 1980), static_cast<unsigned>((packed >> 21) & 0x0F),
                static_cast<unsigned>((packed >> 16) & 0x1F), static_cast<unsigned>((packed >> 11) & 0x1F),
                static_cast<unsigned>((packed >> 5) & 0x3F), static_cast<unsigned>((packed & 0x1F) * 2));
  return text;
}

}  // namespace ekv::format
