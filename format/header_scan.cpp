#include "format/header_scan.h"

#include "format/crc32.h"

namespace ekv::format {

HeaderScan scan_header(std::span<const uint8_t> bytes, Header& h) {
  auto need = [&](size_t length) { return HeaderScan{ScanKind::incomplete, length}; };
  if (bytes.size() < 4) return need(4);
  if (get16(bytes.data()) != header_id_value) return {};
  const size_t size = get16(bytes.data() + 2);
  if (size == 0) return {ScanKind::end, 4};
  if (size > max_header_size) return {};
  size_t at = 4 + size + 4;
  if (bytes.size() < at) return need(at);
  if (get32(bytes.data() + 4 + size) != crc32_of(bytes.data() + 4, size)) return {};
  // The extended headers: each is its size, its bytes and a CRC, and a
  // zero size ends the chain.
  for (;;) {
    if (bytes.size() < at + 2) return need(at + 2);
    const size_t ext = get16(bytes.data() + at);
    at += 2;
    if (ext == 0) break;
    at += ext + 4;
  }
  parse_header_body(bytes.subspan(4, size), h);
  h.continues_next = (h.header_flags & flag_volume) != 0;
  return {ScanKind::member, at};
}

}  // namespace ekv::format
