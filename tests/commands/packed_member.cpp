/*
 * Runs plain bytes through the encoders in memory to fill in a MemberSpec, and generates
 * repeatable text to feed them. The method recorded is the one that finally produced the bytes,
 * which may differ from the one requested.
 */
#include "tests/commands/packed_member.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "format/byte_stream.h"
#include "format/crc32.h"
#include "format/garble.h"
#include "pack/encode.h"
#include "tests/support/memory_io.h"

namespace ekv::extract_test {

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

MemberSpec packed_member(MemberSpec member, const Bytes& data, int method,
                         const std::string& password) {
  std::unique_ptr<pack::Garble> garble;
  if (!password.empty()) {
    garble = std::make_unique<pack::Garble>(password, member.garble_modifier);
    member.header_flags |= format::flag_garbled;
  }
  test::MemorySource input(data);
  test::MemorySink output;
  pack::EncodeParams params;
  params.method = method;
  params.bytes_to_pack = static_cast<int64_t>(data.size());
  params.garble = garble.get();
  pack::EncodeResult result = method == 0 ? pack::store_member(input, output, params)
                                          : pack::encode_member(input, output, params);
  if (result.status != pack::EncodeStatus::packed) {
    // Packing did not pay: store it, as the adding command would.
    test::MemorySource again(data);
    // Drop what the first attempt wrote, or it would precede the stored bytes in the member.
    output.bytes.clear();
    // The first attempt may have advanced the cipher, and the stored bytes must be garbled from
    // the password's start.
    if (garble) garble->reset_password_cursor();
    result = pack::store_member(again, output, params);
    method = 0;
  }
  member.method = static_cast<uint8_t>(method);
  member.data = output.bytes;
  member.original_size = static_cast<int64_t>(data.size());
  // Size and CRC describe the plain data, not the packed or garbled bytes.
  member.file_crc = format::crc32_of(data.data(), data.size());
  return member;
}

Bytes sample_text(size_t size, unsigned seed) {
  static const char* const words[] = {"archive ", "member ",  "window ", "header ", "\n",
                                      "volume ",  "extract ", "CRC ",    "data ",   "file "};
  Bytes out;
  unsigned state = seed;
  while (out.size() < size) {
    // Unsigned wraparound keeps this repeatable: seed 1 gives 1103527590, whose upper bits are
    // 16838, so the first word is index 8, "data ".
    state = state * 1103515245u + 12345u;
    const char* w = words[(state >> 16) % 10];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  // The last word may overshoot, so cut to the exact size.
  out.resize(size);
  return out;
}

}  // namespace ekv::extract_test
