// Decoding a member whose packed bytes are already in memory, into memory:
// the work a thread can do ahead of the one that writes the member out. The
// decoded bytes are kept with the order in which the decoder handed its
// pieces and progress counts to its sink, so that the writer can hand the
// same calls to its own sink later and nothing it shows or writes differs
// from decoding the member there and then.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ekv::unpack {

// What the decoder needs from the member's header.
struct MemberCoding {
  uint8_t method = 0;  // 1-4 (stored members are copied, not decoded)
  uint32_t compressed_size = 0;
  uint32_t original_size = 0;
  bool garbled = false;
  uint8_t garble_modifier = 0;

  bool operator==(const MemberCoding&) const = default;
};

// One call the decoder made on its sink.
struct DecodeEvent {
  bool piece = false;  // write_decoded of `value` bytes; else progress(value)
  uint32_t value = 0;
};

struct DecodedMember {
  std::vector<uint8_t> bytes;       // every piece, one after another (if kept)
  bool has_bytes = false;           // the pieces were kept, not only counted
  std::vector<DecodeEvent> events;  // the sink calls, in order
  uint32_t crc = 0;                 // CRC-32 of `bytes`
  // The decoder ended as for a sound member: every packed byte used, no
  // bad tables, no overrun, and neither the cap nor `stop` cut it short.
  bool clean = false;
};

// Decodes the packed bytes (compressed_size of them; ungarbled first with
// the password when garbled, which must then not be empty). Decoding gives
// up (clean false) once more than `cap` bytes come out or `stop` is set.
// Without keep_bytes only the sink calls and the CRC are kept (a test that
// writes nothing needs no more). `poll`, when given, is called at every
// progress count (the main thread lets a break act there; it may throw).
DecodedMember decode_to_memory(const MemberCoding& coding, std::span<const uint8_t> packed,
                               std::string_view password, size_t cap,
                               const std::atomic<bool>& stop, bool keep_bytes = true,
                               void (*poll)() = nullptr);

}  // namespace ekv::unpack
