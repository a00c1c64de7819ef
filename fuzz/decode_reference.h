// A slow, plain decoder of both stream formats for differential fuzzing:
// one bit at a time, codes matched length by length, the ring window copied
// byte by byte. It applies the same validity rules as the real decoders and
// tests for an overrun at the same points (every window hand-over and the
// end), so both must deliver the same bytes with the same result.
#pragma once

#include <cstdint>
#include <vector>

#include "unpack/decode.h"

namespace ekv::fuzz {

// One object decodes one stream: the bit position, window and output are never reset, so call huf
// or fast once. The packed data is not copied and must outlive the object.
class ReferenceDecoder {
 public:
  static constexpr uint32_t window_size = 26624;

  struct Outcome {
    unpack::DecodeResult result = unpack::DecodeResult::ok;
    std::vector<uint8_t> bytes;  // everything handed over
    // Set by finish() alone, and only without an overrun; otherwise it stays 0.
    uint32_t packed_left = 0;
  };

  ReferenceDecoder(const uint8_t* data, size_t size) : data_(data), size_(size), window_(window_size, 0) {}

  Outcome huf(uint32_t original_size) {
    // Signed, because the last copy may overshoot: with 1 byte remaining, a length of 256 leaves
    // -255.
    int64_t remaining = static_cast<int32_t>(original_size);
    uint32_t block_left = 0;
    while (remaining > 0) {
      if (block_left == 0) {
        const uint32_t stored = bits(16);
        block_left = stored == 0 ? 65536 : stored;
        // The order matters: read_c decodes its lengths with t_, so t_ must be read first.
        if (!read_pt(19, 5, 3, t_) || !read_c() || !read_pt(17, 5, 0, p_)) {
          out_.result = unpack::DecodeResult::bad_data;
          return finish_early();
        }
      }
      --block_left;
      const unsigned c = c_.decode(*this);
      if (c < 256) {
        --remaining;
        if (!put(static_cast<uint8_t>(c))) return finish_early();
        continue;
      }
      const uint32_t length = c - 253;
      remaining -= length;
      const unsigned slot = p_.decode(*this);
      // Slot 5 gives 16 plus 4 more bits, so 16 to 31; slot 16 reaches 65535, more than two
      // windows back.
      const uint32_t position = slot == 0 ? 0 : (1u << (slot - 1)) + bits(slot - 1);
      if (!copy(position + 1, length)) return finish_early();
    }
    return finish();
  }

  Outcome fast(uint32_t original_size) {
    const int64_t goal = static_cast<int32_t>(original_size);
    int64_t produced = 0;
    while (produced < goal) {
      unsigned k = 0;
      while (k < 7 && bit()) ++k;
      // Up to seven ones choose the range: k = 3 gives 7 to 14, k = 7 gives 127 to 254. Only k = 0
      // gives 0, which marks a literal.
      const uint32_t v = k == 0 ? 0 : (1u << k) - 1 + bits(k);
      if (v == 0) {
        ++produced;
        if (!put(static_cast<uint8_t>(bits(8)))) return finish_early();
        continue;
      }
      produced += v + 2;
      unsigned j = 0;
      while (j < 4 && bit()) ++j;
      // Each further one starts a range twice as wide: j = 0 covers 0 to 511, j = 1 covers 512 to
      // 1535.
      const uint32_t position = 512 * ((1u << j) - 1) + bits(9 + j);
      if (!copy(position + 1, v + 2)) return finish_early();
    }
    return finish();
  }

 private:
  struct Code {
    unsigned n = 0;
    bool single = false;
    unsigned single_symbol = 0;
    unsigned count[17] = {};
    std::vector<unsigned> symbols;
    bool set(const uint8_t* lengths, unsigned size) {
      n = size;
      single = false;
      symbols.clear();
      for (unsigned& c : count) c = 0;
      uint64_t weight = 0;
      for (unsigned s = 0; s < size; ++s) {
        if (lengths[s] > 16) return false;
        ++count[lengths[s]];
        // A length l takes 1/2^l of the code space, counted in 65536ths. Lengths 1, 2, 2 add 32768
        // + 16384 + 16384 and pass; gaps, oversubscription and all-zero lengths fail.
        if (lengths[s]) weight += 1u << (16 - lengths[s]);
      }
      if (weight != 65536) return false;
      for (unsigned l = 1; l <= 16; ++l)
        for (unsigned s = 0; s < size; ++s)
          if (lengths[s] == l) symbols.push_back(s);
      return true;
    }
    unsigned decode(ReferenceDecoder& r) const {
      if (single) return single_symbol;
      // `first` is the lowest code of length l and `index` its place in symbols. With lengths 1,
      // 2, 2, the bits 11 miss at l = 1, then code 3 less first 2 plus index 1 picks symbols[2].
      unsigned code = 0, first = 0, index = 0;
      for (unsigned l = 1; l <= 16; ++l) {
        code |= r.bit();
        if (code - first < count[l]) return symbols[index + code - first];
        index += count[l];
        first = (first + count[l]) << 1;
        code <<= 1;
      }
      return 0;  // not reached for a complete code
    }
  };

