// The ring window shared by the decoders. It doubles as the output buffer:
// each time the write index reaches the end, the whole window goes to the
// sink and writing restarts at index 0, so a match reaches back across the
// hand-over. Every index stays inside the window whatever the stream says.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "unpack/bit_reader.h"
#include "unpack/decode.h"

namespace ekv::unpack {

class DecodeWindow {
 public:
  static constexpr uint32_t size = static_cast<uint32_t>(decode_window_size);
  // Bytes behind the window that a block copy may spill into or read from.
  static constexpr uint32_t slack = 32;

  DecodeWindow(DecodeSink& sink, const BitReader& reader)
      : sink_(sink), reader_(reader), bytes_(new uint8_t[size + slack]()) {
    sink_.progress(0);
  }

  uint8_t* bytes() { return bytes_.get(); }

  // Hands over the full window; `produced` counts every byte decoded so far,
  // including the rest of a match being copied. Returns false when decoding
  // must end (the result is then set).
  bool flush_full(uint64_t produced) {
    if (reader_.overrun()) {
      result_ = DecodeResult::overrun;
      return false;
    }
    sink_.progress(static_cast<uint32_t>(produced));
    if (!sink_.write_decoded(bytes_.get(), size)) {
      result_ = DecodeResult::stopped;
      return false;
    }
    return true;
  }

  // The last, partial window; its sink result no longer matters.
  DecodeResult finish(uint32_t w) {
    if (reader_.overrun()) return DecodeResult::overrun;
    if (w > 0) sink_.write_decoded(bytes_.get(), w);
    return DecodeResult::ok;
  }

  DecodeResult result() const { return result_; }

  // Copies a match of `length` bytes from `distance` back to write index w
  // (advanced). The copy behaves as one byte at a time, so a match may repeat
  // the bytes it produces. Returns false when a hand-over ended decoding.
  bool copy_match(uint32_t& w, uint32_t distance, uint32_t length, uint64_t produced) {
    if (copy_within(bytes_.get(), w, distance, length)) return true;
    return copy_across(w, distance, length, produced);
  }

  // The common case, for inner loops: a match that neither wraps nor fills
  // the window is copied as a block. Returns false (nothing done) otherwise.
  EKV_DECODE_INLINE static bool copy_within(uint8_t* window, uint32_t& w, uint32_t distance, uint32_t length) {
    // The block copy never brings w to the end: a match that fills the
    // window exactly takes the byte loop, which hands the window over.
    if (w + length >= size) [[unlikely]] return false;
    if (!copy_before_end(window, w, distance, length)) return false;
    w += length;
    return true;
  }

  // copy_within for a match known to end before the window's end, at write
  // index `start` (the caller advances it): false (nothing done) only when
  // its source wraps.
  EKV_DECODE_INLINE static bool copy_before_end(uint8_t* window, const uint32_t start, uint32_t distance, uint32_t length) {
    uint32_t source;
    if (distance <= start) [[likely]] {
      source = start - distance;
    } else {
      source = (start + 3 * size - distance) % size;
      if (source + length > size) return false;
    }
    uint8_t* out = window + start;
    const uint8_t* in = window + source;
    // Either the source lies behind (distance `reach` within the ring), or
    // ahead in the ring (older bytes), where forward reads stay ahead of
    // the writes. Chunks are safe when the two are a chunk apart.
    const uint32_t reach = source < start ? start - source : source - start;
    if (reach >= 16) [[likely]] {
      // Most matches are short: two chunks whatever the length, so that
      // the length takes no branch.
      if (length <= 32) {
        copy_two_chunks(out, in, length);
      } else {
        copy_chunks<16>(out, in, length);
      }
    } else if (reach >= 8) {
      copy_chunks<8>(out, in, length);
    } else if (reach == 1 && source < start) {
      std::memset(out, *in, length);
    } else if (reach != 0) {
      for (uint32_t i = 0; i < length; ++i) out[i] = in[i];
    }
    // reach 0: a distance of a whole window copies bytes onto themselves.
    return true;
  }

  // Byte by byte for a match whose source wraps but which ends before the
  // window's end (so no hand-over falls inside it), at write index w.
  [[gnu::noinline]] static void copy_wrapping_source(uint8_t* window, uint32_t w, uint32_t distance,
                                                     uint32_t length) {
    uint32_t source = (w + 3 * size - distance) % size;
    for (uint32_t i = 0; i < length; ++i) {
      window[w++] = window[source];
      if (++source == size) source = 0;
    }
  }

  // Byte by byte, wrapping both indexes and handing over the full window.
  bool copy_across(uint32_t& w, uint32_t distance, uint32_t length, uint64_t produced) {
    uint8_t* window = bytes_.get();
    uint32_t source = (w + 3 * size - distance) % size;
    for (uint32_t i = 0; i < length; ++i) {
      window[w] = window[source];
      if (++source == size) source = 0;
      if (++w == size) {
        w = 0;
        if (!flush_full(produced)) return false;
      }
    }
    return true;
  }

 private:
  // Whole chunks of N bytes, the last one running up to N - 1 bytes past
  // the match's end into the slack or into history that later matches may
  // still read: those bytes are saved first and put back afterwards. The
  // source is at least N bytes away, so no chunk reads what another wrote
  // (nor what the last one spills).
  template <size_t N>
  static void copy_chunks(uint8_t* out, const uint8_t* in, uint32_t length) {
    uint8_t beyond[slack];
    std::memcpy(beyond, out + length, slack);
    uint32_t i = 0;
    do {
      copy_chunk<N>(out + i, in + i);
      i += N;
    } while (i < length);
    std::memcpy(out + length, beyond, slack);
  }

  // copy_chunks<16> for a match of at most 32 bytes, always two chunks.
  EKV_DECODE_INLINE static void copy_two_chunks(uint8_t* out, const uint8_t* in, uint32_t length) {
    uint8_t beyond[32];
    std::memcpy(beyond, out + length, 32);
    copy_chunk<16>(out, in);
    copy_chunk<16>(out + 16, in + 16);
    std::memcpy(out + length, beyond, 32);
  }

  template <size_t N>
  static void copy_chunk(uint8_t* out, const uint8_t* in) {
    uint8_t chunk[N];
    std::memcpy(chunk, in, N);
    std::memcpy(out, chunk, N);
  }

  DecodeSink& sink_;
  const BitReader& reader_;
  std::unique_ptr<uint8_t[]> bytes_;
  DecodeResult result_ = DecodeResult::ok;
};

}  // namespace ekv::unpack
