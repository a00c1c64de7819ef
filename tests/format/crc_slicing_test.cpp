// The table-driven CRC-32 against the bitwise definition, over lengths and
// alignments around its sixteen-byte steps.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "format/crc32.h"

namespace ekv::format {
namespace {

uint32_t bitwise_crc(const uint8_t* data, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

TEST(Crc32Slicing, MatchesTheBitwiseDefinition) {
  std::mt19937 gen(1);
  std::vector<uint8_t> data(300);
  for (auto& b : data) b = static_cast<uint8_t>(gen());
  for (size_t offset : {0u, 1u, 3u, 7u}) {
    for (size_t count = 0; offset + count <= data.size(); ++count) {
      ASSERT_EQ(crc32_of(data.data() + offset, count), bitwise_crc(data.data() + offset, count))
          << "offset " << offset << " count " << count;
    }
  }
}

}  // namespace
}  // namespace ekv::format