  bool read_pt(unsigned n, unsigned nbit, unsigned special, Code& code) {
    const unsigned count = bits(nbit);
    if (count == 0) {
      const unsigned s = bits(nbit);
      if (s >= n) return false;
      code.single = true;
      code.single_symbol = s;
      return true;
    }
    if (count > n) return false;
    uint8_t len[19] = {};
    unsigned i = 0;
    while (i < count) {
      unsigned c = bits(3);
      if (c == 7) {
        unsigned ones = 0;
        while (ones < 13 && bit()) ++ones;
        // 7 plus nine ones is 16, the longest length allowed.
        if (ones > 9) return false;
        c += ones;
      }
      len[i++] = static_cast<uint8_t>(c);
      // A gap of up to three zero lengths follows the first `special` entries. i is at least 1
      // here, so a `special` of 0 means no gap.
      if (i == special) i += bits(2);
    }
    return code.set(len, n);
  }

  bool read_c() {
    const unsigned count = bits(9);
    if (count == 0) {
      const unsigned s = bits(9);
      if (s >= 510) return false;
      c_.single = true;
      c_.single_symbol = s;
      return true;
    }
    if (count > 510) return false;
    uint8_t len[510] = {};
    unsigned i = 0;
    while (i < count) {
      const unsigned c = t_.decode(*this);
      if (c >= 3) {
        len[i++] = static_cast<uint8_t>(c - 2);
        continue;
      }
      // Runs of zero lengths: 1, 3 to 18, or 20 to 531. A run may pass `count` but not the 510
      // entries of len.
      const unsigned zeros = c == 0 ? 1 : c == 1 ? bits(4) + 3 : bits(9) + 20;
      if (zeros > 510 - i) return false;
      i += zeros;
    }
    return c_.set(len, 510);
  }

  // Past the end it yields zeros but still counts them, which is how overrun() notices later.
  unsigned bit() {
    const uint64_t byte = consumed_ / 8;
    const unsigned value = byte < size_ ? (data_[byte] >> (7 - consumed_ % 8)) & 1 : 0;
    ++consumed_;
    return value;
  }
  uint32_t bits(unsigned n) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  bool overrun() const { return consumed_ > 8 * static_cast<uint64_t>(size_); }

  bool put(uint8_t byte) {
    window_[w_] = byte;
    if (++w_ == window_size) {
      w_ = 0;
      // Tested before the hand-over, so a window filled from bits past the end is dropped whole.
      if (overrun()) {
        out_.result = unpack::DecodeResult::overrun;
        return false;
      }
      out_.bytes.insert(out_.bytes.end(), window_.begin(), window_.end());
    }
    return true;
  }
  bool copy(uint32_t distance, uint32_t length) {
    // Three windows are added because a distance can be 65536 and two make only 53248: at w_ = 0,
    // 79872 - 65536 gives 14336 instead of wrapping below zero.
    uint32_t source = static_cast<uint32_t>((w_ + 3 * window_size - distance) % window_size);
    for (uint32_t i = 0; i < length; ++i) {
      const uint8_t b = window_[source];
      if (++source == window_size) source = 0;
      if (!put(b)) return false;
    }
    return true;
  }
  Outcome finish() {
    if (overrun()) {
      out_.result = unpack::DecodeResult::overrun;
    } else {
      out_.bytes.insert(out_.bytes.end(), window_.begin(), window_.begin() + w_);
      // Counts 16 bits of read-ahead, rounded up to bytes: 20 bits consumed make 5 bytes fetched,
      // so 5 of 10 are left.
      const uint64_t fetched = (consumed_ + 16 + 7) / 8;
      out_.packed_left = static_cast<uint32_t>(size_ - (fetched < size_ ? fetched : size_));
    }
    return out_;
  }
  // Leaves out the partly filled window; the caller has already set the result.
  Outcome finish_early() { return out_; }

  const uint8_t* data_;
  size_t size_;
  uint64_t consumed_ = 0;
  std::vector<uint8_t> window_;
  uint32_t w_ = 0;
  Code t_, c_, p_;
  Outcome out_;
};

}  // namespace ekv::fuzz
