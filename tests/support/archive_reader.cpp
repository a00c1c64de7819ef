/*
 * Walks an archive header by header and collects each member for a test to inspect. The stream,
 * the archive state and the settings carry over from one header read to the next, while the data
 * is taken straight from the byte vector. Members gathered before an error or a cut stay in the
 * result.
 */
#include "tests/support/archive_reader.h"

#include <algorithm>

#include "base/fatal_error.h"
#include "format/crc32.h"
#include "format/garble.h"
#include "format/header_stream.h"
#include "format/memory_stream.h"
#include "tests/support/memory_io.h"
#include "unpack/decode.h"

namespace ekv::test {

ReadArchive read_archive(const std::vector<uint8_t>& bytes, const std::string& password) {
  ReadArchive result;
  format::MemoryStream s(bytes);
  format::ArchiveState st;
  format::ReadSettings settings;
  format::Header h;
  try {
    if (format::find_header_in(false, s, st) < 0) return result;
    if (format::read_header_in(true, s, "TEST", result.archive_header, st, settings) != 1) {
      return result;
    }
    result.found = true;
    while (s.tell() < s.length() && format::read_header_in(false, s, "TEST", h, st, settings) == 1) {
      ReadMember m;
      m.header = h;
      const size_t start = static_cast<size_t>(s.tell());
      // If the header claims 100 bytes and 40 remain, the 40 are kept and the member is still
      // listed before data_cut ends the walk.
      const size_t size = std::min<size_t>(h.compressed_size, bytes.size() - start);
      m.stored.assign(bytes.begin() + start, bytes.begin() + start + size);
      std::vector<uint8_t> packed = m.stored;
      if (h.header_flags & format::flag_garbled) {
        // The cipher works in place on a copy, so m.stored keeps the garbled bytes. Without a
        // password, "?" serves as the key.
        pack::Garble cipher(password.empty() ? "?" : password, h.garble_modifier);
        cipher.garble(packed.data(), packed.size());
      }
      if (h.method == 0) {
        m.data = packed;
      } else {
        MemorySource source(packed);
        DecodedSink sink;
        unpack::decode_member(h.method, source, static_cast<uint32_t>(packed.size()),
                              h.original_size, sink);
        m.data = std::move(sink.bytes);
        // Surplus decoder output is trimmed, but short output stays short and fails the size test
        // below.
        if (m.data.size() > h.original_size) m.data.resize(h.original_size);
      }
      m.crc_ok = m.data.size() == h.original_size &&
                 format::crc32_of(m.data.data(), m.data.size()) == h.file_crc;
      result.members.push_back(std::move(m));
      if (size < h.compressed_size) {
        result.data_cut = true;
        return result;
      }
      // The stream still stands at the start of the data, since nothing was read through it.
      s.seek(static_cast<int32_t>(start + h.compressed_size));
    }
    // h is the last header read. If the bytes simply run out after a member, it still describes
    // that member and its size is not zero.
    result.ends_cleanly = h.header_size == 0;
  } catch (const RunExit& exit) {
    result.error = exit.message();
  }
  return result;
}

}  // namespace ekv::test
