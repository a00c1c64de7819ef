// Shared by the fuzz targets over whole archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/crc32.h"
#include "format/envelope.h"
#include "format/header.h"

namespace ekv::fuzz {

// Recomputes the CRC of each header in the chain an archive would form, so
// that the fuzzer's changes to header fields are read instead of refused.
inline void fix_header_crcs(std::vector<uint8_t>& a) {
  size_t pos = 0;
  bool archive_header = true;
  while (pos + 4 <= a.size() && a[pos] == 0x60 && a[pos + 1] == 0xEA) {
    const size_t size = format::get16(&a[pos + 2]);
    if (size == 0 || size > format::max_header_size) return;
    const size_t body = pos + 4;
    if (body + size + 4 > a.size()) return;
    format::put32(&a[body + size], format::crc32_of(&a[body], size));
    size_t next = body + size + 4;
    if (next + 2 <= a.size()) {
      a[next] = 0;  // no extended headers
      a[next + 1] = 0;
    }
    next += 2;
    if (!archive_header && size >= 16) next += format::get32(&a[body + 12]);
    archive_header = false;
    pos = next;
  }
}

// For a sealed archive at the start of the bytes (flag_secured in its
// header), recomputes the CRC of the envelope where the header says it is,
// so that the fuzzer's changes reach the checks of the seal.
inline void fix_envelope_crc(std::vector<uint8_t>& a) {
  if (a.size() < 4 + 24 || a[0] != 0x60 || a[1] != 0xEA) return;
  const size_t size = format::get16(&a[2]);
  if (size < 24 || (a[4 + 4] & format::flag_secured) == 0) return;
  const size_t envelope = format::get32(&a[4 + 20]);
  if (envelope > a.size() || a.size() - envelope < format::envelope_size) return;
  uint8_t* block = &a[envelope];
  format::put32(block + format::envelope_crc_offset,
                format::crc32_of(block, format::envelope_crc_offset));
}

}  // namespace ekv::fuzz
