// Archive headers: the record of the header last read or about to be
// written, the pure conversions between that record and the header bytes,
// and the operations that find, read and write headers in an open archive.
//
// Archive layout: optional prefix bytes (a self-extractor), the archive
// header (file_type 2), then per member a file header followed by exactly
// compressed_size data bytes, then the end marker (0x60 0xEA 0x00 0x00).
//
// Every header on disk is: header_id (0xEA60), header_size (body length, 0
// for the end marker, at most 2600), the body, the CRC-32 of the body, then
// a chain of extended headers ended by a zero 16-bit size. All numbers are
// little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ekv::dos {
class File;
}

namespace ekv::format {

constexpr uint16_t header_id_value = 0xEA60;
constexpr size_t max_header_size = 2600;    // a larger header_size is invalid
constexpr size_t max_name_length = 511;     // longer names are cut
constexpr size_t max_comment_length = 2047; // longer comments are cut
constexpr int32_t header_search_window = 25000;  // the archive header must start below this
constexpr uint8_t basic_fixed_size = 30;
constexpr uint8_t continuation_fixed_size = 34;  // with continuation_pos
// The bytes a header takes in the file beyond its body: id, size, the CRC
// and the empty extended-header chain; the end marker is an id and a size 0.
constexpr int64_t header_overhead = 2 + 2 + 4 + 2;
constexpr int64_t end_marker_size = 4;

// header_flags bits.
constexpr uint8_t flag_garbled = 0x01;
constexpr uint8_t flag_old_secured = 0x02;  // archive header: obsolete envelope kind
constexpr uint8_t flag_volume = 0x04;       // continues in / on the next volume
constexpr uint8_t flag_ext_pos = 0x08;      // continues a member of the previous volume
constexpr uint8_t flag_slash_path = 0x10;   // file_name uses '/' as separator
constexpr uint8_t flag_backup = 0x20;
constexpr uint8_t flag_secured = 0x40;      // archive header: an envelope follows

// file_type values.
constexpr uint8_t type_binary = 0;
constexpr uint8_t type_text = 1;
constexpr uint8_t type_archive_header = 2;
constexpr uint8_t type_directory = 3;
constexpr uint8_t type_volume_label = 4;

// host_os display names; a code without a name shows an empty name.
constexpr int host_name_count = 5;
std::string_view host_os_name(uint8_t host_os);

// The current header. header_buf holds the raw body exactly as read or as it
// will be written: copying a member unchanged writes these bytes back, so a
// header with a larger fixed part, a long name or host-specific bytes is
// copied byte for byte. The decoded fields below are what the commands use.
struct Header {
  uint16_t header_id = 0;
  uint16_t header_size = 0;
  uint8_t fixed_size = 0;
  uint8_t version_made = 0;
  uint8_t version_needed = 0;
  uint8_t host_os = 0;
  uint8_t header_flags = 0;
  uint8_t method = 0;
  uint8_t file_type = 0;
  uint8_t garble_modifier = 0;
  uint32_t mtime = 0;
  uint32_t compressed_size = 0;  // archive header: date and time of the last update
  uint32_t original_size = 0;    // archive header: envelope length when secured
  uint32_t file_crc = 0;         // archive header: envelope position when secured
  uint16_t name_pos = 0;
  uint16_t access_mode = 0;
  uint16_t host_data = 0;
  uint32_t continuation_pos = 0;
  uint32_t header_crc = 0;       // CRC of the body last read or written

  // Decoded name and comment: at most 511 and 2047 characters, '/' turned
  // into '\' when flag_slash_path is set, top bits cleared for foreign hosts.
  std::string file_name;
  std::string comment;

  // Derived from header_flags when read.
  bool garbled = false;             // flag_garbled
  bool continues_next = false;      // file header with flag_volume
  bool is_continuation = false;     // file header with flag_ext_pos

  int32_t header_pos = -1;          // file position of this header's header_id

  std::array<uint8_t, max_header_size> header_buf{};

  // The bare name: file_name from name_pos (or empty when name_pos lies
  // beyond the name).
  std::string_view bare_name() const;
};

// Bookkeeping of one archive being read and of the archive being written;
// the driver holds one and resets it per archive (volume state per volume).
struct ArchiveState {
  int32_t search_limit = 0;        // 0 until the first find_header of an opened archive
  int32_t last_header_pos = 0;     // largest position write_header started a header at
  uint32_t newest_mtime = 0;       // newest member mtime seen (-s)
  int32_t archive_header_pos = 0;  // where the output's archive header was written

