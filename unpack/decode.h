// Decoders for the packed data of a member: methods 1-3 (LZ77 with Huffman
// blocks) and method 4 (LZ77 with fixed prefix codes).
//
// A decoder reads at most `packed_size` bytes from a byte source (the caller
// wraps the archive file, and the garble cipher when the member is garbled),
// produces the member's bytes in a 26624-byte ring window and hands the
// window to a sink each time it fills, then the last partial window. It keeps
// no state beyond one call, never prints and never ends the run; the caller
// prints the bad-data message and judges the CRC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/byte_stream.h"

namespace ekv::unpack {

// The ring window that doubles as the output buffer: every piece handed to
// the sink is this long except the last one of a member.
inline constexpr size_t decode_window_size = 26624;

enum class DecodeResult {
  ok,        // original_size bytes (or a few more, from a last match) delivered
  bad_data,  // the Huffman tables of a block are invalid: bad code lengths,
             // a length over 16, a count over the alphabet; window not flushed
  overrun,   // the symbols needed bits beyond the packed bytes (truncated or
             // forged member); the window holding them is not flushed
  stopped,   // the sink asked to stop (the pager has seen enough)
};

// The output side of a decoder (the role of write_decoded).
class DecodeSink {
 public:
  virtual ~DecodeSink() = default;
  // One piece of the member's bytes, in order. Returns false to stop
  // decoding this member; the result of the last piece is ignored.
  virtual bool write_decoded(const uint8_t* data, size_t count) = 0;
  // Bytes produced so far, counting a match being copied as a whole: 0 when
  // decoding starts, then just before each full window is handed over.
  virtual void progress(uint32_t produced) { (void)produced; }
};

struct DecodeReport {
  DecodeResult result = DecodeResult::ok;
  // The member's compressed_size after decoding: the packed bytes that the
  // format's bit reader (two bytes of read-ahead plus the byte in progress)
  // would not have fetched. 0 for a whole stream; non-zero marks the member
  // damaged (trailing bytes, a stream cut short, or bytes the source lacked).
  uint32_t packed_left = 0;
  // Bytes actually taken from the source (never more than packed_size; the
  // decoder reads ahead in blocks). The caller skips packed_size - bytes_read
  // to reach the next header.
  uint32_t bytes_read = 0;
};

// Methods 1-3.
DecodeReport huf_decode(format::ByteSource& packed, uint32_t packed_size,
                        uint32_t original_size, DecodeSink& out);
// Method 4.
DecodeReport fast_decode(format::ByteSource& packed, uint32_t packed_size,
                         uint32_t original_size, DecodeSink& out);
// Dispatch by method: 1-3 huf_decode, 4 fast_decode; any other method is
// bad_data without reading anything (stored members are copied by the caller).
DecodeReport decode_member(int method, format::ByteSource& packed,
                           uint32_t packed_size, uint32_t original_size,
                           DecodeSink& out);

}  // namespace ekv::unpack
