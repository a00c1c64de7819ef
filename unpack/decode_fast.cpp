// Method 4: greedy LZ77 with fixed prefix codes, no tables.
//
// Each item starts with a length code: k leading 1 bits (k = 0..7), a 0 bit
// unless k = 7, then k bits x (7 bits when k = 7); v = 2^k - 1 + x. v = 0 is
// a literal whose byte follows in 8 bits; v >= 1 is a match of length v + 2,
// followed by a position code: j leading 1 bits (j = 0..4), a 0 bit unless
// j = 4, then 9 + j bits x; p = 512 * (2^j - 1) + x, the distance is p + 1.
// Every bit pattern is a valid item, so nothing here is bad data; forged
// streams are caught by the overrun test and the caller's CRC.
#include <bit>

#include "unpack/decode.h"
#include "unpack/decode_window.h"

namespace ekv::unpack {

namespace {

// Leading one bits of the register, at most `limit`.
unsigned leading_ones(uint64_t bits, unsigned limit) {
  const unsigned ones = static_cast<unsigned>(std::countl_one(bits));
  return ones < limit ? ones : limit;
}

uint32_t read_fast_length(BitRegister& r) {
  const unsigned k = leading_ones(r.bitbuf, 7);
  r.consume(k < 7 ? k + 1 : 7);
  return k == 0 ? 0 : (uint32_t{1} << k) - 1 + r.take(k);
}

uint32_t read_fast_position(BitRegister& r) {
  const unsigned j = leading_ones(r.bitbuf, 4);
  r.consume(j < 4 ? j + 1 : 4);
  return 512 * ((uint32_t{1} << j) - 1) + r.take(9 + j);
}

// One refill covers an item: at most 14 bits of length code and 17 of
// position code, or 9 for a literal.
DecodeResult run_fast(BitReader& reader, DecodeWindow& window, uint32_t original_size) {
  uint8_t* const bytes = window.bytes();
  // produced runs past original_size by at most one match; a size of 2^31 or
  // more decodes nothing, as the signed comparison of the count has it.
  const int64_t goal = static_cast<int32_t>(original_size);
  int64_t produced = 0;
  uint32_t w = 0;
  BitRegister r = reader.reg;
  while (produced < goal) {
    if (r.can_refill_fast()) [[likely]] {
      r.refill_fast();
    } else {
      reader.reg = r;
      reader.refill();
      r = reader.reg;
    }
    const uint32_t v = read_fast_length(r);
    if (v == 0) {
      ++produced;
      bytes[w] = static_cast<uint8_t>(r.take(8));
      if (++w == DecodeWindow::size) [[unlikely]] {
        w = 0;
        reader.reg = r;
        if (!window.flush_full(static_cast<uint64_t>(produced))) return window.result();
      }
      continue;
    }
    const uint32_t length = v + 2;
    produced += length;
    const uint32_t position = read_fast_position(r);
    if (!DecodeWindow::copy_within(bytes, w, position + 1, length)) [[unlikely]] {
      reader.reg = r;
      if (!window.copy_across(w, position + 1, length, static_cast<uint64_t>(produced))) {
        return window.result();
      }
    }
  }
  reader.reg = r;
  return window.finish(w);
}

}  // namespace

DecodeReport fast_decode(format::ByteSource& packed, uint32_t packed_size, uint32_t original_size,
                         DecodeSink& out) {
  BitReader reader(packed, packed_size);
  DecodeWindow window(out, reader);
  DecodeReport report;
  report.result = run_fast(reader, window, original_size);
  report.packed_left = reader.packed_left();
  report.bytes_read = reader.bytes_read();
  return report;
}

}  // namespace ekv::unpack
