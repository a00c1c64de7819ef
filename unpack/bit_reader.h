// The bit reader shared by the decoders: most significant bit first, byte
// after byte, over at most `packed_size` bytes of a source. Once those bytes
// are used up it yields zero bits, as the format's reader does, and counts
// them so that a decoder can tell whether its symbols went past the packed
// data (only read-ahead may do so in a correct stream).
//
// The register is 64 bits wide and refilled eight bytes at a time, so one
// refill covers a whole literal or match of either method. The register and
// the input pointers form a small value (BitRegister) that a decoder's inner
// loop copies into locals: stores into the output window could otherwise
// alias them and force a reload after every byte. The loop hands the value
// back (sync) before anything that may refill from the source.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "format/byte_stream.h"

// The decoders' inner loops call a few small functions per symbol; a build
// for size (EKV_DECODE_FORCE_INLINE, the self-extractor) would keep them out
// of line and take about a fifth longer.
#if EKV_DECODE_FORCE_INLINE
#define EKV_DECODE_INLINE __attribute__((always_inline))
#else
#define EKV_DECODE_INLINE
#endif

namespace ekv::unpack {

struct BitRegister {
  uint64_t bitbuf = 0;    // next bit at bit 63; bits below bitcount are zero or the next bytes
  unsigned bitcount = 0;  // valid bits in bitbuf
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;

  bool can_refill_fast() const { return end - next >= 8; }
  // Brings bitcount to 56..63 from eight bytes at next.
  EKV_DECODE_INLINE void refill_fast() {
    uint64_t word;
    std::memcpy(&word, next, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    bitbuf |= word >> bitcount;
    next += (63 - bitcount) >> 3;
    bitcount |= 56;
  }
  // The next n bits (n = 1..32) as an unsigned number, without consuming.
  uint32_t peek(unsigned n) const { return static_cast<uint32_t>(bitbuf >> (64 - n)); }
  void consume(unsigned n) {
    bitbuf <<= n;
    bitcount -= n;
  }
  // Consumes and returns n bits, n = 0..32.
  uint32_t take(unsigned n) {
    if (n == 0) return 0;
    const uint32_t value = peek(n);
    consume(n);
    return value;
  }
};

class BitReader {
 public:
  // Bits always available right after refill().
  static constexpr unsigned refill_bits = 56;

  BitReader(format::ByteSource& source, uint32_t packed_size)
      : source_(source), packed_left_(packed_size), packed_size_(packed_size),
        buffer_(new uint8_t[kBufferSize]) {
    reg.next = reg.end = buffer_.get();
    refill();
  }

  // Ensures at least refill_bits bits are in the register.
  void refill() {
    if (reg.can_refill_fast()) {
      reg.refill_fast();
    } else {
      refill_slow();
    }
  }
  uint32_t peek(unsigned n) const { return reg.peek(n); }
  uint64_t peek_all() const { return reg.bitbuf; }
  void consume(unsigned n) { reg.consume(n); }
  uint32_t take(unsigned n) { return reg.take(n); }
  // For the rare paths: refills first, n = 0..32.
  uint32_t getbits(unsigned n) {
    refill();
    return reg.take(n);
  }

  // True once the consumed bits reach beyond the packed bytes the source
  // delivered.
  bool overrun() const { return zero_bytes_ * 8 > reg.bitcount; }

  // The format's compressed_size after decoding: its reader has fetched
  // ceil((consumed + 16) / 8) bytes, as far as the source had them.
  uint32_t packed_left() const {
    const uint64_t unread = static_cast<uint64_t>(reg.end - reg.next);
    const uint64_t consumed = (bytes_delivered_ - unread + zero_bytes_) * 8 - reg.bitcount;
    const uint64_t would_fetch = (consumed + 16 + 7) / 8;
    const uint64_t real = would_fetch < bytes_delivered_ ? would_fetch : bytes_delivered_;
    return static_cast<uint32_t>(packed_size_ - real);
  }
  uint32_t bytes_read() const { return static_cast<uint32_t>(bytes_delivered_); }

  BitRegister reg;

 private:
  static constexpr size_t kBufferSize = 32768;

  void fill_buffer() {
    const size_t tail = static_cast<size_t>(reg.end - reg.next);
    std::memmove(buffer_.get(), reg.next, tail);
    uint8_t* end = buffer_.get() + tail;
    while (packed_left_ > 0 && !source_done_) {
      size_t room = kBufferSize - static_cast<size_t>(end - buffer_.get());
      if (room == 0) break;
      if (room > packed_left_) room = packed_left_;
      const size_t got = source_.read(end, room);
      if (got == 0) {
        source_done_ = true;
        break;
      }
      end += got;
      packed_left_ -= static_cast<uint32_t>(got);
      bytes_delivered_ += got;
      if (end - buffer_.get() >= 8) break;
    }
    reg.next = buffer_.get();
    reg.end = end;
  }

  void refill_slow() {
    if (packed_left_ > 0 && !source_done_) {
      fill_buffer();
      if (reg.can_refill_fast()) {
        reg.refill_fast();
        return;
      }
    }
    while (reg.bitcount <= 56) {
      uint64_t byte = 0;
      if (reg.next < reg.end) {
        byte = *reg.next++;
      } else {
        ++zero_bytes_;
      }
      reg.bitbuf |= byte << (56 - reg.bitcount);
      reg.bitcount += 8;
    }
  }

  format::ByteSource& source_;
  uint32_t packed_left_;  // bytes not yet asked of the source
  uint32_t packed_size_;
  bool source_done_ = false;
  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t bytes_delivered_ = 0;
  uint64_t zero_bytes_ = 0;
};

}  // namespace ekv::unpack
