/*
 * Recognises a complete, CRC-checked header in memory and walks an archive by offset to find more.
 * HeaderChainReader::read passes bytes to scan_header, which gives a verdict or the byte count it
 * needs next; read then gets that many through at, whose kept block serves nearby headers.
 */
#include "format/header_scan.h"

#include <algorithm>

#include "dos/dos_file.h"
#include "dos/dos_workers.h"
#include "format/crc32.h"

namespace ekv::format {

namespace {

constexpr size_t scan_block = 32768;              // read at once to find headers
constexpr size_t longest_scanned_header = 65536;  // beyond it the look ahead ends

}  // namespace

HeaderScan scan_header(std::span<const uint8_t> bytes, Header& h) {
  auto need = [&](size_t length) { return HeaderScan{ScanKind::incomplete, length}; };
  if (bytes.size() < 4) return need(4);
  if (get16(bytes.data()) != header_id_value) return {};
  const size_t size = get16(bytes.data() + 2);
  if (size == 0) return {ScanKind::end, 4};
  if (size > max_header_size) return {};
  // Id and size, body, CRC: a 40-byte body puts the first extended size at 48, and if that is zero
  // the length is 50.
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
  // h is written only here, once the whole chain is present, so any other result leaves it as it
  // was.
  parse_header_body(bytes.subspan(4, size), h);
  h.continues_next = (h.header_flags & flag_volume) != 0;
  return {ScanKind::member, at};
}

std::unique_ptr<dos::PlainInput> open_for_scanning(dos::File& archive) {
  std::unique_ptr<dos::PlainInput> input = dos::PlainInput::open(archive.host_path());
  if (!input) return nullptr;
  const dos::FileState state = input->state();
  const dos::FileIdentity identity = archive.identity();
  if (!state.valid || !state.regular || !identity.valid || state.device != identity.device ||
      state.inode != identity.inode) {
    return nullptr;
  }
  return input;
}

ScanKind HeaderChainReader::read(int64_t offset, Header& h, size_t& length) {
  size_t need = 4;
  for (;;) {
    const std::span<const uint8_t> bytes = at(offset, need);
    const HeaderScan scan = scan_header(bytes, h);
    if (scan.kind != ScanKind::incomplete) {
      length = scan.length;
      return scan.kind;
    }
    // Fewer bytes than `need` means the file ended. Otherwise scan.length exceeds what was given,
    // so `need` grows each round and the loop ends.
    if (bytes.size() < need || scan.length > longest_scanned_header) return ScanKind::invalid;
    need = scan.length;  // more than there was: the next read gets further
  }
}

// The span runs to the block's end, often past `need`, and holds only until the next call, which
// may resize block_.
std::span<const uint8_t> HeaderChainReader::at(int64_t offset, size_t need) {
  const int64_t end = start_ + static_cast<int64_t>(block_.size());
  if (start_ < 0 || offset < start_ || offset + static_cast<int64_t>(need) > end) {
    block_.resize(std::max(need, scan_block));
    block_.resize(input_.read_at(offset, block_.data(), block_.size()));
    start_ = offset;
  }
  const size_t from = static_cast<size_t>(offset - start_);
  return std::span<const uint8_t>(block_).subspan(from);
}

}  // namespace ekv::format
