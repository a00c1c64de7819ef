/*
 * Checks the CRC-32 code against well-known values and against itself. One call over the whole
 * data, two blocks in sequence and single-byte steps must agree on the finished value, while the
 * carry-less multiplication paths are held to the table path's register.
 */
#include "format/crc32.h"

#include <gtest/gtest.h>

#include <random>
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
  // The shifted term keeps the bytes from repeating every 256: index 0 gives 0, index 256 gives
  // 1824, which is 32 as a byte.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 3));
  const uint32_t whole = crc32_of(data.data(), data.size());
  // Split 0 passes an empty first block, which must leave the state unchanged.
  for (size_t split : {0, 1, 3, 7, 8, 9, 500, 999}) {
    Crc32 crc;
    crc.block(data.data(), split);
    crc.block(data.data() + split, data.size() - split);
    EXPECT_EQ(crc.value(), whole) << split;
  }
}

TEST(Crc32, ByteStepMatchesBlock) {
  // Starting from 0, the CRC of no bytes, works because crc_byte takes and returns finished
  // values.
  uint32_t value = 0;
  const std::string text = "123456789";
  for (char c : text) value = crc_byte(value, static_cast<uint8_t>(c));
  EXPECT_EQ(value, 0xCBF43926u);
}

// Each folding path must give the table's register for every length around
// its 16-, 32-, 64- and 128-byte steps, every alignment and any starting register.
TEST(Crc32, CarrylessFoldingMatchesTheTables) {
  struct Way {
    const char* name;
    bool available;
    uint32_t (*update)(uint32_t, const uint8_t*, size_t);
  } const ways[] = {
      {"128-bit", crc_clmul_available(), crc_update_clmul},
      {"256-bit", crc_wide_clmul_available(), crc_update_wide_clmul},
  };
  std::mt19937 gen(7);
  // The furthest read ends at 15 + 8960 = 8975, inside the buffer.
  std::vector<uint8_t> data(9000);
  for (auto& b : data) b = static_cast<uint8_t>(gen());
  std::vector<size_t> counts;
  for (size_t count = 0; count <= 600; ++count) counts.push_back(count);
  for (size_t count : {1000u, 4095u, 4096u, 4109u, 8191u, 8960u}) counts.push_back(count);
  int tried = 0;
  for (const Way& way : ways) {
    // Calling a path the CPU lacks could stop the program with an illegal instruction.
    if (!way.available) continue;
    ++tried;
    for (uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
      for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t count : counts) {
          ASSERT_EQ(way.update(start, data.data() + offset, count),
                    crc_update_table(start, data.data() + offset, count))
              << way.name << " start " << start << " offset " << offset << " count " << count;
        }
      }
    }
  }
  // Without the skip, a run that compared nothing would count as a pass.
  if (tried == 0) GTEST_SKIP() << "no carry-less multiplication on this CPU";
}

}  // namespace
}  // namespace ekv::format
