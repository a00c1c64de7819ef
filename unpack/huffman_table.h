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
  unsigned decode(BitReader& reader) const {
    const uint64_t bits = reader.peek_all();
    uint16_t entry = entries_[bits >> (64 - primary_bits_)];
    if (entry & kSubtable) {
      entry = entries_[(entry & ~kSubtable) + ((bits << primary_bits_) >> (64 - sub_bits_))];
    }
    reader.consume(entry >> kLengthShift);
    return entry & kSymbolMask;
  }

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
