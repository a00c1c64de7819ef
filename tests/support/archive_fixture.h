// Builds archives in memory for tests: prefix bytes, the archive header,
// members with stored data or given packed bytes, comments, any flags, raw
// bytes anywhere and the end marker. Headers go through the program's own
// header packer, so a fixture is exactly what the writer would emit unless
// a test asks for something else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/header.h"

namespace ekv::test {

using Bytes = std::vector<uint8_t>;

// 2005-06-07 08:09:10 as a packed DOS date and time.
constexpr uint32_t sample_mtime = ((2005u - 1980u) << 25) | (6u << 21) | (7u << 16) |
                                  (8u << 11) | (9u << 5) | (10u / 2);

uint32_t pack_dos_time(unsigned year, unsigned month, unsigned day, unsigned hour,
                       unsigned minute, unsigned second);

struct ArchiveSpec {
  std::string name = "TEST.EKV";   // stored as the archive header's file_name
  std::string comment;
  uint8_t header_flags = 0;        // flag_slash_path is added as the writer does
  uint32_t created = sample_mtime;   // mtime
  uint32_t modified = sample_mtime;  // compressed_size
  uint8_t version_made = 6;
  uint8_t method = 0;
  uint32_t original_size = 0;
  uint32_t file_crc = 0;
  uint16_t access_mode = 0;
};

struct MemberSpec {
  std::string name = "FILE.TXT";  // with '\' separators, as the program holds it
  std::string comment;
  Bytes data;                     // what follows the header (stored or packed)
  uint8_t method = 0;
  uint8_t file_type = format::type_binary;
  uint8_t host_os = 0;
  uint8_t header_flags = 0;       // flag_slash_path is set by slash_convert
  bool convert_slashes = true;    // pass the name through slash_convert
  uint8_t version_made = 6;
  uint8_t version_needed = 1;
  uint8_t fixed_size = 0;         // 0: 30, or 34 with flag_ext_pos
  uint32_t mtime = sample_mtime;
  int64_t original_size = -1;     // -1: data.size()
  int64_t file_crc = -1;          // -1: CRC-32 of data
  int32_t name_pos = -1;          // -1: after the last '\' of name
  uint16_t access_mode = 0x20;
  uint32_t continuation_pos = 0;
  uint8_t garble_modifier = 0;
  std::vector<Bytes> ext_headers; // extended headers written after the CRC
};

// The bytes of one header as write_header emits them, followed by the given
// extended headers (each with a CRC) and the zero word that ends the chain.
Bytes header_bytes(format::Header& h, const std::vector<Bytes>& ext_headers = {});

// The current-header record a description gives (name stored, header packed).
format::Header member_header(const MemberSpec& m);
format::Header archive_header(const ArchiveSpec& a);

class ArchiveBuilder {
 public:
  ArchiveBuilder& prefix(const Bytes& bytes) { return raw(bytes); }
  ArchiveBuilder& archive(const ArchiveSpec& a = {});
  ArchiveBuilder& member(const MemberSpec& m);
  ArchiveBuilder& raw(const Bytes& bytes);
  ArchiveBuilder& end_marker();

  // The archive so far (nothing is appended).
  const Bytes& bytes() const { return bytes_; }
  // Writes bytes() to a file; false on failure.
  bool write_file(const std::string& path) const;

 private:
  Bytes bytes_;
};

}  // namespace ekv::test
