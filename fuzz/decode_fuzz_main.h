// The body shared by the decoder fuzzers: the first three bytes give
// original_size (21 bits: up to 2 MiB, which bounds the work of a
// legitimately amplifying stream), the rest is the packed data. The real decoder and the
// reference must agree on the result, every byte handed over and, for a
// whole stream, the packed bytes left; the pieces must be whole windows but
// the last.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/decode_reference.h"
#include "unpack/decode.h"

namespace ekv::fuzz {

class SliceSource : public format::ByteSource {
 public:
  SliceSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t read(uint8_t* buffer, size_t count) override {
    // Deliver in uneven pieces so the reader's refill paths all run.
    size_t n = std::min({count, size_ - pos_, size_t{1} + (pos_ * 7) % 4093});
    // An empty input may come without a buffer: nothing is copied from it.
    if (n == 0) return 0;
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class CheckSink : public unpack::DecodeSink {
 public:
  bool write_decoded(const uint8_t* data, size_t count) override {
    if (last_was_short) std::abort();  // a short piece must be the last
    if (count != unpack::decode_window_size) last_was_short = true;
    bytes.insert(bytes.end(), data, data + count);
    return true;
  }
  std::vector<uint8_t> bytes;
  bool last_was_short = false;
};

inline void check_decoder(int method, const uint8_t* data, size_t size) {
  if (size < 3) return;
  const uint32_t original_size = (uint32_t{data[0]} << 16 | uint32_t{data[1]} << 8 | data[2]) & 0x1FFFFF;
  data += 3;
  size -= 3;
  SliceSource source(data, size);
  CheckSink sink;
  const unpack::DecodeReport report =
      unpack::decode_member(method, source, static_cast<uint32_t>(size), original_size, sink);
  ReferenceDecoder reference(data, size);
  const ReferenceDecoder::Outcome expected = method == 4 ? reference.fast(original_size) : reference.huf(original_size);
  if (report.result != expected.result) std::abort();
  if (sink.bytes != expected.bytes) std::abort();
  if (report.bytes_read > size) std::abort();
  if (report.result == unpack::DecodeResult::ok) {
    if (report.packed_left != expected.packed_left) std::abort();
    if (sink.bytes.size() < original_size || sink.bytes.size() > original_size + 255u) std::abort();
  }
}

}  // namespace ekv::fuzz
