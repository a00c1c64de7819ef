// Test-side LZ77 items, their expansion (the meaning every decoder must
// reproduce), and writers of both stream formats for them.
#pragma once

#include <random>
#include <vector>

#include "tests/unpack/stream_writer.h"

namespace ekv::unpack::test {

struct Item {
  bool match = false;
  uint8_t literal = 0;
  uint32_t length = 0;    // 3..256
  uint32_t distance = 0;  // 1..
};

inline std::vector<uint8_t> expand(const std::vector<Item>& items) {
  std::vector<uint8_t> out;
  for (const Item& item : items) {
    if (!item.match) {
      out.push_back(item.literal);
      continue;
    }
    for (uint32_t i = 0; i < item.length; ++i) out.push_back(out[out.size() - item.distance]);
  }
  return out;
}

// Random items whose matches all reach into data already produced.
struct ItemMix {
  size_t total = 100000;         // bytes to produce at least
  uint32_t max_distance = 26622;
  std::vector<uint8_t> literals;  // the literals to choose from
  std::vector<uint32_t> lengths;  // the match lengths to choose from
  std::vector<uint32_t> distances = {};  // if given, the distances to choose from (those within reach)
};

inline std::vector<Item> random_items(const ItemMix& mix, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Item> items;
  size_t produced = 0;
  while (produced < mix.total) {
    Item item;
    if (produced > 0 && rng() % 3 != 0) {
      item.match = true;
      item.length = mix.lengths[rng() % mix.lengths.size()];
      const uint32_t reach = static_cast<uint32_t>(std::min<size_t>(produced, mix.max_distance));
      if (!mix.distances.empty()) {
        do {
          item.distance = mix.distances[rng() % mix.distances.size()];
        } while (item.distance > reach);
      } else {
        // Mostly short distances (the overlapping copies), some long ones.
        item.distance = rng() % 4 == 0 ? 1 + rng() % reach : 1 + rng() % std::min<uint32_t>(reach, 9);
      }
      produced += item.length;
    } else {
      item.literal = mix.literals[rng() % mix.literals.size()];
      ++produced;
    }
    items.push_back(item);
  }
  return items;
}

struct HufCodes {
  Code t, c, p;
};

// A complete code with lengths 4 and 5 over all 19 t_table symbols.
inline std::vector<uint8_t> even_t_lengths() {
  std::vector<uint8_t> l(19, 4);
  for (size_t i = 13; i < 19; ++i) l[i] = 5;
  return l;
}
// Every c_table symbol: two of length 8, the others 9.
inline std::vector<uint8_t> even_c_lengths() {
  std::vector<uint8_t> l(510, 9);
  l[0] = l[1] = 8;
  return l;
}
// Every position slot: fifteen of length 4, two of length 5.
inline std::vector<uint8_t> even_p_lengths() {
  std::vector<uint8_t> l(17, 4);
  l[15] = l[16] = 5;
  return l;
}
// Lengths 1, 2, ..., 16, 16 over `symbols` (a complete code reaching 16
// bits), 0 elsewhere.
inline std::vector<uint8_t> skewed_lengths(size_t n, const std::vector<unsigned>& symbols) {
  std::vector<uint8_t> l(n, 0);
  for (size_t i = 0; i < symbols.size(); ++i) l[symbols[i]] = static_cast<uint8_t>(std::min<size_t>(i + 1, 16));
  return l;
}

inline void put_huf_header(BitWriter& out, uint32_t count_field, const HufCodes& codes) {
  out.put(16, count_field);
  put_pt_code(out, codes.t.lengths, true);
  put_c_lengths(out, codes.c.lengths, codes.t);
  put_pt_code(out, codes.p.lengths, false);
}

inline void put_huf_item(BitWriter& out, const HufCodes& codes, const Item& item) {
  if (!item.match) {
    codes.c.put(out, item.literal);
    return;
  }
  codes.c.put(out, item.length + 253);
  put_position(out, codes.p, item.distance - 1);
}

// Methods 1-3: blocks of at most block_items items, all with the same codes.
inline std::vector<uint8_t> huf_stream(const std::vector<Item>& items, const HufCodes& codes,
                                       size_t block_items = 5000) {
  BitWriter out;
  for (size_t first = 0; first < items.size(); first += block_items) {
    const size_t n = std::min(block_items, items.size() - first);
    put_huf_header(out, static_cast<uint32_t>(n), codes);
    for (size_t i = first; i < first + n; ++i) put_huf_item(out, codes, items[i]);
  }
  out.put(7, 0);  // the encoder's closing bits
  return out.bytes();
}

// Method 4 codes.
inline void put_fast_item(BitWriter& out, const Item& item) {
  const uint32_t v = item.match ? item.length - 2 : 0;
  unsigned k = 0;
  while (k < 7 && v >= (2u << k) - 1) ++k;
  out.ones(k);
  if (k < 7) out.bit(0);
  if (k > 0) out.put(k, v - ((1u << k) - 1));
  if (!item.match) {
    out.put(8, item.literal);
    return;
  }
  const uint32_t p = item.distance - 1;
  unsigned j = 0;
  while (j < 4 && p >= 512 * ((2u << j) - 1)) ++j;
  out.ones(j);
  if (j < 4) out.bit(0);
  out.put(9 + j, p - 512 * ((1u << j) - 1));
}

inline std::vector<uint8_t> fast_stream(const std::vector<Item>& items) {
  BitWriter out;
  for (const Item& item : items) put_fast_item(out, item);
  out.put(7, 0);
  return out.bytes();
}

}  // namespace ekv::unpack::test
