#include "format/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ekv::format {
namespace {

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc32_of("", 0), 0x00000000u);
  EXPECT_EQ(crc32_of("a", 1), 0xE8B7BE43u);
  EXPECT_EQ(crc32_of("123456789", 9), 0xCBF43926u);
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(crc32_of(fox.data(), fox.size()), 0x414FA339u);
}

TEST(Crc32, BlocksOfAnySplitGiveTheSameValue) {
  std::vector<uint8_t> data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
  const uint32_t whole = crc32_of(data.data(), data.size());
  for (size_t split : {0, 1, 3, 7, 8, 9, 500, 999}) {
    Crc32 crc;
    crc.block(data.data(), split);
    crc.block(data.data() + split, data.size() - split);
    EXPECT_EQ(crc.value(), whole) << split;
  }
}

TEST(Crc32, ByteStepMatchesBlock) {
  uint32_t value = 0;
  const std::string text = "123456789";
  for (char c : text) value = crc_byte(value, static_cast<uint8_t>(c));
  EXPECT_EQ(value, 0xCBF43926u);
}

}  // namespace
}  // namespace ekv::format
