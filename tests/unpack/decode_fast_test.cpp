// Method 4 decoder over hand-built streams.
#include <gtest/gtest.h>

#include "tests/unpack/lz_model.h"

namespace ekv::unpack::test {
namespace {

TEST(FastDecode, LiteralAndLongestRun) {
  BitWriter out;
  out.bit(0);          // length code 0: a literal
  out.put(8, 'R');
  out.ones(14);        // length code 254: match of 256
  out.put(10, 0);      // position 0: distance 1
  out.put(7, 0);
  EXPECT_EQ(out.bit_count(), 9u + 24u + 7u);
  const Decoded d = decode(4, out.bytes(), 257);
  ASSERT_EQ(d.report.result, DecodeResult::ok);
  EXPECT_EQ(d.text(), std::string(257, 'R'));
  EXPECT_EQ(d.report.packed_left, 0u);
}

TEST(FastDecode, LargestPositionCode) {
  std::vector<Item> items;
  for (int i = 0; i < 16000; ++i) items.push_back({false, static_cast<uint8_t>(i * 7)});
  items.push_back({true, 0, 10, 15872});
  BitWriter check;
  put_fast_item(check, items.back());
  EXPECT_EQ(check.bit_count(), 7u + 17u);  // "1110" and 3 bits, "1111" and 13 bits
  const std::vector<uint8_t> expected = expand(items);
  const Decoded d = decode(4, fast_stream(items), static_cast<uint32_t>(expected.size()));
  ASSERT_EQ(d.report.result, DecodeResult::ok);
  EXPECT_EQ(d.sink.bytes, expected);
}

TEST(FastDecode, RandomItemsMatchTheirExpansion) {
  std::vector<uint8_t> all_bytes(256);
  for (int i = 0; i < 256; ++i) all_bytes[i] = static_cast<uint8_t>(i);
  std::vector<uint32_t> lengths;
  for (uint32_t l = 3; l <= 256; ++l) lengths.push_back(l);
  const std::vector<Item> items = random_items({150000, 15872, all_bytes, lengths}, 5);
  const std::vector<uint8_t> expected = expand(items);
  const std::vector<uint8_t> packed = fast_stream(items);
  for (size_t piece : {size_t{3}, SIZE_MAX}) {
    const Decoded d = decode(4, packed, static_cast<uint32_t>(expected.size()), SIZE_MAX, piece);
    ASSERT_EQ(d.report.result, DecodeResult::ok);
    EXPECT_EQ(d.sink.bytes, expected);
    EXPECT_EQ(d.report.packed_left, 0u);
    EXPECT_EQ(d.sink.progress_calls.front(), 0u);
    EXPECT_EQ(d.sink.progress_calls.size(), d.sink.pieces.size());
  }
}

// Every bit pattern decodes, so zero bits past the packed bytes would read
// as literal zeros for ever: that is an overrun, whether forged or cut.
TEST(FastDecode, SymbolsBeyondThePackedBytesAreAnOverrun) {
  const Decoded forged = decode(4, std::vector<uint8_t>(30, 0), 1000000);
  EXPECT_EQ(forged.report.result, DecodeResult::overrun);
  EXPECT_TRUE(forged.sink.bytes.empty());

  std::vector<Item> items;
  for (int i = 0; i < 1000; ++i) items.push_back({false, 'w'});
  std::vector<uint8_t> packed = fast_stream(items);
  EXPECT_EQ(decode(4, packed, 1000).report.result, DecodeResult::ok);
  packed.pop_back();
  packed.pop_back();
  EXPECT_EQ(decode(4, packed, 1000).report.result, DecodeResult::overrun);
}

TEST(FastDecode, StopsWhenTheSinkHasSeenEnough) {
  std::vector<Item> items = {{false, 's'}};
  for (int i = 0; i < 400; ++i) items.push_back({true, 0, 256, 1});
  const Decoded d = decode(4, fast_stream(items), 102401, /*stop_after=*/2);
  EXPECT_EQ(d.report.result, DecodeResult::stopped);
  EXPECT_EQ(d.sink.pieces, (std::vector<size_t>{26624, 26624}));
}

// A match that ends exactly at the window's end hands the window over
// before the next byte is written (an early fault wrote past the window).
TEST(Decode, MatchEndingAtTheWindowEnd) {
  std::vector<Item> items;
  for (int i = 0; i < 26621; ++i) items.push_back({false, static_cast<uint8_t>(i % 251)});
  items.push_back({true, 0, 3, 100});
  items.push_back({false, 'E'});
  const std::vector<uint8_t> expected = expand(items);
  const HufCodes codes{Code(even_t_lengths()), Code(even_c_lengths()), Code(even_p_lengths())};
  const std::vector<uint8_t> streams[] = {huf_stream(items, codes), fast_stream(items)};
  for (int k = 0; k < 2; ++k) {
    const Decoded d = decode(k == 0 ? 1 : 4, streams[k], static_cast<uint32_t>(expected.size()));
    ASSERT_EQ(d.report.result, DecodeResult::ok);
    EXPECT_EQ(d.sink.bytes, expected);
    EXPECT_EQ(d.sink.pieces, (std::vector<size_t>{26624, 1}));
  }
}

// The block copies move whole chunks and may run past a match's end: every
// distance around the chunk sizes and near the window's size (sources just
// ahead of the write index in the ring), every short length, both methods.
TEST(Decode, BlockCopiesOfEveryReachAndLength) {
  std::vector<uint8_t> all_bytes(256);
  for (int i = 0; i < 256; ++i) all_bytes[i] = static_cast<uint8_t>(i);
  std::vector<uint32_t> lengths;
  for (uint32_t l = 3; l <= 40; ++l) lengths.push_back(l);
  lengths.push_back(255);
  lengths.push_back(256);
  std::vector<uint32_t> near, far_huf, far_fast;
  for (uint32_t d = 1; d <= 40; ++d) near.push_back(d);
  far_huf = near;
  far_fast = near;
  for (uint32_t d = 26584; d <= 26624; ++d) far_huf.push_back(d);
  for (uint32_t d = 15832; d <= 15872; ++d) far_fast.push_back(d);
  const HufCodes codes{Code(even_t_lengths()), Code(even_c_lengths()), Code(even_p_lengths())};
  for (const auto& distances : {near, far_huf, far_fast}) {
    const int method = &distances == &far_fast ? 4 : 1;
    SCOPED_TRACE(distances.back());
    const std::vector<Item> items = random_items({90000, 26624, all_bytes, lengths, distances}, 3);
    const std::vector<uint8_t> expected = expand(items);
    const std::vector<uint8_t> packed = method == 4 ? fast_stream(items) : huf_stream(items, codes);
    const Decoded d = decode(method, packed, static_cast<uint32_t>(expected.size()));
    ASSERT_EQ(d.report.result, DecodeResult::ok);
    EXPECT_EQ(d.sink.bytes, expected);
  }
}

TEST(FastDecode, DistancesBeyondTheDataStayInTheWindow) {
  const std::vector<Item> items = {{false, 'y'}, {true, 0, 6, 15872}};
  const Decoded d = decode(4, fast_stream(items), 7);
  std::vector<uint8_t> expected(7, 0);
  expected[0] = 'y';
  EXPECT_EQ(d.sink.bytes, expected);
}

}  // namespace
}  // namespace ekv::unpack::test
