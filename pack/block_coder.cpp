/*
 * Turns the collected block buffer into Huffman-coded output. A block is sent in a fixed order:
 * the trees are built from the counted frequencies, the code lengths are written, and then the
 * items are replayed from the buffer through those codes. The code-length code and the position
 * code share pt_len_ and pt_code_, so each must be used up before the next is built.
 */
#include "pack/block_coder.h"

#include <algorithm>
#include <new>

namespace ekv::pack {

BlockCoder::BlockCoder(BitWriter& writer, MemberCounts& counts, unsigned huf_bufsiz,
                       EncodeObserver* observer)
    : writer_(writer), counts_(counts) {
  huffman_.observer = observer;
  // The switch allows 2048..65535; anything else is brought into that range.
  huf_bufsiz = std::clamp(huf_bufsiz, 2048u, 65535u);
  // 16384 gives 16390 bytes, and 65528 gives 65534, which is also the ceiling for larger values.
  bufsiz_ = huf_bufsiz >= 65529 ? 65534 : huf_bufsiz + 6;
  // Shrink by a tenth while memory is short, as the far heap would.
  for (;;) {
    try {
      block_buf_.resize(bufsiz_);
      break;
    } catch (const std::bad_alloc&) {
      if (bufsiz_ / 10 * 9 < 2048) throw;
      bufsiz_ = bufsiz_ / 10 * 9;
    }
  }
  // Fullness is tested only at the start of a group, and a group of eight matches takes 1 + 8 * 3
  // = 25 bytes, so the 30 spare bytes hold it.
  fill_limit_ = bufsiz_ - 30;
}

// Counts the symbols write_c_lengths() will emit; both must split runs of zero lengths in the same
// way, or a symbol could be written that has no code.
void BlockCoder::count_t_freq() {
  std::fill(t_freq_, t_freq_ + nt, uint16_t{0});
  int n = nc;
  while (n > 0 && c_len_[n - 1] == 0) --n;
  int i = 0;
  while (i < n) {
    int k = c_len_[i++];
    if (k == 0) {
      int count = 1;
      while (i < n && c_len_[i] == 0) {
        ++i;
        ++count;
      }
      if (count <= 2) {
        t_freq_[0] = static_cast<uint16_t>(t_freq_[0] + count);
      } else if (count <= 18) {
        ++t_freq_[1];
      } else if (count == 19) {
        // Symbol 1 covers runs of 3 to 18 and symbol 2 starts at 20, so a run of 19 is sent as one
        // zero and a run of 18.
        ++t_freq_[0];
        ++t_freq_[1];
      } else {
        ++t_freq_[2];
      }
    } else {
      ++t_freq_[k + 2];
    }
  }
}

void BlockCoder::write_pt_lengths(int n, int nbit, int special) {
  while (n > 0 && pt_len_[n - 1] == 0) --n;
  writer_.putbits(nbit, static_cast<unsigned>(n));
  int i = 0;
  while (i < n) {
    int k = pt_len_[i++];
    // Length 6 is written as 110, length 7 as 1110 and length 8 as 11110.
    if (k <= 6) {
      writer_.putbits(3, static_cast<unsigned>(k));
    } else {
      // k - 4 one bits and a zero.
      writer_.putbits(k - 3, (1u << (k - 3)) - 2);
    }
    // After the third length, two bits tell how many of the next three are zero and skipped: with
    // lengths 3 and 4 zero and 5 not, i stops at 5 and 2 is written.
    if (i == special) {
      while (i < 6 && pt_len_[i] == 0) ++i;
      writer_.putbits(2, static_cast<unsigned>(i - 3));
    }
  }
}

void BlockCoder::write_c_lengths() {
  int n = nc;
  while (n > 0 && c_len_[n - 1] == 0) --n;
  writer_.putbits(9, static_cast<unsigned>(n));
  int i = 0;
  while (i < n) {
    int k = c_len_[i++];
    if (k == 0) {
      int count = 1;
      while (i < n && c_len_[i] == 0) {
        ++i;
        ++count;
      }
      if (count <= 2) {
        for (int r = 0; r < count; ++r) put_t_symbol(0);
      } else if (count <= 18) {
        put_t_symbol(1);
        writer_.putbits(4, static_cast<unsigned>(count - 3));
      } else if (count == 19) {
        put_t_symbol(0);
        put_t_symbol(1);
        writer_.putbits(4, 15);
      } else {
        put_t_symbol(2);
        writer_.putbits(9, static_cast<unsigned>(count - 20));
      }
    } else {
      put_t_symbol(k + 2);
    }
  }
}

void BlockCoder::send_block() {
  if (counts_.halted()) return;
  int root = huffman_.build_huffman_tree(nc, c_freq_, c_len_, c_code_);
  // The root's frequency is the sum over all symbols, hence the number of items in the block.
  unsigned size = c_freq_[root];
  writer_.putbits(16, size);
  if (root >= nc) {
    count_t_freq();
    int r = huffman_.build_huffman_tree(nt, t_freq_, pt_len_, pt_code_);
    if (r >= nt) {
      write_pt_lengths(nt, 5, 3);
    } else {
      writer_.putbits(5, 0);
      writer_.putbits(5, static_cast<unsigned>(r));
    }
    write_c_lengths();
  } else {
    // With a single symbol in use there are no lengths to send: zero counts are written and then
    // the symbol itself.
    writer_.putbits(5, 0);
    writer_.putbits(5, 0);
    writer_.putbits(9, 0);
    writer_.putbits(9, static_cast<unsigned>(root));
  }
  // This overwrites the code-length code, so write_c_lengths() has to be finished by now.
  int r = huffman_.build_huffman_tree(np, p_freq_, pt_len_, pt_code_);
  if (r >= np) {
    write_pt_lengths(np, 5, -1);
  } else {
    writer_.putbits(5, 0);
    writer_.putbits(5, static_cast<unsigned>(r));
  }

  // Each symbol's length and code in one entry, and a position slot's code
  // joined with the position's low bits in one write (at most 16 + 15 bits).
  uint32_t c_entry[nc];
  for (int i = 0; i < nc; ++i) c_entry[i] = static_cast<uint32_t>(c_code_[i]) << 8 | c_len_[i];
  const uint8_t* item = block_buf_.data();
  unsigned flags = 0;
  BitWriter::Run out(writer_);
  for (unsigned i = 0; i < size; ++i) {
    if (i % 8 == 0) {
      // Nothing more reaches the archive once packing has given up.
      if (counts_.halted()) break;
      flags = *item++;
    } else {
      flags <<= 1;
    }
    if (flags & 0x80) {
      const uint32_t c = c_entry[256 + item[0]];
      const unsigned position = item[1] | (static_cast<unsigned>(item[2]) << 8);
      item += 3;
      out.putbits(static_cast<int>(c & 0xFF), c >> 8);
      const int slot = position_slot(position);
      const int extra = slot > 1 ? slot - 1 : 0;
      // Position 5 has slot 3 and two extra bits: the slot implies the leading one, and 5 & 3 = 01
      // follows the code. Slots 0 and 1 need no extra bits.
      out.putbits(pt_len_[slot] + extra,
                  static_cast<unsigned>(pt_code_[slot]) << extra | (position & ((1u << extra) - 1)));
    } else {
      const uint32_t c = c_entry[*item++];
      out.putbits(static_cast<int>(c & 0xFF), c >> 8);
    }
  }
  out.done();
  // The next block counts from zero; t_freq_ is cleared in count_t_freq() instead.
  std::fill(c_freq_, c_freq_ + nc, uint16_t{0});
  std::fill(p_freq_, p_freq_ + np, uint16_t{0});
}

void BlockCoder::finish_blocks() {
  if (!counts_.halted()) send_block();
}

}  // namespace ekv::pack
