/*
 * Turns code lengths into the lookup entries that HuffmanTable's View reads. build hands its
 * buffers to build_entries, which checks the lengths, sorts the symbols into code order and then
 * walks the codes upwards, filling a run of entries for each. Every check comes before the first
 * write to the entries, so a refused build leaves the former table in place.
 */
#include "unpack/huffman_table.h"

#include <algorithm>
#include <type_traits>

namespace ekv::unpack {

namespace {

// Room for the primary table and one subtable per long code at most (a
// subtable serves every long code with the same primary prefix).
size_t table_room(unsigned alphabet_size, unsigned primary_bits) {
  // For 12 primary bits and 510 symbols this gives 4096 + 510 * 16 = 12256 entries. Subtable
  // offsets must stay below 0x8000, the bit that marks them.
  const size_t primary = size_t{1} << primary_bits;
  const size_t subtables = std::min<size_t>(alphabet_size, primary);
  return primary + (subtables << (16 - primary_bits));
}

}  // namespace

template <unsigned PrimaryBits>
HuffmanTable<PrimaryBits>::HuffmanTable(unsigned alphabet_size)
    : alphabet_size_(alphabet_size),
      entries_(new uint16_t[table_room(alphabet_size, PrimaryBits)]()),
      sorted_(new uint16_t[alphabet_size]) {}

template <unsigned PrimaryBits>
void HuffmanTable<PrimaryBits>::set_single(unsigned symbol) {
  // With no length bits set the entry reads as length 0, and with kSubtable clear it never leads
  // to a subtable.
  std::fill_n(entries_.get(), size_t{1} << PrimaryBits, static_cast<uint16_t>(symbol));
}

template <typename Bits>
bool HuffmanTableBase::build_entries(const uint8_t* lengths, unsigned alphabet_size,
                                     Bits primary_bits, uint16_t* entries, uint16_t* sorted) {
  unsigned count[max_code_length + 1] = {};
  for (unsigned s = 0; s < alphabet_size; ++s) {
    if (lengths[s] > max_code_length) return false;
    ++count[lengths[s]];
  }
  uint32_t weight_sum = 0;
  unsigned max_length = 0;
  for (unsigned length = 1; length <= max_code_length; ++length) {
    // Lengths 1, 2, 2 give 32768 + 16384 + 16384 = 65536, a complete code. Symbols of length 0
    // have no code and add nothing.
    weight_sum += count[length] << (max_code_length - length);
    if (count[length] != 0) max_length = length;
  }
  // Incomplete and over-full codes alike: no correct stream holds them, and
  // a complete code guarantees that every table entry gets filled below.
  if (weight_sum != (uint32_t{1} << max_code_length)) return false;

  // Where each length's symbols start in sorted. The loop also writes offset[17], hence the extra
  // element.
  unsigned offset[max_code_length + 2] = {};
  for (unsigned length = 1; length <= max_code_length; ++length) {
    offset[length + 1] = offset[length] + count[length];
  }
  for (unsigned s = 0; s < alphabet_size; ++s) {
    if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<uint16_t>(s);
  }

  const unsigned sub_bits = max_code_length - primary_bits;
  size_t next_subtable = size_t{1} << primary_bits;
  size_t current_slot = SIZE_MAX;
  size_t subtable = 0;
  uint32_t code = 0;  // left-justified in 16 bits
  unsigned index = 0;
  for (unsigned length = 1; length <= max_length; ++length) {
    const uint16_t entry_base = static_cast<uint16_t>(length << kLengthShift);
    for (unsigned k = 0; k < count[length]; ++k, ++index) {
      const uint16_t entry = entry_base | sorted[index];
      if (length <= primary_bits) {
        // With 8 primary bits, codes of lengths 1, 2, 2 fill entries 0-127, 128-191 and 192-255:
        // one entry for each value of the bits after the code.
        const size_t first = code >> (max_code_length - primary_bits);
        std::fill_n(entries + first, size_t{1} << (primary_bits - length), entry);
      } else {
        const size_t slot = code >> (max_code_length - primary_bits);
        // Codes only rise, so those with the same prefix follow one another and comparing with the
        // last slot is enough.
        if (slot != current_slot) {
          current_slot = slot;
          subtable = next_subtable;
          next_subtable += size_t{1} << sub_bits;
          entries[slot] = static_cast<uint16_t>(kSubtable | subtable);
        }
        const size_t within = code & ((size_t{1} << sub_bits) - 1);
        std::fill_n(entries + subtable + within, size_t{1} << (max_code_length - length), entry);
      }
      code += uint32_t{1} << (max_code_length - length);
    }
  }
  return true;
}

template <unsigned PrimaryBits>
bool HuffmanTable<PrimaryBits>::build(const uint8_t* lengths) {
#if EKV_HUFFMAN_ONE_BUILD
  const unsigned primary_bits = PrimaryBits;
#else
  const std::integral_constant<unsigned, PrimaryBits> primary_bits;
#endif
  return build_entries(lengths, alphabet_size_, primary_bits, entries_.get(), sorted_.get());
}

template class HuffmanTable<8>;
template class HuffmanTable<12>;

}  // namespace ekv::unpack
