// Canonical Huffman codes of at most 16 bits from symbol frequencies, built
// the one way the block layout fixes: a binary heap of the used symbols in
// ascending order, pairs merged off its top, depths over 16 folded back by
// the length fix, lengths handed out to the leaves in the order they left the
// heap (the rarest get the longest codes), codes assigned in symbol order.
#pragma once

#include <cstdint>

#include "pack/encode.h"

namespace ekv::pack {

class HuffmanBuilder {
 public:
  static constexpr int max_symbols = 510;

  // freq must have room for 2n - 1 entries (entries n.. hold the internal
  // nodes); len and code n entries. Returns the root: a node number >= n, or,
  // with fewer than two used symbols, the one symbol (0 when none) whose
  // length stays 0 and code 0.
  int build_huffman_tree(int n, uint16_t* freq, uint8_t* len, uint16_t* code);

  // Told of every step of the length fix (each prints "(fix)" under the
  // debug switch); may be null.
  EncodeObserver* observer = nullptr;

 private:
  void sift_down(int i);
  void count_depths(int node, int depth);
  void limit_lengths(int root);
  void assign_codes();

  int n_ = 0;
  uint16_t* freq_ = nullptr;
  uint8_t* len_ = nullptr;
  uint16_t* code_ = nullptr;
  int heap_size_ = 0;
  int heap_[max_symbols + 1];
  uint16_t left_[2 * max_symbols];
  uint16_t right_[2 * max_symbols];
  uint16_t leaf_order_[max_symbols];
  int leaf_count_ = 0;
  uint16_t len_count_[18];  // leaves per code length 0..16
};

}  // namespace ekv::pack
