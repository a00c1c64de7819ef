// The block coder of methods 1-3: literals and matches collect in a block
// buffer; when it is full, or the input ends, three canonical Huffman codes
// are built from the counted frequencies and the block is written: its item
// count, the code-length code, the literal/length code, the position code
// and then the items.
//
// Block buffer layout: items go in groups of eight behind a flag byte whose
// bit 7 belongs to the first item of the group; a set bit marks a match. A
// literal is its byte; a match is length - 3, then the position (distance - 1)
// low byte first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pack/bit_writer.h"
#include "pack/huffman_code.h"

namespace ekv::pack {

class BlockCoder {
 public:
  static constexpr int nc = 510;  // 256 literals + lengths 3..256
  static constexpr int np = 17;   // position slots: bit length of the position
  static constexpr int nt = 19;   // code-length symbols

  // huf_start. huf_bufsiz is the -jh value or 16384.
  BlockCoder(BitWriter& writer, MemberCounts& counts, unsigned huf_bufsiz,
             EncodeObserver* observer);

  void output_literal(uint8_t byte) {
    if (!next_item()) return;
    block_buf_[fill_pos_++] = byte;
    ++c_freq_[byte];
  }
  void output_match(int length, int position) {
    if (!next_item()) return;
    block_buf_[flag_pos_] |= mask_;
    block_buf_[fill_pos_++] = static_cast<uint8_t>(length - 3);
    block_buf_[fill_pos_++] = static_cast<uint8_t>(position);
    block_buf_[fill_pos_++] = static_cast<uint8_t>(position >> 8);
    ++c_freq_[256 + length - 3];
    ++p_freq_[position_slot(position)];
  }

  // huf_end (the closing bits of the bit writer are the caller's).
  void finish_blocks();

  unsigned bufsiz() const { return bufsiz_; }
  unsigned fill_pos() const { return fill_pos_; }
  unsigned fill_limit() const { return fill_limit_; }
  // The volume limiter lowers the limit to send blocks sooner; it never
  // rises above the one that leaves room for a last group of eight matches.
  void set_fill_limit(unsigned limit) { fill_limit_ = std::min(limit, bufsiz_ - 30); }

  static int position_slot(unsigned position) {
    return position == 0 ? 0 : 32 - __builtin_clz(position);
  }

 private:
  // Rotates the mask; a new group needs a flag byte, and a full block is
  // sent first. False when the item is to be dropped (packing gave up).
  // Once packing has given up the buffer stays full and the mask is left
  // at a group's start, so every later item is dropped here: an encoder
  // that finishes its load after that never writes past the buffer.
  bool next_item() {
    mask_ = static_cast<uint8_t>((mask_ >> 1) | (mask_ << 7));
    if (mask_ == 0x80) {
      if (fill_pos_ >= fill_limit_) {
        send_block();
        if (counts_.halted()) {
          mask_ = 1;
          return false;
        }
        fill_pos_ = 0;
      }
      flag_pos_ = fill_pos_;
      block_buf_[fill_pos_++] = 0;
    }
    return true;
  }

  void send_block();
  void count_t_freq();
  void write_pt_lengths(int n, int nbit, int special);
  void write_c_lengths();
  void put_t_symbol(int symbol) { writer_.putbits(pt_len_[symbol], pt_code_[symbol]); }

  BitWriter& writer_;
  MemberCounts& counts_;
  HuffmanBuilder huffman_;
  unsigned bufsiz_;
  unsigned fill_limit_;
  unsigned fill_pos_ = 0;
  unsigned flag_pos_ = 0;
  uint8_t mask_ = 1;
  std::vector<uint8_t> block_buf_;
  uint16_t c_freq_[2 * nc - 1] = {};
  uint16_t p_freq_[2 * np - 1] = {};
  uint16_t t_freq_[2 * nt - 1] = {};
  uint8_t c_len_[nc] = {};
  uint16_t c_code_[nc] = {};
  uint8_t pt_len_[nt] = {};
  uint16_t pt_code_[nt] = {};
};

}  // namespace ekv::pack
