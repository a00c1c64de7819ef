// The bit reader shared by the decoders: most significant bit first, byte
// after byte, over at most `packed_size` bytes of a source. Once those bytes
// are used up it yields zero bits, as the format's reader does, and counts
// them so that a decoder can tell whether its symbols went past the packed
// data (only read-ahead may do so in a correct stream).
//
// The register is 64 bits wide and refilled eight bytes at a time, so one
// refill covers a whole literal or match of either method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstring>
#include <memory>

#include "format/byte_stream.h"

namespace ekv::unpack {

class BitReader {
 public:
  // Bits always available right after refill().
  static constexpr unsigned refill_bits = 56;

  BitReader(format::ByteSource& source, uint32_t packed_size)
      : source_(source), packed_left_(packed_size), packed_size_(packed_size),
        buffer_(new uint8_t[kBufferSize]) {
    next_ = end_ = buffer_.get();
    refill();
  }

  // Ensures at least refill_bits bits are in the register.
  void refill() {
    if (end_ - next_ >= 8) {
      uint64_t word;
      std::memcpy(&word, next_, 8);
      bitbuf_ |= load_big_endian(word) >> bitcount_;
      next_ += (63 - bitcount_) >> 3;
      bitcount_ |= 56;
    } else {
      refill_slow();
    }
  }

  // The next n bits (n = 1..32) as an unsigned number, without consuming.
  uint32_t peek(unsigned n) const { return static_cast<uint32_t>(bitbuf_ >> (64 - n)); }
  // The whole register, next bit at bit 63.
  uint64_t peek_all() const { return bitbuf_; }
  void consume(unsigned n) {
    bitbuf_ <<= n;
    bitcount_ -= n;
  }
  // Consumes and returns n bits, n = 0..32.
  uint32_t take(unsigned n) {
    if (n == 0) return 0;
    const uint32_t value = peek(n);
    consume(n);
    return value;
  }
  // For the rare paths: refills first, n = 0..32.
  uint32_t getbits(unsigned n) {
    refill();
    return take(n);
  }

  // True once the consumed bits reach beyond the packed bytes the source
  // delivered.
  bool overrun() const { return zero_bytes_ * 8 > bitcount_; }

  // The format's compressed_size after decoding: its reader has fetched
  // ceil((consumed + 16) / 8) bytes, as far as the source had them.
  uint32_t packed_left() const {
    const uint64_t fetched_bits = (bytes_delivered_ - static_cast<uint64_t>(end_ - next_) + zero_bytes_) * 8;
    const uint64_t consumed = fetched_bits - bitcount_;
    const uint64_t would_fetch = (consumed + 16 + 7) / 8;
    const uint64_t real = would_fetch < bytes_delivered_ ? would_fetch : bytes_delivered_;
    return static_cast<uint32_t>(packed_size_ - real);
  }
  uint32_t bytes_read() const { return static_cast<uint32_t>(bytes_delivered_); }

 private:
  static constexpr size_t kBufferSize = 32768;

  static uint64_t load_big_endian(uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word);
    return word;
  }

  bool fill_buffer() {
    const size_t tail = static_cast<size_t>(end_ - next_);
    std::memmove(buffer_.get(), next_, tail);
    next_ = buffer_.get();
    end_ = buffer_.get() + tail;
    while (packed_left_ > 0 && !source_done_) {
      size_t room = kBufferSize - static_cast<size_t>(end_ - next_);
      if (room == 0) break;
      if (room > packed_left_) room = packed_left_;
      const size_t got = source_.read(end_, room);
      if (got == 0) {
        source_done_ = true;
        break;
      }
      end_ += got;
      packed_left_ -= static_cast<uint32_t>(got);
      bytes_delivered_ += got;
      if (end_ - next_ >= 8) break;
    }
    return end_ > next_;
  }

  void refill_slow() {
    if (packed_left_ > 0 && !source_done_) {
      fill_buffer();
      if (end_ - next_ >= 8) {
        refill();
        return;
      }
    }
    while (bitcount_ <= 56) {
      uint64_t byte = 0;
      if (next_ < end_) {
        byte = *next_++;
      } else {
        ++zero_bytes_;
      }
      bitbuf_ |= byte << (56 - bitcount_);
      bitcount_ += 8;
    }
  }

  format::ByteSource& source_;
  uint32_t packed_left_;  // bytes not yet asked of the source
  uint32_t packed_size_;
  bool source_done_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* next_;
  uint8_t* end_;
  uint64_t bytes_delivered_ = 0;
  uint64_t zero_bytes_ = 0;
  uint64_t bitbuf_ = 0;
  unsigned bitcount_ = 0;
};

}  // namespace ekv::unpack