  bool archive_continues = false;        // archive header has flag_volume
  bool member_continued = false;         // sticky: some member of this volume continues
  bool continuation_seen = false;        // a continuation part was read
  uint8_t continuation_file_type = 0;    // its file_type
  bool secured = false;                  // archive header has flag_secured
  uint32_t envelope_length = 0;
  uint32_t envelope_pos = 0;
};

// What read_header needs from the command line and the command.
struct ReadSettings {
  int recover = 0;              // 0; 1 with -jr; 2 with -jr1
  int make_sfx = 0;             // 0; 1 with -je; 2 with -je1
  bool changes_archive = false; // the running command writes a new archive
};

// ---- Pure parts (no I/O, no fatal path) ----

uint16_t get16(const uint8_t* p);
uint32_t get32(const uint8_t* p);
void put16(uint8_t* p, uint16_t v);
void put32(uint8_t* p, uint32_t v);

// Decodes a header body (at most max_header_size bytes; the CRC has already
// been checked): copies it into header_buf (bytes past the body read as 0),
// sets header_size and every field, the decoded name and comment and the
// per-member derived flags. Never reads outside the buffer, whatever
// fixed_size or the texts hold.
void parse_header_body(std::span<const uint8_t> body, Header& h);

// Writes the fixed part of h into header_buf: the eight bytes, the four
// 32-bit and three 16-bit fields, and continuation_pos when flag_ext_pos.
// A header read with a fixed part shorter than 30 bytes first gets one of
// standard size (34 with flag_ext_pos), its stored name and comment moved
// behind it and header_size recomputed.
void pack_header(Header& h);

// Stores a name and a comment, each NUL-terminated, at fixed_size in
// header_buf, sets file_name and comment to them and recomputes header_size.
// A fixed part shorter than 30 bytes is first given its standard size (34
// with flag_ext_pos), so that the texts never cover the fields.
// The name is cut to 511 characters, the comment to 2047 and further to what
// fits in the header.
void store_name_and_comment(Header& h, std::string_view stored_name,
                            std::string_view comment);

// Turns every '\' into '/' and sets flag_slash_path when the name has no
// '/'; a name that already holds '/' is left alone and the flag cleared.
void slash_convert(std::string& name, uint8_t& header_flags);

// version_made 6, version_needed 1 (3 for a directory), host_os 0.
void set_writer_versions(Header& h);

// Fills h as the archive header of a new archive named archive_name (as the
// user gave it, possibly with drive and directory), created at `now` (packed
// DOS date and time), with flag_volume when volumes were requested.
void new_archive_header(Header& h, std::string_view archive_name, uint32_t now,
                        bool volumes);

// Text form "%04u-%02u-%02u %02u:%02u:%02u" of a packed DOS date and time.
std::string packed_date_text(uint32_t packed);

// ---- Over an open archive (fatal errors through ekv::fatal_error) ----
// The same operations over any stream (memory, for tests and the fuzzer)
// are in format/header_stream.h.

// Scans from the current position for a header whose size and CRC are
// valid; returns its position (the file is left there) or -1. Limited to
// positions below 25000 unless whole_file.
int32_t find_header(bool whole_file, dos::File& file, ArchiveState& st);

// Reads one header into h. Returns 1 for a header, 0 for the end marker;
// every fault is fatal ("Bad header", "%s is not an EKV archive", "Header CRC
// error!", the read error, the self-extractor refusals). The file is left at
// the member's data.
int read_header(bool is_archive_header, dos::File& file, const std::string& archive_name,
                Header& h, ArchiveState& st, const ReadSettings& settings);

// Emits h (header_size body bytes of header_buf) at the current position
// and sets h.header_crc. An archive header's position is remembered in
// st.archive_header_pos for rewrite_archive_header.
void write_header(dos::File& file, Header& h, ArchiveState& st);

// Writes the end marker at the current position; last_header_pos becomes 0.
void write_end_marker(dos::File& file, ArchiveState& st);

enum class RewriteKind { secure, clear_volume_flag };

// Patches the archive header at st.archive_header_pos of the output in
// place (its size does not change) and returns to the current position.
// `secure` stores the envelope's length and position, flag_secured, method 2
// and access_mode 120; `clear_volume_flag` clears flag_volume. The current
// header is left alone.
void rewrite_archive_header(RewriteKind kind, dos::File& file, ArchiveState& st,
                            uint32_t envelope_length = 0, uint32_t envelope_pos = 0);

}  // namespace ekv::format
