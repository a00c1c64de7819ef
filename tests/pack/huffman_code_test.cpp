// The tree builder: its order decides the code lengths, so ties and the
// length fix are checked against lengths worked out by hand.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "pack/huffman_code.h"

namespace ekv::pack {
namespace {

struct Built {
  int root;
  std::vector<uint8_t> len;
  std::vector<uint16_t> code;
};

Built build(std::vector<uint16_t> freq, HuffmanBuilder& builder) {
  int n = static_cast<int>(freq.size());
  freq.resize(2 * freq.size());
  Built b;
  b.len.assign(n, 99);
  b.code.assign(n, 0xAAAA);
  b.root = builder.build_huffman_tree(n, freq.data(), b.len.data(), b.code.data());
  return b;
}

TEST(HuffmanCode, LengthsAndCodesFollowTheHeapOrder) {
  struct Case {
    const char* what;
    std::vector<uint16_t> freq;
    std::vector<uint8_t> len;
    std::vector<uint16_t> code;
  };
  const std::vector<Case> cases = {
      // The two leaves that leave the heap first get the longest codes.
      {"three ones and a two", {1, 1, 1, 2}, {3, 3, 2, 1}, {6, 7, 2, 0}},
      {"equal pair", {0, 5, 0, 5}, {0, 1, 0, 1}, {0, 0, 0, 1}},
      // Ties: the heap yields 0 and 3 first (freq 1), then 1; lengths go to
      // leaves in that order, so symbol 2 (the most frequent) gets 1 bit.
      {"ties between leaves", {1, 2, 4, 1}, {3, 2, 1, 3}, {6, 2, 0, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HuffmanBuilder builder;
    Built b = build(c.freq, builder);
    EXPECT_GE(b.root, static_cast<int>(c.freq.size()));
    EXPECT_EQ(b.len, c.len);
    for (size_t i = 0; i < c.len.size(); ++i) {
      if (c.len[i] != 0) {
        EXPECT_EQ(b.code[i], c.code[i]) << "symbol " << i;
      }
    }
  }
}

TEST(HuffmanCode, FewerThanTwoSymbolsGiveTheSymbolAsRoot) {
  HuffmanBuilder builder;
  Built one = build({0, 0, 9, 0}, builder);
  EXPECT_EQ(one.root, 2);
  EXPECT_EQ(one.len, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(one.code[2], 0);
  Built none = build({0, 0, 0, 0}, builder);
  EXPECT_EQ(none.root, 0);
}

class CountFixes : public EncodeObserver {
 public:
  void length_fix() override { ++fixes; }
  int fixes = 0;
};

TEST(HuffmanCode, SkewedFrequenciesAreBroughtToSixteenBits) {
  // Fibonacci frequencies make a tree 19 levels deep; three steps of the
  // fix give six lengths of 16, one of 15 and 13 down to 1.
  std::vector<uint16_t> freq = {1, 1};
  while (freq.size() < 20) freq.push_back(static_cast<uint16_t>(freq[freq.size() - 1] + freq[freq.size() - 2]));
  HuffmanBuilder builder;
  CountFixes fixes;
  builder.observer = &fixes;
  Built b = build(freq, builder);
  EXPECT_EQ(fixes.fixes, 3);
  uint32_t kraft = 0;
  for (uint8_t l : b.len) {
    ASSERT_GE(l, 1);
    ASSERT_LE(l, 16);
    kraft += 1u << (16 - l);
  }
  EXPECT_EQ(kraft, 65536u);
  // The rarest symbols keep the longest codes.
  EXPECT_EQ(b.len[0], 16);
  EXPECT_EQ(b.len[19], 1);
  // Lengths go to the leaves in heap order, not to the symbols' depths.
  EXPECT_EQ(b.len[5], 16);
  EXPECT_EQ(b.len[6], 15);
  EXPECT_EQ(b.len[7], 13);
  // Codes are canonical: within one length they rise with the symbol.
  for (size_t i = 1; i < b.len.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (b.len[i] == b.len[j]) { EXPECT_GT(b.code[i], b.code[j]); }
    }
  }
}

}  // namespace
}  // namespace ekv::pack
