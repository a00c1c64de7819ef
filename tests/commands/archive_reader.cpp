/*
 * Walks an archive held in memory from header to header and rebuilds each member's data so that
 * tests can check it. For a member it cuts out the packed bytes, undoes the garbling, then copies
 * or decodes them, with SpanSource feeding the decoder and Collect gathering its output. The
 * stream position carries the walk: it stands at the packed data after a header is read and must
 * be moved past that data before the next one.
 */
#include "tests/commands/archive_reader.h"

#include "format/crc32.h"
#include "format/garble.h"
#include "format/header_stream.h"
#include "format/memory_stream.h"
#include "unpack/decode.h"

namespace ekv::test {

namespace {

class SpanSource final : public format::ByteSource {
 public:
  SpanSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Gives fewer bytes than asked near the end and 0 once the data is used up.
  size_t read(uint8_t* buffer, size_t count) override {
    const size_t n = std::min(count, size_ - pos_);
    std::copy(data_ + pos_, data_ + pos_ + n, buffer);
    pos_ += n;
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class Collect final : public unpack::DecodeSink {
 public:
  explicit Collect(std::vector<uint8_t>& out) : out_(out) {}
  bool write_decoded(const uint8_t* data, size_t count) override {
    out_.insert(out_.end(), data, data + count);
    return true;
  }

 private:
  std::vector<uint8_t>& out_;
};

}  // namespace

ReadArchive read_archive(const std::vector<uint8_t>& bytes, const std::string& password) {
  ReadArchive result;
  format::MemoryStream s(bytes);
  format::ArchiveState st;
  format::ReadSettings settings;
  if (format::find_header_in(false, s, st) < 0) return result;
  format::read_header_in(true, s, "TEST", result.archive_header, st, settings);
  format::Header h;
  while (s.tell() < s.length() && format::read_header_in(false, s, "TEST", h, st, settings) == 1) {
    ReadMember m;
    m.header = h;
    const size_t start = static_cast<size_t>(s.tell());
    // A truncated archive may hold less than the header promises, so the size is cut to the bytes
    // left.
    const size_t size = std::min<size_t>(h.compressed_size, bytes.size() - start);
    std::vector<uint8_t> packed(bytes.begin() + start, bytes.begin() + start + size);
    if (h.header_flags & format::flag_garbled) {
      pack::Garble cipher(password.empty() ? "?" : password, h.garble_modifier);
      cipher.garble(packed.data(), packed.size());
    }
    if (h.method == 0) {
      m.data = packed;
    } else {
      SpanSource source(packed.data(), packed.size());
      Collect sink(m.data);
      unpack::decode_member(h.method, source, static_cast<uint32_t>(packed.size()),
                            h.original_size, sink);
      // Surplus output is cut; too little stays short and makes crc_ok false.
      if (m.data.size() > h.original_size) m.data.resize(h.original_size);
    }
    m.crc_ok = m.data.size() == h.original_size &&
               format::crc32_of(m.data.data(), m.data.size()) == h.file_crc;
    result.members.push_back(std::move(m));
    s.seek(static_cast<int32_t>(start + h.compressed_size));
  }
  // h still holds the last header read, so an end marker, whose size is 0, shows here.
  result.ends_cleanly = h.header_size == 0;
  return result;
}

}  // namespace ekv::test
