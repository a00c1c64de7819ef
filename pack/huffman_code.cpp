/*
 * Turns symbol frequencies into code lengths and codes: build_huffman_tree merges nodes on a heap,
 * then has the lengths limited and the codes numbered. The steps share the member arrays and
 * depend on that order, since the merges fill leaf_order_ and the child links from which
 * limit_lengths derives len_count_ and len_, and assign_codes reads both. The caller's freq array
 * gains the merged sums from entry n on.
 */
#include "pack/huffman_code.h"

#include <algorithm>

namespace ekv::pack {

void HuffmanBuilder::sift_down(int i) {
  // The smaller child is picked without a branch (its outcome is random);
  // the walk stops as before, at the first child not smaller than k.
  int* const heap = heap_;
  const uint16_t* const freq = freq_;
  const int size = heap_size_;
  const int k = heap[i];
  const unsigned fk = freq[k];
  int j;
  while ((j = 2 * i) <= size) {
    int child = heap[j];
    unsigned fc = freq[child];
    if (j < size) {
      const int right = heap[j + 1];
      const unsigned fr = freq[right];
      // A tie takes the left child; choosing the right would reshape the tree and could change the
      // lengths.
      const bool take_right = fc > fr;
      j += take_right;
      child = take_right ? right : child;
      fc = take_right ? fr : fc;
    }
    if (fk <= fc) break;
    heap[i] = child;
    i = j;
  }
  heap[i] = k;
}

void HuffmanBuilder::count_depths(int node, int depth) {
  if (node < n_) {
    ++len_count_[std::min(depth, 16)];
  } else {
    count_depths(left_[node], depth + 1);
    count_depths(right_[node], depth + 1);
  }
}

void HuffmanBuilder::limit_lengths(int root) {
  std::fill(std::begin(len_count_), std::end(len_count_), uint16_t{0});
  count_depths(root, 0);
  // A complete code sums to 65536, which the 16-bit total shows as 0.
  uint16_t cum = 0;
  for (int length = 16; length > 0; --length) {
    cum = static_cast<uint16_t>(cum + (len_count_[length] << (16 - length)));
  }
  while (cum != 0) {
    if (observer != nullptr) observer->length_fix();
    // Each round lowers the sum by one and keeps the leaf count: one leaf leaves 16, and the
    // deepest shorter one, say at 14 (4 units), becomes two at 15 (2 units each).
    --len_count_[16];
    for (int length = 15; length > 0; --length) {
      if (len_count_[length] != 0) {
        --len_count_[length];
        len_count_[length + 1] = static_cast<uint16_t>(len_count_[length + 1] + 2);
        break;
      }
    }
    --cum;
  }
  const uint16_t* leaf = leaf_order_;
  for (int length = 16; length > 0; --length) {
    for (int k = len_count_[length]; k > 0; --k) len_[*leaf++] = static_cast<uint8_t>(length);
  }
}

void HuffmanBuilder::assign_codes() {
  uint16_t start[18] = {};
  for (int length = 1; length <= 16; ++length) {
    // Lengths 1, 2, 2 give start[2] = (0 + 1) << 1 = 2, so the codes are 0, 10, 11.
    start[length + 1] = static_cast<uint16_t>((start[length] + len_count_[length]) << 1);
  }
  for (int i = 0; i < n_; ++i) code_[i] = start[len_[i]]++;
}

int HuffmanBuilder::build_huffman_tree(int n, uint16_t* freq, uint8_t* len, uint16_t* code) {
  n_ = n;
  freq_ = freq;
  len_ = len;
  code_ = code;
  std::fill(len, len + n, uint8_t{0});
  // Read as symbol 0 below when no frequency is set.
  heap_[1] = 0;
  heap_size_ = 0;
  for (int i = 0; i < n; ++i) {
    if (freq[i] != 0) heap_[++heap_size_] = i;
  }
  if (heap_size_ < 2) {
    code[heap_[1]] = 0;
    return heap_[1];
  }
  for (int i = heap_size_ / 2; i >= 1; --i) sift_down(i);

  leaf_count_ = 0;
  int next_node = n;
  int k = n;
  do {
    int i = heap_[1];
    if (i < n) leaf_order_[leaf_count_++] = static_cast<uint16_t>(i);
    heap_[1] = heap_[heap_size_--];
    sift_down(1);
    // j stays at the top until the merged node replaces it, so a round shrinks the heap by one.
    int j = heap_[1];
    if (j < n) leaf_order_[leaf_count_++] = static_cast<uint16_t>(j);
    k = next_node++;
    freq[k] = static_cast<uint16_t>(freq[i] + freq[j]);
    heap_[1] = k;
    sift_down(1);
    left_[k] = static_cast<uint16_t>(i);
    right_[k] = static_cast<uint16_t>(j);
  } while (heap_size_ > 1);

  limit_lengths(k);
  assign_codes();
  return k;
}

}  // namespace ekv::pack
