// Test helpers for the encoders: sources and sinks over vectors, a round
// trip through the decoders, and an item parser for methods 1-3 and 4
// streams that reads the block layout on its own, so tests can assert on the
// literals and matches an encoder chose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "format/byte_stream.h"
#include "format/crc32.h"
#include "format/garble.h"
#include "pack/encode.h"
#include "unpack/decode.h"
#include "tests/support/memory_io.h"

namespace ekv::pack::test {

using ekv::test::DecodedSink;
using ekv::test::MemorySink;
using ekv::test::MemorySource;

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// Text-like bytes with repeats at every distance, from a small vocabulary.
inline Bytes wordy_bytes(size_t n, uint32_t seed) {
  static const char* words[] = {"the ", "archive ", "member ", "window ", "of ", "and ",
                                "block ", "header\r\n", "packed ", "CRC ", "1990 ", "data "};
  std::mt19937 gen(seed);
  Bytes out;
  while (out.size() < n) {
    const char* w = words[gen() % 12];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(n);
  return out;
}

// n bytes in which no three-byte string occurs twice, then the first three
// bytes again at offset `distance` (when distance + 3 <= n), so the one
// possible match is known.
inline Bytes one_repeat_bytes(size_t n, size_t distance, uint32_t seed) {
  for (;; ++seed) {
    std::mt19937 gen(seed);
    std::vector<bool> seen(1u << 24);
    Bytes out;
    bool ok = true;
    while (out.size() < n && ok) {
      const bool forced = out.size() >= distance && out.size() < distance + 3;
      for (int tries = 0;; ++tries) {
        out.push_back(forced ? out[out.size() - distance] : static_cast<uint8_t>(gen()));
        if (out.size() < 3) break;
        const size_t e = out.size();
        const uint32_t t = (uint32_t{out[e - 3]} << 16) | (uint32_t{out[e - 2]} << 8) | out[e - 1];
        if (!seen[t] || e == distance + 3) {
          seen[t] = true;
          break;
        }
        out.pop_back();
        if (forced || tries > 1000) {
          ok = false;
          break;
        }
      }
    }
    if (ok) return out;
  }
}

inline Bytes read_file(const std::string& path, size_t limit = SIZE_MAX) {
  std::ifstream in(path, std::ios::binary);
  Bytes out;
  if (!in) return out;
  char buf[65536];
  while (out.size() < limit && in.read(buf, sizeof buf).gcount() > 0) {
    out.insert(out.end(), buf, buf + in.gcount());
  }
  if (out.size() > limit) out.resize(limit);
  return out;
}

struct Packed {
  EncodeResult result;
  Bytes bytes;
};

inline Packed pack(const Bytes& input, EncodeParams params, size_t chunk = SIZE_MAX) {
  if (params.bytes_to_pack < 0) params.bytes_to_pack = static_cast<int64_t>(input.size());
  MemorySource source(input, chunk);
  MemorySink sink;
  Packed out;
  out.result = encode_member(source, sink, params);
  out.bytes = sink.bytes;
  return out;
}

inline Bytes unpack_bytes(int method, const Bytes& packed, uint32_t original_size,
                          unpack::DecodeReport* report = nullptr) {
  MemorySource source(packed);
  DecodedSink sink;
  unpack::DecodeReport r = unpack::decode_member(method, source, static_cast<uint32_t>(packed.size()),
                                                 original_size, sink);
  if (report != nullptr) *report = r;
  return sink.bytes;
}

// ---- An independent reader of the packed layouts, for item-level checks ----

class TestBitReader {
 public:
  explicit TestBitReader(const Bytes& bytes) : bytes_(bytes) {}
  unsigned bit() {
    size_t byte = pos_ / 8;
    unsigned b = byte < bytes_.size() ? (bytes_[byte] >> (7 - pos_ % 8)) & 1 : 0;
    ++pos_;
    return b;
  }
  unsigned get(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  size_t pos() const { return pos_; }

 private:
  const Bytes& bytes_;
  size_t pos_ = 0;
};

struct Item {
  int length = 0;    // 0 for a literal
  int value = 0;     // literal byte or position (distance - 1)
  bool operator==(const Item&) const = default;
};

inline Item lit(int b) { return Item{0, b}; }
inline Item match(int length, int position) { return Item{length, position}; }

struct TestCode {
  std::vector<uint8_t> lengths;
  int single = -1;  // the one symbol of a code with no bits
  int decode(TestBitReader& in) const {
    if (single >= 0) return single;
    // Canonical: walk lengths in order, codes increasing within a length.
    unsigned code = 0;
    unsigned first = 0;
    int index = 0;
    std::vector<int> sorted;
    for (int len = 1; len <= 16; ++len)
      for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] == len) sorted.push_back(static_cast<int>(s));
    for (int len = 1; len <= 16; ++len) {
      code |= in.bit();
      int count = 0;
      for (uint8_t l : lengths) count += (l == len);
      if (code - first < static_cast<unsigned>(count)) return sorted[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }
};

struct BlockHeader {
  unsigned size = 0;
  std::vector<int> t_symbols;  // t_table symbols sent for the c lengths, with extra values
  TestCode t, c, p;
};

inline TestCode read_pt(TestBitReader& in, int n, int nbit, int special) {
  TestCode code;
  int count = static_cast<int>(in.get(nbit));
  if (count == 0) {
    code.single = static_cast<int>(in.get(nbit));
    return code;
  }
  code.lengths.assign(n, 0);
  for (int i = 0; i < count;) {
    int k = static_cast<int>(in.get(3));
    if (k == 7)
      while (in.bit()) ++k;
    code.lengths[i++] = static_cast<uint8_t>(k);
    if (i == special) i += static_cast<int>(in.get(2));
  }
  return code;
}

inline BlockHeader read_block_header(TestBitReader& in) {
  BlockHeader h;
  h.size = in.get(16);
  h.t = read_pt(in, 19, 5, 3);
  int count = static_cast<int>(in.get(9));
  if (count == 0) {
    h.c.single = static_cast<int>(in.get(9));
  } else {
    h.c.lengths.assign(510, 0);
    for (int i = 0; i < count;) {
      int s = h.t.decode(in);
      h.t_symbols.push_back(s);
      if (s == 0) {
        ++i;
      } else if (s == 1) {
        int r = static_cast<int>(in.get(4));
        h.t_symbols.push_back(r);
        i += r + 3;
      } else if (s == 2) {
        int r = static_cast<int>(in.get(9));
        h.t_symbols.push_back(r);
        i += r + 20;
      } else {
        h.c.lengths[i++] = static_cast<uint8_t>(s - 2);
      }
    }
  }
  h.p = read_pt(in, 17, 5, -1);
  return h;
}

// All items of a methods 1-3 stream of original_size bytes.
inline std::vector<Item> lzh_items(const Bytes& packed, size_t original_size,
                                   std::vector<BlockHeader>* headers = nullptr) {
  TestBitReader in(packed);
  std::vector<Item> items;
  size_t produced = 0;
  while (produced < original_size) {
    BlockHeader h = read_block_header(in);
    for (unsigned i = 0; i < h.size; ++i) {
      int s = h.c.decode(in);
      if (s < 256) {
        items.push_back(lit(s));
        ++produced;
      } else {
        int slot = h.p.decode(in);
        int position = slot <= 1 ? slot : (1 << (slot - 1)) + static_cast<int>(in.get(slot - 1));
        items.push_back(match(s - 253, position));
        produced += static_cast<size_t>(s - 253);
      }
    }
    if (headers != nullptr) headers->push_back(h);
    if (h.size == 0) break;
  }
  return items;
}

// All items of a method 4 stream.
inline std::vector<Item> fast_items(const Bytes& packed, size_t original_size,
                                    std::vector<size_t>* bit_positions = nullptr) {
  TestBitReader in(packed);
  std::vector<Item> items;
  size_t produced = 0;
  while (produced < original_size) {
    if (bit_positions != nullptr) bit_positions->push_back(in.pos());
    int k = 0;
    while (k < 7 && in.bit()) ++k;
    int v = static_cast<int>(in.get(k)) + (1 << k) - 1;
    if (v == 0) {
      items.push_back(lit(static_cast<int>(in.get(8))));
      ++produced;
      continue;
    }
    int j = 0;
    while (j < 4 && in.bit()) ++j;
    int p = static_cast<int>(in.get(9 + j)) + 512 * ((1 << j) - 1);
    items.push_back(match(v + 2, p));
    produced += static_cast<size_t>(v + 2);
  }
  return items;
}

// The index of the item that starts at byte offset `offset`, or -1.
inline int item_index_at(const std::vector<Item>& items, size_t offset) {
  size_t at = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (at == offset) return static_cast<int>(i);
    at += items[i].length == 0 ? 1 : static_cast<size_t>(items[i].length);
  }
  return -1;
}

inline Item item_at(const std::vector<Item>& items, size_t offset) {
  int i = item_index_at(items, offset);
  return i < 0 ? Item{-1, -1} : items[static_cast<size_t>(i)];
}

// Expands items back into bytes (checks the item list on its own).
inline Bytes expand(const std::vector<Item>& items) {
  Bytes out;
  for (const Item& it : items) {
    if (it.length == 0) {
      out.push_back(static_cast<uint8_t>(it.value));
    } else {
      for (int i = 0; i < it.length; ++i) out.push_back(out[out.size() - it.value - 1]);
    }
  }
  return out;
}

// Packs a bit string such as "0011 0101" (blanks ignored) into bytes.
inline Bytes bits_to_bytes(const std::string& bits) {
  Bytes out;
  int n = 0;
  for (char ch : bits) {
    if (ch != '0' && ch != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (ch == '1') out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

}  // namespace ekv::pack::test
