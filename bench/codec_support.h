// In-memory sources and sinks for timing the codecs, and a member round
// trip shaped like the add and extract commands (packing falls back to
// storing; extraction runs the CRC over what it produces).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "format/byte_stream.h"
#include "format/crc32.h"
#include "pack/encode.h"
#include "unpack/decode.h"

namespace ekv::bench {

using Bytes = std::vector<uint8_t>;

inline Bytes read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class MemorySource : public format::ByteSource {
 public:
  explicit MemorySource(const Bytes& data) : data_(data) {}
  size_t read(uint8_t* buffer, size_t count) override {
    size_t n = std::min(count, data_.size() - pos_);
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const Bytes& data_;
  size_t pos_ = 0;
};

class MemorySink : public format::ByteSink {
 public:
  explicit MemorySink(bool keep) : keep_(keep) {}
  bool write(const uint8_t* data, size_t count) override {
    if (keep_) bytes.insert(bytes.end(), data, data + count);
    written += count;
    return true;
  }
  Bytes bytes;
  size_t written = 0;

 private:
  bool keep_;  // false: count only, like writing to /dev/null
};

class CrcSink : public unpack::DecodeSink {
 public:
  bool write_decoded(const uint8_t* data, size_t count) override {
    crc.block(data, count);
    produced += count;
    return true;
  }
  format::Crc32 crc;
  size_t produced = 0;
};

struct PackedMember {
  int method = 0;  // 0 when stored
  uint32_t original_size = 0;
  uint32_t file_crc = 0;
  size_t packed_size = 0;
  Bytes data;
};

// With keep false the packed bytes are only counted (member.packed_size).
inline PackedMember pack_member(const Bytes& input, int method, int max_compression = 0,
                               bool keep = true) {
  pack::EncodeParams params;
  params.method = method;
  params.max_compression = max_compression;
  params.bytes_to_pack = static_cast<int64_t>(input.size());
  PackedMember member;
  MemorySource source(input);
  MemorySink sink(keep);
  pack::EncodeResult r = pack::encode_member(source, sink, params);
  if (r.status == pack::EncodeStatus::unpackable) {
    MemorySource again(input);
    sink.bytes.clear();
    sink.written = 0;
    r = pack::store_member(again, sink, params);
    method = 0;
  }
  member.method = method;
  member.original_size = r.original_size;
  member.file_crc = r.file_crc;
  member.packed_size = sink.written;
  member.data = std::move(sink.bytes);
  return member;
}

// Extraction: decode (or copy a stored member) with the CRC; true when the
// CRC matches.
inline bool unpack_member(const PackedMember& member) {
  CrcSink sink;
  if (member.method == 0) {
    sink.write_decoded(member.data.data(), member.data.size());
  } else {
    MemorySource source(member.data);
    unpack::decode_member(member.method, source, static_cast<uint32_t>(member.data.size()),
                          member.original_size, sink);
  }
  return sink.crc.value() == member.file_crc;
}

}  // namespace ekv::bench
