/*
 * Runs a decoder over packed bytes held in memory and records what it hands to its sink.
 * decode_to_memory chains a span source, an ungarbling source when the member is garbled, and the
 * recording sink, then judges the run by the decoder's report together with the sink's cut_short
 * flag. The CRC is returned but not compared with anything here.
 */
#include "unpack/decode_memory.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "format/byte_stream.h"
#include "format/crc32.h"
#include "format/garble.h"
#include "unpack/decode.h"

namespace ekv::unpack {

namespace {

class SpanSource final : public format::ByteSource {
 public:
  explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t read(uint8_t* buffer, size_t count) override {
    const size_t n = std::min(count, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

class RecordingSink final : public DecodeSink {
 public:
  RecordingSink(DecodedMember& out, size_t cap, const std::atomic<bool>& stop, void (*poll)())
      : out_(out), cap_(cap), stop_(stop), poll_(poll) {}

  bool write_decoded(const uint8_t* data, size_t count) override {
    // A piece is taken whole or not at all: with a cap of 100 and 60 bytes produced, 40 more pass
    // and 41 are refused. The stop flag is looked at only here, so it takes effect at the next
    // piece.
    if (count > cap_ - std::min(cap_, produced_) || stop_.load(std::memory_order_relaxed)) {
      // DecodeWindow::finish ignores this result and still reports ok, so a refused last piece
      // shows only in this flag.
      cut_short = true;
      return false;
    }
    produced_ += count;
    if (out_.has_bytes) out_.bytes.insert(out_.bytes.end(), data, data + count);
    out_.events.push_back({true, static_cast<uint32_t>(count)});
    crc_.block(data, count);
    return true;
  }
  void progress(uint32_t produced) override {
    if (poll_ != nullptr) poll_();
    out_.events.push_back({false, produced});
  }

  uint32_t crc() const { return crc_.value(); }
  bool cut_short = false;

 private:
  DecodedMember& out_;
  size_t cap_;
  size_t produced_ = 0;
  const std::atomic<bool>& stop_;
  void (*poll_)();
  format::Crc32 crc_;
};

}  // namespace

DecodedMember decode_to_memory(const MemberCoding& coding, std::span<const uint8_t> packed,
                               std::string_view password, size_t cap,
                               const std::atomic<bool>& stop, bool keep_bytes, void (*poll)()) {
  DecodedMember out;
  if (packed.size() != coding.compressed_size || (coding.garbled && password.empty())) return out;
  out.has_bytes = keep_bytes;
  // Capped, so that a huge size in the header cannot reserve more than the sink would accept.
  if (keep_bytes) out.bytes.reserve(std::min<size_t>(coding.original_size, cap));
  RecordingSink sink(out, cap, stop, poll);
  SpanSource plain(packed);
  std::unique_ptr<pack::Garble> garble;
  std::unique_ptr<pack::GarbleSource> ungarbled;
  format::ByteSource* source = &plain;
  if (coding.garbled) {
    garble = std::make_unique<pack::Garble>(password, coding.garble_modifier);
    ungarbled = std::make_unique<pack::GarbleSource>(plain, *garble);
    source = ungarbled.get();
  }
  const DecodeReport report =
      decode_member(coding.method, *source, coding.compressed_size, coding.original_size, sink);
  out.crc = sink.crc();
  out.clean = report.result == DecodeResult::ok && report.packed_left == 0 && !sink.cut_short;
  return out;
}

}  // namespace ekv::unpack
