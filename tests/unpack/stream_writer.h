// Test-only writers for hand-built packed streams: a bit writer (most
// significant bit first) and the pieces of a methods 1-3 block header, each
// written field by field so a test can break any one of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "format/byte_stream.h"
#include "unpack/decode.h"
#include "tests/support/memory_io.h"

namespace ekv::unpack::test {

using ekv::test::DecodedSink;
using ekv::test::MemorySource;

class BitWriter {
 public:
  void put(unsigned n, uint32_t value) {
    for (unsigned i = n; i-- > 0;) bit((value >> i) & 1);
  }
  void ones(unsigned n) {
    for (unsigned i = 0; i < n; ++i) bit(1);
  }
  void bit(unsigned b) {
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  size_t bit_count() const { return count_; }
  // The stream as the encoder leaves it: the last byte completed with zeros.
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t count_ = 0;
};

// Canonical codes from lengths: shorter codes first, within one length in
// increasing symbol order.
inline std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& lengths) {
  std::vector<uint32_t> codes(lengths.size());
  uint32_t code = 0;
  for (unsigned length = 1; length <= 16; ++length) {
    for (size_t s = 0; s < lengths.size(); ++s) {
      if (lengths[s] == length) {
        codes[s] = code >> (16 - length);
        code += 1u << (16 - length);
      }
    }
  }
  return codes;
}

struct Code {
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> codes;
  explicit Code(std::vector<uint8_t> l) : lengths(std::move(l)), codes(canonical_codes(lengths)) {}
  void put(BitWriter& out, unsigned symbol) const { out.put(lengths[symbol], codes[symbol]); }
};

// One t_table or p_table length: 0..6 in three bits, 7 and up as 111, one 1
// bit per length above 7, and a closing 0 bit.
inline void put_pt_length(BitWriter& out, unsigned length) {
  if (length <= 6) {
    out.put(3, length);
  } else {
    out.ones(length - 4);
    out.bit(0);
  }
}

// A t_table or p_table code as the encoder sends it: the count of lengths
// (trailing zeros dropped), the lengths, and for the t_table a 2-bit count
// of zero lengths right after the third.
inline void put_pt_code(BitWriter& out, const std::vector<uint8_t>& lengths, bool t_table) {
  size_t n = lengths.size();
  while (n > 0 && lengths[n - 1] == 0) --n;
  out.put(5, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n; ++i) {
    put_pt_length(out, lengths[i]);
    if (t_table && i == 2) {
      unsigned zeros = 0;
      while (i + 1 < n && i + 1 < 6 && lengths[i + 1] == 0) ++i, ++zeros;
      out.put(2, zeros);
    }
  }
}

// The c_table lengths through the t_table code: a length k as symbol k + 2,
// zero runs as symbol 0 (one zero), 1 (3..18) or 2 (20..531).
inline void put_c_lengths(BitWriter& out, const std::vector<uint8_t>& c_len, const Code& t) {
  size_t n = c_len.size();
  while (n > 0 && c_len[n - 1] == 0) --n;
  out.put(9, static_cast<uint32_t>(n));
  for (size_t i = 0; i < n;) {
    if (c_len[i] != 0) {
      t.put(out, c_len[i] + 2u);
      ++i;
      continue;
    }
    size_t run = 0;
    while (i + run < n && c_len[i + run] == 0) ++run;
    i += run;
    if (run <= 2) {
      for (size_t k = 0; k < run; ++k) t.put(out, 0);
    } else if (run <= 18) {
      t.put(out, 1);
      out.put(4, static_cast<uint32_t>(run - 3));
    } else if (run == 19) {
      t.put(out, 0);
      t.put(out, 1);
      out.put(4, 15);
    } else {
      t.put(out, 2);
      out.put(9, static_cast<uint32_t>(run - 20));
    }
  }
}

// The single-symbol form of a code: count 0, then the symbol.
inline void put_single(BitWriter& out, unsigned nbit, unsigned symbol) {
  out.put(nbit, 0);
  out.put(nbit, symbol);
}

// A position p with the p_table code: its slot (bit length), then the bits
// below the leading 1.
inline void put_position(BitWriter& out, const Code& p, uint32_t position) {
  unsigned slot = 0;
  while ((position >> slot) != 0) ++slot;
  p.put(out, slot);
  if (slot > 1) out.put(slot - 1, position);
}

struct Decoded {
  DecodeReport report;
  DecodedSink sink;
  std::string text() const { return std::string(sink.bytes.begin(), sink.bytes.end()); }
};

inline Decoded decode(int method, const std::vector<uint8_t>& packed, uint32_t original_size,
                      size_t stop_after = SIZE_MAX, size_t piece = SIZE_MAX) {
  Decoded d{{}, DecodedSink(stop_after)};
  MemorySource source(packed, piece);
  d.report = decode_member(method, source, static_cast<uint32_t>(packed.size()), original_size, d.sink);
  return d;
}

}  // namespace ekv::unpack::test
