// Shared by the fuzz targets over whole archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/crc32.h"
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

}  // namespace ekv::fuzz
