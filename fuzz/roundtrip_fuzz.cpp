// Encode-then-decode round trip. The first bytes choose the configuration:
// method and -jm mode, garbling, a small block buffer, a trickling source,
// a debug override set, the archive position, and whether the data are
// stretched past the window sizes; the rest are the member's bytes. Packing
// ahead (without the archive position) must agree with the encoder: the
// same decision to give up at that position, else the same bytes. So must
// methods 1 and 2 with helpers parsing small segments ahead (run as they
// are posted, or every other one left to the encoder).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "format/crc32.h"
#include "format/garble.h"
#include "pack/encode.h"
#include "pack/encode_ahead.h"
#include "unpack/decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Source : public ekv::format::ByteSource {
 public:
  Source(const Bytes& data, size_t chunk) : data_(data), chunk_(chunk) {}
  size_t read(uint8_t* buffer, size_t count) override {
    size_t n = std::min({count, chunk_, data_.size() - pos_});
    // An empty input has no buffer at all: nothing may be copied from it.
    if (n == 0) return 0;
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const Bytes& data_;
  size_t chunk_;
  size_t pos_ = 0;
};

class Sink : public ekv::format::ByteSink {
 public:
  bool write(const uint8_t* data, size_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    return true;
  }
  Bytes bytes;
};

class Collect : public ekv::unpack::DecodeSink {
 public:
  bool write_decoded(const uint8_t* data, size_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    return true;
  }
  Bytes bytes;
};

// Runs the tasks posted at once, or every other one never.
class Helpers : public ekv::pack::TaskRunner {
 public:
  explicit Helpers(bool skip_some) : skip_some_(skip_some) {}
  int threads() const override { return 2; }
  void post(std::function<void()> task, int64_t rank) override {
    (void)rank;
    if (!skip_some_ || (posted_++ & 1) == 0) task();
  }

 private:
  bool skip_some_;
  unsigned posted_ = 0;
};

const char* const kDebug[] = {"", "m0", "m1", "m5", "w4096g2000", "w300g0", "d100", "h8",
                              "h15", "g1024", "w32767g27000", "d26624"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t config = data[0];
  const uint8_t flags = data[1];
  const uint32_t position = data[2] | (data[3] << 8);
  Bytes input(data + 4, data + size);
  if (flags & 0x80) {
    // Stretch past the windows: copies with a slowly changing twist.
    Bytes seed = input.empty() ? Bytes{0} : input;
    input.clear();
    for (uint32_t k = 0; input.size() < 70000; ++k) {
      for (uint8_t b : seed) input.push_back(static_cast<uint8_t>(b ^ (k >> 3)));
    }
  }

  ekv::pack::EncodeParams params;
  params.method = 1 + config % 4;
  params.max_compression = params.method == 4 ? 0 : (config / 4) % 5;
  params.output_position = position;
  params.bytes_to_pack = static_cast<int64_t>(input.size());
  if (flags & 0x01) params.huf_bufsiz = 2048;
  const bool garbled = flags & 0x02;
  const size_t chunk = (flags & 0x04) ? 1 + (config >> 4) * 97 : SIZE_MAX;
  if (params.method != 4 && (flags & 0x08)) {
    params.debug_letters = kDebug[(flags >> 4) % (sizeof kDebug / sizeof kDebug[0])];
  }
  ekv::pack::Garble garble("pw!", static_cast<uint8_t>(position >> 3));
  if (garbled) params.garble = &garble;

  Source source(input, chunk);
  Sink sink;
  ekv::pack::EncodeResult r = ekv::pack::encode_member(source, sink, params);
  if (r.status == ekv::pack::EncodeStatus::dictionary_too_large ||
      r.status == ekv::pack::EncodeStatus::size_too_large) {
    if (params.debug_letters.empty()) std::abort();
    return 0;
  }
  if (params.method <= 2 && params.debug_letters.empty()) {
    Helpers helpers(flags & 0x10);
    ekv::pack::EncodeParams split = params;
    split.helpers = &helpers;
    split.split.segment = 600 + (position % 9000);
    split.split.overlap = 1 + (position >> 8) % 3000;
    split.split.smallest_member = 0;
    Source again(input, chunk);
    Sink split_sink;
    const ekv::pack::EncodeResult s = ekv::pack::encode_member(again, split_sink, split);
    if (s.status != r.status || s.original_size != r.original_size ||
        s.compressed_size != r.compressed_size || s.file_crc != r.file_crc ||
        split_sink.bytes != sink.bytes) {
      std::abort();
    }
  }
  if (!garbled) {
    Source ahead_input(input, chunk);
    ekv::pack::AheadRecord ahead;
    ekv::pack::encode_ahead(ahead_input, params, SIZE_MAX, ahead);
    if (ekv::pack::gives_up_at(ahead, position) !=
        (r.status == ekv::pack::EncodeStatus::unpackable)) {
      std::abort();
    }
    if (r.status == ekv::pack::EncodeStatus::packed) {
      Sink replay;
      if (!ekv::pack::write_ahead(ahead, position, replay) || replay.bytes != sink.bytes ||
          ahead.original_size != r.original_size || ahead.file_crc != r.file_crc) {
        std::abort();
      }
    }
  }
  if (r.status == ekv::pack::EncodeStatus::unpackable) {
    // Packing gave up at a flush: nothing more was read after it.
    if (r.original_size > input.size() || r.compressed_size < r.original_size) std::abort();
    Source again(input, chunk);
    Sink stored;
    ekv::pack::EncodeResult s = ekv::pack::store_member(again, stored, params);
    if (s.status != ekv::pack::EncodeStatus::packed) std::abort();
    if (garbled) {
      garble.reset_password_cursor();
      garble.garble(stored.bytes.data(), stored.bytes.size());
    }
    if (stored.bytes != input || s.original_size != input.size() ||
        s.file_crc != ekv::format::crc32_of(input.data(), input.size())) {
      std::abort();
    }
    return 0;
  }
  if (r.status != ekv::pack::EncodeStatus::packed) std::abort();
  if (r.original_size != input.size() ||
      r.file_crc != ekv::format::crc32_of(input.data(), input.size())) {
    std::abort();
  }
  if (r.compressed_size != sink.bytes.size()) std::abort();
  if (!input.empty() && r.compressed_size >= r.original_size) std::abort();

  Source packed(sink.bytes, SIZE_MAX);
  Collect out;
  ekv::unpack::DecodeReport report;
  if (garbled) {
    garble.reset_password_cursor();
    ekv::pack::GarbleSource plain(packed, garble);
    report = ekv::unpack::decode_member(params.method, plain, r.compressed_size, r.original_size, out);
  } else {
    report = ekv::unpack::decode_member(params.method, packed, r.compressed_size, r.original_size, out);
  }
  if (report.result != ekv::unpack::DecodeResult::ok || report.packed_left != 0) std::abort();
  if (out.bytes != input) std::abort();
  return 0;
}
