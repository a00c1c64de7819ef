// The model of the packed module image, shared by the packer (a build tool)
// and the unpacker at the front of a packed module, so that both predict
// every bit alike.
//
// Each bit is predicted from counts of the zeros and ones seen before in a
// few contexts: the bits of the current byte known so far, together with a
// chosen set of the eight bytes before it. A context's counts weigh in by
// the model's weight, more while the context has only ever seen one value.
// The prediction drives a binary arithmetic coder with 32-bit bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ekv::sfx::image {

struct ContextModel {
  uint8_t history_mask;  // bit k: the byte k + 1 places back is part of the context
  uint8_t weight;
};

// Chosen by measuring the packed size of the modules' code.
inline constexpr ContextModel models[] = {{0x01, 2}, {0x02, 1}, {0x03, 4}, {0x00, 1}, {0x05, 4},
                                          {0x06, 2}, {0x09, 2}, {0x14, 1}, {0x11, 2}};
inline constexpr int model_count = sizeof models / sizeof models[0];
// A context that has seen only zeros or only ones counts this many times more.
inline constexpr uint32_t sure_boost = 3;

// Two one-byte counts per slot, sixteen slots (32 bytes, one cache line's
// part) per bucket: a bucket holds one half-byte's contexts, found by a hash
// of the model, its context and, for the low half, the high one; the bits of
// the half known so far pick the slot. The table starts all zero.
inline constexpr int table_bits = 22;  // slots
inline constexpr size_t table_bytes = size_t{2} << table_bits;

class BitPredictor {
 public:
  explicit BitPredictor(uint8_t* table) : table_(table) {}

  // At the start of each byte; `history` holds the bytes before it, the
  // last one in the low eight bits.
  void start_byte(uint64_t history) {
    for (int m = 0; m < model_count; ++m) {
      uint32_t h = models[m].history_mask * 0x2F0F1EB5u + static_cast<uint32_t>(m);
      for (int k = 0; k < 8; ++k) {
        if (models[m].history_mask >> k & 1) h = (h + static_cast<uint8_t>(history >> (8 * k)) + 1) * 0x6F4F2A45u;
      }
      context_[m] = h;
    }
    choose_buckets(0);
  }

  // The chance that the next bit is a one, in 65536ths (0 to 65535).
  uint32_t predict() {
    uint64_t zeros = 2, ones = 2;
    for (int m = 0; m < model_count; ++m) {
      uint8_t* counts = buckets_[m] + 2 * half_known_;
      slots_[m] = counts;
      uint32_t weight = models[m].weight;
      if (counts[0] == 0 || counts[1] == 0) weight *= sure_boost;
      zeros += weight * counts[0];
      ones += weight * counts[1];
    }
    return static_cast<uint32_t>((ones << 16) / (zeros + ones));
  }

  // After predict: the bit that came.
  void learn(int bit) {
    for (int m = 0; m < model_count; ++m) {
      uint8_t* counts = slots_[m];
      if (counts[bit] < 255) ++counts[bit];
      if (counts[bit ^ 1] > 1) counts[bit ^ 1] = static_cast<uint8_t>(counts[bit ^ 1] / 2 + 1);
    }
    half_known_ = half_known_ * 2 + static_cast<uint32_t>(bit);
    // The high half done: 16 to 31 names it for the low half's buckets.
    if (half_known_ >= 16) choose_buckets(half_known_);
  }

 private:
  [[gnu::noinline]] void choose_buckets(uint32_t high_half) {
    for (int m = 0; m < model_count; ++m) {
      buckets_[m] = table_ + 32 * (((context_[m] + high_half) * 0x9E3779B1u) >> (32 - (table_bits - 4)));
    }
    half_known_ = 1;
  }

  uint8_t* table_;
  uint32_t context_[model_count];
  uint8_t* buckets_[model_count];
  uint8_t* slots_[model_count];
  uint32_t half_known_ = 1;  // the half byte's bits so far, behind a leading one
};

// The coder's bounds; a one takes the lower part [low, split], a zero the
// rest. Both sides shift out a byte whenever the top bytes agree.
struct CoderRange {
  uint32_t low = 0, high = 0xFFFFFFFFu;
  uint32_t split(uint32_t chance_of_one) const {
    return low + static_cast<uint32_t>((static_cast<uint64_t>(high - low) * chance_of_one) >> 16);
  }
  void take(int bit, uint32_t middle) {
    if (bit) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  bool settled() const { return ((low ^ high) >> 24) == 0; }
  void shift() {
    low <<= 8;
    high = high << 8 | 0xFF;
  }
};

// Unpacks `size` bytes from `packed` into `out` with a zeroed model table;
// reads exactly the bytes that packing wrote. Returns the end of what it read.
inline const uint8_t* unpack_bytes(const uint8_t* packed, uint8_t* out, uint32_t size, uint8_t* table) {
  BitPredictor model(table);
  CoderRange range;
  uint32_t code = 0;
  for (int i = 0; i < 4; ++i) code = code << 8 | *packed++;
  uint64_t history = 0;
  for (uint32_t n = 0; n < size; ++n) {
    model.start_byte(history);
    uint32_t known = 1;
    while (known < 256) {
      const uint32_t middle = range.split(model.predict());
      const int bit = code <= middle;
      range.take(bit, middle);
      model.learn(bit);
      known = known * 2 + static_cast<uint32_t>(bit);
      while (range.settled()) {
        range.shift();
        code = code << 8 | *packed++;
      }
    }
    out[n] = static_cast<uint8_t>(known);
    history = history << 8 | (known & 0xFF);
  }
  return packed;
}

// What the unpacker finds right behind its own code (a module is linked
// below 4 GB, so addresses fit 32 bits).
struct PackedHeader {
  uint32_t image;          // where the image goes
  uint32_t image_size;
  uint32_t protect_start;  // the pages made read and execute afterwards
  uint32_t protect_length;
  uint32_t table;  // where the model's table is (given back afterwards)
  uint32_t entry;  // the module's entry point
};

}  // namespace ekv::sfx::image
