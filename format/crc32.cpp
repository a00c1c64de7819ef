#include "format/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace ekv::format {
namespace {

// Sixteen tables for slicing-by-16: table[k][n] is the register change of
// byte n followed by k zero bytes, so sixteen bytes fold into the register
// with sixteen independent lookups. Built at compile time, so there is no
// start-up step.
constexpr int kSlices = 16;
using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr CrcTables make_crc_tables() {
  CrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    tables[0][n] = value;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < kSlices; ++k) {
      uint32_t previous = tables[k - 1][n];
      tables[k][n] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr CrcTables kTables = make_crc_tables();

inline uint32_t load_le32(const uint8_t* data) {
  uint32_t word;
  std::memcpy(&word, data, 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

}  // namespace

uint32_t crc_update(uint32_t crc, const uint8_t* data, size_t count) {
  const auto& t = kTables;
  while (count >= 16) {
    uint32_t w0 = load_le32(data) ^ crc;
    uint32_t w1 = load_le32(data + 4);
    uint32_t w2 = load_le32(data + 8);
    uint32_t w3 = load_le32(data + 12);
    crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
          t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
          t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
          t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    data += 16;
    count -= 16;
  }
  while (count-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
  return crc;
}

uint32_t crc_byte(uint32_t crc_value, uint8_t byte) {
  uint32_t crc = crc_value ^ 0xFFFFFFFFu;
  crc = (crc >> 8) ^ kTables[0][(crc ^ byte) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace ekv::format
