// The bit writer every packing method writes through: codes of 1 to 16 bits,
// most significant bit first, collected in a 512-byte buffer that goes to the
// sink whenever it is full. Every flush is also the point where packing is
// given up when it does not pay: once the packed bytes reach the input bytes
// read so far, the member is unpackable and nothing more is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/byte_stream.h"

namespace ekv::pack {

class Garble;

// Counters shared by the input reader and the bit writer for one member.
struct MemberCounts {
  uint32_t original_size = 0;    // input bytes read so far
  uint32_t compressed_size = 0;  // packed bytes counted at the flushes
  bool unpackable = false;       // packing gave up at a flush
  bool stopped = false;          // the sink refused a write
  uint32_t bytes_written = 0;    // bytes the sink has taken
  bool halted() const { return unpackable || stopped; }
};

class BitWriter {
 public:
  static constexpr int putbit_capacity = 512;

  // A writer for one member: output_position is the archive position of its
  // first byte (0 with no_output). The first buffer ends on a 512-byte
  // boundary.
  BitWriter(format::ByteSink& sink, MemberCounts& counts, uint32_t output_position,
            bool no_output, Garble* garble);

  // Appends the low n bits of x (n = 0..31; 0 writes nothing).
  void putbits(int n, unsigned x) {
    if (n == 0) return;
    bitbuf_ |= static_cast<uint64_t>(x & ((1u << n) - 1)) << (64 - bitcount_ - n);
    bitcount_ += n;
    if (bitcount_ >= 32) emit_word();
  }

  // A run of codes written from the caller's registers: the pending bits are
  // taken out of the writer and given back by done(), so that a loop of many
  // codes does not load and store them around every byte store of a word.
  // Nothing else may write through the writer until done().
  class Run {
   public:
    explicit Run(BitWriter& writer)
        : writer_(writer), bits_(writer.bitbuf_), count_(writer.bitcount_) {}
    // As BitWriter::putbits (n = 0 writes nothing: its mask is empty).
    void putbits(int n, unsigned x) {
      bits_ |= static_cast<uint64_t>(x & ((1u << n) - 1)) << (63 - count_ - n) << 1;
      count_ += n;
      if (count_ >= 32) {
        writer_.store_word(static_cast<uint32_t>(bits_ >> 32));
        bits_ <<= 32;
        count_ -= 32;
      }
    }
    void done() {
      writer_.bitbuf_ = bits_;
      writer_.bitcount_ = count_;
    }

   private:
    BitWriter& writer_;
    uint64_t bits_;
    int count_;
  };

  // Moves every complete byte into the 512-byte buffer, flushing it when a
  // byte finds it full, exactly as if each byte had gone out the moment its
  // eighth bit arrived. Called before every read of input (a flush compares
  // against the input read so far) and before the volume limiter looks.
  void sync();

  // Ends the member: unless unpackable, the closing seven zero bits and the
  // last flush.
  void end_putbits();

  // Bytes waiting in the 512-byte buffer (valid after sync()).
  unsigned putbit_pos() const { return static_cast<unsigned>(putbit_pos_); }

  // Packing ahead of the member's archive position: no flush gives up, as
  // whether one would depends on where the flushes fall (the caller works
  // that out from the marks of the input reads, see encode_ahead.h).
  void never_give_up() { gives_up_ = false; }
  // Bytes stored so far: flushed, or waiting in the buffer.
  uint32_t bytes_stored() const {
    return counts_.compressed_size + static_cast<uint32_t>(putbit_pos_);
  }

 private:
  void emit_word() {
    store_word(static_cast<uint32_t>(bitbuf_ >> 32));
    bitbuf_ <<= 32;
    bitcount_ -= 32;
  }
  // Four whole bytes leave at once while they fit before the buffer's end;
  // otherwise byte by byte, so the flush happens at exactly the same byte.
  void store_word(uint32_t word) {
    if (putbit_pos_ + 4 <= putbit_size_) {
      uint8_t* out = putbit_buf_ + putbit_pos_;
      out[0] = static_cast<uint8_t>(word >> 24);
      out[1] = static_cast<uint8_t>(word >> 16);
      out[2] = static_cast<uint8_t>(word >> 8);
      out[3] = static_cast<uint8_t>(word);
      putbit_pos_ += 4;
    } else {
      emit_word_at_flush(word);
    }
  }
  void emit_word_at_flush(uint32_t word);
  void store_byte(uint8_t byte) {
    if (putbit_pos_ >= putbit_size_) flush_putbits();
    putbit_buf_[putbit_pos_++] = byte;
  }
  void flush_putbits();

  format::ByteSink& sink_;
  MemberCounts& counts_;
  bool no_output_;
  bool gives_up_ = true;
  Garble* garble_;
  // Pending bits, left-justified at bit 63; fewer than 32 between calls.
  uint64_t bitbuf_ = 0;
  int bitcount_ = 0;
  int putbit_pos_ = 0;
  int putbit_size_ = putbit_capacity;
  uint8_t putbit_buf_[putbit_capacity];
};

}  // namespace ekv::pack
