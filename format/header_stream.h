// The header operations over any archive stream. The program uses them over
// dos::File (format/header.h); tests and the fuzzer use them over memory.
//
// A Stream provides:
//   size_t  read(void* buffer, size_t count)        bytes read, short at the end
//   size_t  write(const void* data, size_t count)   bytes written
//   bool    flush()                                 false on a write error
//   bool    seek(int32_t position)                  absolute
//   int32_t tell()
//   int32_t length()
//   void    poll_break()                            lets a pending Ctrl-Break act
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "format/crc32.h"
#include "format/header.h"

namespace ekv::format {

namespace stream_detail {

// The exit status is looked up by the message text, so these are passed
// to fatal_error as the format itself.
[[noreturn]] inline void read_failed() { fatal_error(fatal::read_failed); }
[[noreturn]] inline void write_failed() { fatal_error(fatal::disk_full); }

template <class Stream>
void read_exact(Stream& s, void* buffer, size_t count) {
  if (s.read(buffer, count) != count) read_failed();
}

template <class Stream>
uint16_t read16(Stream& s) {
  uint8_t b[2];
  read_exact(s, b, 2);
  return get16(b);
}

template <class Stream>
uint32_t read32(Stream& s) {
  uint8_t b[4];
  read_exact(s, b, 4);
  return get32(b);
}

template <class Stream>
void write_exact(Stream& s, const void* data, size_t count) {
  if (s.write(data, count) != count) write_failed();
}

template <class Stream>
void write16(Stream& s, uint16_t v) {
  uint8_t b[2];
  put16(b, v);
  write_exact(s, b, 2);
}

template <class Stream>
void write32(Stream& s, uint32_t v) {
  uint8_t b[4];
  put32(b, v);
  write_exact(s, b, 4);
}

// Whether a valid header (size within bounds, body CRC right) starts at p;
// the stream is left anywhere.
template <class Stream>
bool header_candidate_valid(Stream& s, int32_t p) {
  s.seek(p + 2);
  const uint16_t size = read16(s);
  if (size > max_header_size) return false;
  std::array<uint8_t, max_header_size> body;
  read_exact(s, body.data(), size);
  const uint32_t stored = read32(s);
  return stored == crc32_of(body.data(), size);
}

}  // namespace stream_detail

template <class Stream>
int32_t find_header_in(bool whole_file, Stream& s, ArchiveState& st) {
  using namespace stream_detail;
  int32_t pos = s.tell();
  if (st.search_limit == 0) st.search_limit = s.length() - 2;
  const int32_t limit = whole_file ? st.search_limit : std::min(st.search_limit, header_search_window);

  std::array<uint8_t, 4096> chunk;
  while (pos < limit) {
    // A candidate's first byte lies below the limit; its second may be the
    // byte at the limit. After a failed candidate the scan goes on in the
    // chunk already read; the stream is moved back only for the next chunk.
    s.seek(pos);
    const size_t wanted = static_cast<size_t>(std::min<int64_t>(chunk.size(), int64_t{limit} - pos + 1));
    const size_t got = s.read(chunk.data(), wanted);
    if (got < 2) return -1;
    for (size_t i = 0; i + 1 < got; ++i) {
      if (chunk[i] != 0x60 || chunk[i + 1] != 0xEA) continue;
      const int32_t p = pos + static_cast<int32_t>(i);
      if (p >= limit) return -1;
      if (header_candidate_valid(s, p)) {
        s.seek(p);
        return p;
      }
    }
    pos += static_cast<int32_t>(got - 1);
  }
  return -1;
}

template <class Stream>
int read_header_in(bool is_archive_header, Stream& s, const std::string& archive_name,
                   Header& h, ArchiveState& st, const ReadSettings& settings) {
  using namespace stream_detail;
  s.poll_break();

  if (settings.recover != 0) {
    if (settings.recover == 1) {
      const int32_t here = s.tell();
      uint8_t peek[4];
      if (s.read(peek, 4) == 4 && get16(peek) == header_id_value && get16(peek + 2) == 0) {
        h.header_size = 0;
        return 0;
      }
      s.seek(here);
    }
    if (find_header_in(true, s, st) < 0) fatal_error(fatal::bad_header);
  }

  h.header_pos = s.tell();
  h.header_id = read16(s);
  if (h.header_id != header_id_value) {
    if (is_archive_header) fatal_error(fatal::not_an_archive, archive_name.c_str());
    fatal_error(fatal::bad_header);
  }
  const uint16_t size = read16(s);
  if (size == 0) {
    h.header_size = 0;
    return 0;
  }
  if (size > max_header_size) fatal_error(fatal::bad_header);

  std::array<uint8_t, max_header_size> body;
  read_exact(s, body.data(), size);
  h.header_crc = read32(s);
  if (h.header_crc != crc32_of(body.data(), size)) fatal_error(fatal::header_crc_error);

  parse_header_body(std::span<const uint8_t>(body.data(), size), h);

  if (!settings.changes_archive && h.file_type != type_archive_header && h.mtime > st.newest_mtime)
    st.newest_mtime = h.mtime;
  if (h.is_continuation) {
    st.continuation_seen = true;
    st.continuation_file_type = h.file_type;
  }

  if (is_archive_header) {
    st.archive_continues = (h.header_flags & flag_volume) != 0;
    st.secured = (h.header_flags & flag_secured) != 0;
    if (st.secured) {
      st.envelope_length = h.original_size;
      st.envelope_pos = h.file_crc;
    }
  } else {
    h.continues_next = (h.header_flags & flag_volume) != 0;
    if (h.continues_next) st.member_continued = true;
  }

  if (settings.make_sfx != 0) {
    if (h.method == 4) fatal_error(fatal::sfx_invalid_method);
    if (h.file_type == type_volume_label) fatal_error(fatal::sfx_volume_label);
    if (settings.make_sfx == 2) {
      if (h.file_type == type_text) fatal_error(fatal::sfx_small_text_mode);
      if (h.garbled) fatal_error(fatal::sfx_small_garbled);
    }
  }

  // Extended headers are skipped unread: each is its size, its bytes and a
  // CRC, and a zero size ends the chain. Every step moves forward, so a
  // chain running off the end ends in the read error.
  for (uint16_t ext = read16(s); ext != 0; ext = read16(s)) {
    s.seek(static_cast<int32_t>(std::min<int64_t>(INT32_MAX, int64_t{s.tell()} + ext + 4)));
  }
  return 1;
}

template <class Stream>
void write_header_to(Stream& s, Header& h, ArchiveState& st) {
  using namespace stream_detail;
  const int32_t pos = s.tell();
  // Telling the position writes out the buffer first; a failure there lost
  // bytes of the member before this header.
  if (pos < 0) write_failed();
  if (h.file_type != type_archive_header) {
    if (h.mtime > st.newest_mtime) st.newest_mtime = h.mtime;
  } else {
    st.archive_header_pos = pos;
  }
  h.header_id = header_id_value;
  h.header_pos = pos;
  write16(s, header_id_value);
  write16(s, h.header_size);
  if (!s.flush()) write_failed();
  if (pos > st.last_header_pos) st.last_header_pos = pos;
  const size_t size = std::min<size_t>(h.header_size, max_header_size);
  write_exact(s, h.header_buf.data(), size);
  h.header_crc = crc32_of(h.header_buf.data(), size);
  write32(s, h.header_crc);
  write16(s, 0);
}

template <class Stream>
void write_end_marker_to(Stream& s, ArchiveState& st) {
  using namespace stream_detail;
  write16(s, header_id_value);
  write16(s, 0);
  st.last_header_pos = 0;
}

template <class Stream>
void rewrite_archive_header_in(RewriteKind kind, Stream& s, ArchiveState& st,
                               uint32_t envelope_length, uint32_t envelope_pos) {
  const int32_t here = s.tell();
  s.seek(st.archive_header_pos);
  Header h;
  ArchiveState read_state = st;  // the reread must not disturb the output's state
  ReadSettings settings;
  settings.changes_archive = true;
  read_header_in(true, s, std::string(), h, read_state, settings);
  s.seek(st.archive_header_pos);
  if (kind == RewriteKind::secure) {
    h.original_size = envelope_length;
    h.file_crc = envelope_pos;
    h.header_flags |= flag_secured;
    h.method = 2;
    h.access_mode = 120;
  } else {
    h.header_flags &= static_cast<uint8_t>(~flag_volume);
  }
  pack_header(h);
  write_header_to(s, h, st);
  s.seek(here);
}

}  // namespace ekv::format
