/*
 * Packs a bit stream into bytes and hands them to the sink in buffers whose ends fall on 512-byte
 * boundaries. Bits wait in a 64-bit register, move to the byte buffer in whole bytes, and leave at
 * a flush, which also updates the counters shared through MemberCounts. end_putbits() comes last,
 * as it pads and empties both stages.
 */
#include "pack/bit_writer.h"

#include "format/garble.h"

namespace ekv::pack {

BitWriter::BitWriter(format::ByteSink& sink, MemberCounts& counts, uint32_t output_position,
                     bool no_output, Garble* garble)
    : sink_(sink), counts_(counts), no_output_(no_output), garble_(garble) {
  if (no_output_) output_position = 0;
  // Position 700 gives 700 % 512 = 188, so the first buffer holds 324 bytes; a position on a
  // boundary gives a full 512.
  putbit_size_ = putbit_capacity - static_cast<int>(output_position % putbit_capacity);
}

void BitWriter::emit_word_at_flush(uint32_t word) {
  store_byte(static_cast<uint8_t>(word >> 24));
  store_byte(static_cast<uint8_t>(word >> 16));
  store_byte(static_cast<uint8_t>(word >> 8));
  store_byte(static_cast<uint8_t>(word));
}

void BitWriter::sync() {
  while (bitcount_ >= 8) {
    store_byte(static_cast<uint8_t>(bitbuf_ >> 56));
    bitbuf_ <<= 8;
    bitcount_ -= 8;
  }
}

void BitWriter::flush_putbits() {
  if (putbit_pos_ > 0) {
    counts_.compressed_size += static_cast<uint32_t>(putbit_pos_);
    if (gives_up_ && counts_.compressed_size >= counts_.original_size) {
      counts_.unpackable = true;
    } else if (!no_output_ && !counts_.stopped) {
      if (garble_ != nullptr) garble_->garble(putbit_buf_, static_cast<size_t>(putbit_pos_));
      if (sink_.write(putbit_buf_, static_cast<size_t>(putbit_pos_))) {
        counts_.bytes_written += static_cast<uint32_t>(putbit_pos_);
      } else {
        counts_.stopped = true;
      }
      putbit_size_ = putbit_capacity;
    }
  }
  // The buffer is emptied even when nothing was written, so store_byte() has room after packing
  // gave up or the sink refused.
  putbit_pos_ = 0;
}

void BitWriter::end_putbits() {
  if (counts_.unpackable) return;
  sync();
  // Seven zero bits complete a pending byte; the rest of them are dropped.
  putbits(7, 0);
  sync();
  bitbuf_ = 0;
  bitcount_ = 0;
  if (putbit_pos_ > 0) flush_putbits();
}

}  // namespace ekv::pack
