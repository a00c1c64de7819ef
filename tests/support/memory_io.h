// In-memory byte sources and sinks for tests of the codecs and the format:
// a source that hands out at most `step` bytes a read (so that every refill
// path runs), a sink that records its pieces and can refuse past a limit,
// and a decoder sink that records pieces and progress and can stop.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/byte_stream.h"
#include "unpack/decode.h"

namespace ekv::test {

class MemorySource : public format::ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> data, size_t step = SIZE_MAX)
      : data_(std::move(data)), step_(step) {}
  MemorySource(const uint8_t* data, size_t size, size_t step = SIZE_MAX)
      : data_(data, data + size), step_(step) {}

  size_t read(uint8_t* buffer, size_t count) override {
    const size_t n = std::min({count, step_, data_.size() - pos_});
    if (n > 0) std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Bytes handed out so far.
  size_t position() const { return pos_; }

 private:
  std::vector<uint8_t> data_;
  size_t step_;
  size_t pos_ = 0;
};

class MemorySink : public format::ByteSink {
 public:
  // Refuses (returns false) once more than `limit` bytes have come.
  bool write(const uint8_t* data, size_t count) override {
    pieces.push_back(count);
    bytes.insert(bytes.end(), data, data + count);
    return bytes.size() <= limit;
  }

  std::vector<uint8_t> bytes;
  std::vector<size_t> pieces;
  size_t limit = SIZE_MAX;
};

class DecodedSink : public unpack::DecodeSink {
 public:
  // Asks the decoder to stop after `stop_after` pieces.
  explicit DecodedSink(size_t stop_after = SIZE_MAX) : stop_after_(stop_after) {}

  bool write_decoded(const uint8_t* data, size_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    pieces.push_back(count);
    return pieces.size() < stop_after_;
  }
  void progress(uint32_t produced) override { progress_calls.push_back(produced); }

  std::vector<uint8_t> bytes;
  std::vector<size_t> pieces;
  std::vector<uint32_t> progress_calls;

 private:
  size_t stop_after_;
};

}  // namespace ekv::test
