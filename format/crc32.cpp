#include "format/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace ekv::format {
namespace {

// Eight tables for slicing-by-8: table[k][n] is the register change of byte n
// followed by k zero bytes. Built at compile time, so there is no start-up step.
using CrcTables = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
  CrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
    tables[0][n] = value;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < 8; ++k) {
      uint32_t previous = tables[k - 1][n];
      tables[k][n] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr CrcTables kTables = make_crc_tables();

}  // namespace

uint32_t crc_update(uint32_t crc, const uint8_t* data, size_t count) {
  while (count >= 8) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, data, 4);
    std::memcpy(&high, data + 4, 4);
    if constexpr (std::endian::native == std::endian::big) {
      low = __builtin_bswap32(low);
      high = __builtin_bswap32(high);
    }
    low ^= crc;
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
          kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^
          kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
    data += 8;
    count -= 8;
  }
  while (count-- > 0) crc = (crc >> 8) ^ kTables[0][(crc ^ *data++) & 0xFF];
  return crc;
}

uint32_t crc_byte(uint32_t crc_value, uint8_t byte) {
  uint32_t crc = crc_value ^ 0xFFFFFFFFu;
  crc = (crc >> 8) ^ kTables[0][(crc ^ byte) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace ekv::format
