// Lookup tables for the canonical Huffman codes of a block: one lookup of
// PrimaryBits bits decodes every code that short; a longer code takes one
// more lookup in a subtable of its prefix, indexed by the next
// 16 - PrimaryBits bits (a fixed width, so that the decoder's inner loop
// needs no register for it). Codes are assigned in order of length, and
// within one length in increasing symbol order.
#pragma once

#include <cstdint>
#include <memory>

#include "unpack/bit_reader.h"

namespace ekv::unpack {

// What the tables of every width share: the form of an entry and the
// building of a code into entries.
class HuffmanTableBase {
 public:
  static constexpr unsigned max_code_length = 16;

 protected:
  // An entry is a symbol with its code length, or (top bit set) the offset
  // of a subtable indexed by the next max_code_length - PrimaryBits bits.
  static constexpr uint16_t kSubtable = 0x8000;
  static constexpr unsigned kLengthShift = 10;
  static constexpr uint16_t kSymbolMask = 0x3FF;

  // The primary width is a std::integral_constant (each width has its own
  // build) or, in a build for size, a plain value (one build for all).
  template <typename Bits>
  static bool build_entries(const uint8_t* lengths, unsigned alphabet_size, Bits primary_bits,
                            uint16_t* entries, uint16_t* sorted);
};

template <unsigned PrimaryBits>
class HuffmanTable : private HuffmanTableBase {
 public:
  using HuffmanTableBase::max_code_length;
  static_assert(PrimaryBits >= 1 && PrimaryBits < max_code_length);

  explicit HuffmanTable(unsigned alphabet_size);

  // Builds the table from one code length (0..16) per symbol. Only a
  // complete code is accepted: the weights 2^(16 - length) must add up to
  // exactly 65536, which every encoder's code does. Returns false otherwise.
  bool build(const uint8_t* lengths);
  // The single-symbol form: every lookup yields `symbol` and consumes nothing.
  void set_single(unsigned symbol);

  // The table as plain values, for an inner loop to keep in registers.
  struct View {
    const uint16_t* entries;

    // The entry for the next bits; only the top PrimaryBits are looked at,
    // so a refill in between does not change it.
    EKV_DECODE_INLINE uint16_t first(uint64_t bits) const { return entries[bits >> (64 - PrimaryBits)]; }
    // The final entry: from the subtable when the first one points there
    // (needs 16 valid bits).
    EKV_DECODE_INLINE uint16_t resolve(uint16_t entry, uint64_t bits) const {
      if (entry & kSubtable) [[unlikely]] {
        entry = entries[(entry & ~kSubtable) + ((bits << PrimaryBits) >> (64 - sub_bits))];
      }
      return entry;
    }
    static unsigned symbol(uint16_t entry) { return entry & kSymbolMask; }
    static unsigned length(uint16_t entry) { return entry >> kLengthShift; }

    // Decodes one symbol; the register must hold at least 16 bits.
    EKV_DECODE_INLINE unsigned decode(BitRegister& reg) const {
      const uint16_t entry = resolve(first(reg.bitbuf), reg.bitbuf);
      reg.consume(length(entry));
      return symbol(entry);
    }
  };
  View view() const { return {entries_.get()}; }
  unsigned decode(BitReader& reader) const { return view().decode(reader.reg); }

 private:
  static constexpr unsigned sub_bits = max_code_length - PrimaryBits;

  unsigned alphabet_size_;
  std::unique_ptr<uint16_t[]> entries_;
  std::unique_ptr<uint16_t[]> sorted_;  // symbols in code order
};

extern template class HuffmanTable<8>;
extern template class HuffmanTable<12>;

}  // namespace ekv::unpack
