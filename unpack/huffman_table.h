// Lookup tables for the canonical Huffman codes of a block: one lookup of
// `primary_bits` decodes every code that short; a longer code takes one more
// lookup in a subtable of its prefix. Codes are assigned in order of length,
// and within one length in increasing symbol order.
#pragma once

#include <cstdint>
#include <memory>

#include "unpack/bit_reader.h"

namespace ekv::unpack {

class HuffmanTable {
 public:
  static constexpr unsigned max_code_length = 16;

  HuffmanTable(unsigned alphabet_size, unsigned primary_bits);

  // Builds the table from one code length (0..16) per symbol. Only a
  // complete code is accepted: the weights 2^(16 - length) must add up to
  // exactly 65536, which every encoder's code does. Returns false otherwise.
  bool build(const uint8_t* lengths);
  // The single-symbol form: every lookup yields `symbol` and consumes nothing.
  void set_single(unsigned symbol);

  // Decodes one symbol; the register must hold at least 16 bits.
  unsigned decode(BitRegister& reg) const { return view().decode(reg); }
  unsigned decode(BitReader& reader) const { return decode(reader.reg); }

  // The table as plain values, for an inner loop to keep in registers.
  struct View {
    const uint16_t* entries;
    unsigned primary_bits;
    unsigned sub_bits;
    unsigned decode(BitRegister& reg) const {
      uint16_t entry = entries[reg.bitbuf >> (64 - primary_bits)];
      if (entry & kSubtable) [[unlikely]] {
        entry = entries[(entry & ~kSubtable) + ((reg.bitbuf << primary_bits) >> (64 - sub_bits))];
      }
      reg.consume(entry >> kLengthShift);
      return entry & kSymbolMask;
    }
  };
  View view() const { return {entries_.get(), primary_bits_, sub_bits_}; }

 private:
  // An entry is a symbol with its code length, or (top bit set) the offset
  // of a subtable indexed by the next sub_bits_ bits.
  static constexpr uint16_t kSubtable = 0x8000;
  static constexpr unsigned kLengthShift = 10;
  static constexpr uint16_t kSymbolMask = 0x3FF;

  unsigned alphabet_size_;
  unsigned primary_bits_;
  unsigned sub_bits_ = 0;
  std::unique_ptr<uint16_t[]> entries_;
  std::unique_ptr<uint16_t[]> sorted_;  // symbols in code order
};

}  // namespace ekv::unpack
