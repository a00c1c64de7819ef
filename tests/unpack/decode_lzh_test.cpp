// Methods 1-3 decoder over hand-built streams.
#include <gtest/gtest.h>

#include "tests/unpack/lz_model.h"

namespace ekv::unpack::test {
namespace {

HufCodes even_codes() {
  return {Code(even_t_lengths()), Code(even_c_lengths()), Code(even_p_lengths())};
}

// A block whose three codes are all single symbols: count, then t, c and p
// in their count-0 forms (54 bits).
void put_single_block(BitWriter& out, uint32_t count_field, unsigned literal) {
  out.put(16, count_field);
  put_single(out, 5, 0);
  put_single(out, 9, literal);
  put_single(out, 5, 0);
}

TEST(HufDecode, SingleSymbolBlockCostsOnlyItsHeader) {
  BitWriter out;
  put_single_block(out, 5, 'A');
  const Decoded d = decode(1, out.bytes(), 5);
  EXPECT_EQ(d.report.result, DecodeResult::ok);
  EXPECT_EQ(d.text(), "AAAAA");
  EXPECT_EQ(d.report.packed_left, 0u);
}

// The format's reader fetches the two bytes of read-ahead and the byte in
// progress; bytes beyond those are left unread and mark the member damaged.
TEST(HufDecode, TrailingBytesAreLeftUnread) {
  struct Case { size_t extra; uint32_t packed_left; };
  // 54 header bits in 7 bytes; the reader would fetch ceil((54 + 16) / 8) = 9.
  for (const Case c : {Case{0, 0}, Case{2, 0}, Case{3, 1}, Case{10, 8}}) {
    SCOPED_TRACE(c.extra);
    BitWriter out;
    put_single_block(out, 3, 'z');
    std::vector<uint8_t> packed = out.bytes();
    packed.resize(packed.size() + c.extra, 0x5A);
    const Decoded d = decode(2, packed, 3);
    EXPECT_EQ(d.report.result, DecodeResult::ok);
    EXPECT_EQ(d.text(), "zzz");
    EXPECT_EQ(d.report.packed_left, c.packed_left);
    EXPECT_EQ(d.report.bytes_read, packed.size());
  }
}

TEST(HufDecode, BlockCountZeroStandsFor65536Symbols) {
  BitWriter out;
  put_single_block(out, 0, 'A');
  put_single_block(out, 1, 'B');
  out.put(7, 0);
  const Decoded d = decode(1, out.bytes(), 65537);
  ASSERT_EQ(d.report.result, DecodeResult::ok);
  ASSERT_EQ(d.sink.bytes.size(), 65537u);
  EXPECT_EQ(std::count(d.sink.bytes.begin(), d.sink.bytes.end(), 'A'), 65536);
  EXPECT_EQ(d.sink.bytes.back(), 'B');
  EXPECT_EQ(d.sink.pieces, (std::vector<size_t>{26624, 26624, 12289}));
  EXPECT_EQ(d.sink.progress_calls, (std::vector<uint32_t>{0, 26624, 53248}));
  EXPECT_EQ(d.report.packed_left, 0u);
}

TEST(Decode, EmptyMemberReadsOnlyTheInitialTwoBytes) {
  struct Case { size_t packed; uint32_t packed_left; };
  for (int method : {1, 4}) {
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{5, 3}}) {
      SCOPED_TRACE(testing::Message() << "method " << method << ", " << c.packed << " bytes");
      const Decoded d = decode(method, std::vector<uint8_t>(c.packed, 0xFF), 0);
      EXPECT_EQ(d.report.result, DecodeResult::ok);
      EXPECT_TRUE(d.sink.bytes.empty());
      EXPECT_TRUE(d.sink.pieces.empty());
      EXPECT_EQ(d.report.packed_left, c.packed_left);
    }
  }
}

TEST(Decode, SizesFrom2GiBUpDecodeNothing) {
  BitWriter out;
  put_single_block(out, 0, 'A');
  for (int method : {1, 4}) {
    const Decoded d = decode(method, out.bytes(), 0x80000000u);
    EXPECT_EQ(d.report.result, DecodeResult::ok);
    EXPECT_TRUE(d.sink.bytes.empty());
  }
}

TEST(Decode, OtherMethodsAreNotDecoded) {
  for (int method : {0, 5, -1}) {
    const Decoded d = decode(method, {1, 2, 3}, 3);
    EXPECT_EQ(d.report.result, DecodeResult::bad_data);
    EXPECT_EQ(d.report.bytes_read, 0u);
  }
}

// Literals and matches of every distance class, through window hand-overs,
// with the source delivering one byte, seven bytes or all at a time.
TEST(HufDecode, RandomItemsMatchTheirExpansion) {
  std::vector<uint8_t> all_bytes(256);
  for (int i = 0; i < 256; ++i) all_bytes[i] = static_cast<uint8_t>(i);
  std::vector<uint32_t> all_lengths;
  for (uint32_t l = 3; l <= 256; ++l) all_lengths.push_back(l);
  const ItemMix mix{200000, 26622, all_bytes, all_lengths};
  const std::vector<Item> items = random_items(mix, 7);
  const std::vector<uint8_t> expected = expand(items);
  const std::vector<uint8_t> packed = huf_stream(items, even_codes(), 3000);
  for (size_t piece : {size_t{1}, size_t{7}, SIZE_MAX}) {
    SCOPED_TRACE(piece);
    const Decoded d = decode(3, packed, static_cast<uint32_t>(expected.size()), SIZE_MAX, piece);
    ASSERT_EQ(d.report.result, DecodeResult::ok);
    EXPECT_EQ(d.sink.bytes, expected);
    EXPECT_EQ(d.report.packed_left, 0u);
    for (size_t i = 0; i + 1 < d.sink.pieces.size(); ++i) EXPECT_EQ(d.sink.pieces[i], 26624u);
  }
}

// Codes up to 16 bits (past the 12-bit lookup), lengths of 7 and more in the
// extended form, zero runs of every kind in the c_table lengths, and a
// t_table code whose lengths 4..6 are zero (the 2-bit run after the third).
TEST(HufDecode, LongCodesAndEveryLengthForm) {
  const std::vector<unsigned> c_symbols = {'e', 256, 't', 'a', 257, 258, 300, 'o', 509,
                                           'n', 0,   255, 260, 'i', 400, 'r', 'x'};
  std::vector<uint8_t> t_len(19, 4);
  t_len[3] = t_len[4] = t_len[5] = 0;  // c lengths 1..3 cannot be coded
  // The c code avoids lengths 1..3: the symbols above take 4, 4, 4, 4, 5,
  // ..., 16, 16 (weights 20480 of 65536), and further symbols of length 4
  // complete it.
  std::vector<uint8_t> c_len(510, 0);
  const unsigned lengths[] = {4, 4, 4, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16};
  for (size_t i = 0; i < c_symbols.size(); ++i) c_len[c_symbols[i]] = static_cast<uint8_t>(lengths[i]);
  unsigned filler = 1;
  uint32_t sum = 0;
  for (uint8_t l : c_len) sum += l ? 1u << (16 - l) : 0;
  while (sum < 65536) {
    while (c_len[filler] != 0) ++filler;
    c_len[filler] = 4;
    sum += 4096;
  }
  ASSERT_EQ(sum, 65536u);
  const HufCodes codes{Code(t_len), Code(c_len), Code(skewed_lengths(17, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}))};

  std::vector<uint8_t> literals;
  std::vector<uint32_t> match_lengths;
  for (unsigned s = 0; s < 510; ++s) {
    if (c_len[s] == 0) continue;
    if (s < 256) literals.push_back(static_cast<uint8_t>(s));
    else match_lengths.push_back(s - 253);
  }
  const std::vector<Item> items = random_items({60000, 26622, literals, match_lengths}, 11);
  const std::vector<uint8_t> expected = expand(items);
  const Decoded d = decode(1, huf_stream(items, codes, 20000), static_cast<uint32_t>(expected.size()));
  ASSERT_EQ(d.report.result, DecodeResult::ok);
  EXPECT_EQ(d.sink.bytes, expected);
  EXPECT_EQ(d.report.packed_left, 0u);
}

TEST(HufDecode, PositionSlotsZeroAndOne) {
  // "ab", then position 0 (distance 1) x3, then position 1 (distance 2) x4.
  const std::vector<Item> items = {{false, 'a'}, {false, 'b'}, {true, 0, 3, 1}, {true, 0, 4, 2}};
  const Decoded d = decode(1, huf_stream(items, even_codes()), 9);
  EXPECT_EQ(d.text(), "abbbbbbbb");
}

// A source index before index 0 takes its bytes from the end of the window;
// a match that passes the end is split by the hand-over of the full window.
TEST(HufDecode, MatchesAcrossTheWindowEnd) {
  std::vector<Item> items;
  for (int i = 0; i < 26600; ++i) items.push_back({false, static_cast<uint8_t>('a' + i % 26)});
  items.push_back({true, 0, 256, 26000});  // writes 26600..26855, crossing 26624
  items.push_back({true, 0, 200, 26500});  // source from the window's end
  const std::vector<uint8_t> expected = expand(items);
  const Decoded d = decode(1, huf_stream(items, even_codes()), static_cast<uint32_t>(expected.size()));
  ASSERT_EQ(d.report.result, DecodeResult::ok);
  EXPECT_EQ(d.sink.bytes, expected);
  EXPECT_EQ(d.sink.pieces, (std::vector<size_t>{26624, expected.size() - 26624}));
  EXPECT_EQ(d.sink.progress_calls, (std::vector<uint32_t>{0, 26600 + 256}));
}

// Distances reaching before the first byte or beyond the window come from
// no correct stream; the copy stays inside the (zero-filled) window.
TEST(HufDecode, DistancesBeyondTheDataStayInTheWindow) {
  const std::vector<Item> items = {{true, 0, 5, 1}, {false, 'x'}, {true, 0, 10, 65536}, {true, 0, 4, 26624}};
  const Decoded d = decode(1, huf_stream(items, even_codes()), 20);
  ASSERT_EQ(d.report.result, DecodeResult::ok);
  std::vector<uint8_t> expected(20, 0);
  expected[5] = 'x';
  // position 26623 (distance 26624) copies bytes onto themselves: zeros.
  EXPECT_EQ(d.sink.bytes, expected);
}

TEST(HufDecode, StopsWhenTheSinkHasSeenEnough) {
  BitWriter out;
  put_single_block(out, 0, 'q');
  const Decoded d = decode(1, out.bytes(), 65536, /*stop_after=*/1);
  EXPECT_EQ(d.report.result, DecodeResult::stopped);
  EXPECT_EQ(d.sink.pieces, (std::vector<size_t>{26624}));
}

// Each case breaks one field of the first block's header.
TEST(HufDecode, BadTablesAreBadData) {
  const HufCodes good = even_codes();
  struct Case {
    const char* what;
    void (*header)(BitWriter&, const HufCodes&);
  };
  const Case cases[] = {
      {"t count over 19", [](BitWriter& o, const HufCodes&) { o.put(16, 1); o.put(5, 20); }},
      {"t single symbol 19", [](BitWriter& o, const HufCodes&) { o.put(16, 1); put_single(o, 5, 19); }},
      {"t length 17", [](BitWriter& o, const HufCodes&) { o.put(16, 1); o.put(5, 19); o.ones(13); o.bit(0); }},
      {"t length 20 (thirteen ones)", [](BitWriter& o, const HufCodes&) { o.put(16, 1); o.put(5, 19); o.ones(16); }},
      {"t code incomplete", [](BitWriter& o, const HufCodes&) {
         o.put(16, 1);
         std::vector<uint8_t> l(19, 5);
         put_pt_code(o, l, true);  // 19 of 32 code points
       }},
      {"t code over-full", [](BitWriter& o, const HufCodes&) {
         o.put(16, 1);
         put_pt_code(o, std::vector<uint8_t>(19, 4), true);  // 19 of 16
       }},
      {"t code doubly full", [](BitWriter& o, const HufCodes&) {
         o.put(16, 1);
         std::vector<uint8_t> l(19, 0);
         for (int i = 0; i < 4; ++i) l[i] = 1;  // weights add up to 131072
         put_pt_code(o, l, true);
       }},
      {"c count over 510", [](BitWriter& o, const HufCodes& c) {
         o.put(16, 1);
         put_pt_code(o, c.t.lengths, true);
         o.put(9, 511);
       }},
      {"c single symbol 510", [](BitWriter& o, const HufCodes&) {
         o.put(16, 1);
         put_single(o, 5, 0);
         put_single(o, 9, 510);
       }},
      {"c zero run past the alphabet", [](BitWriter& o, const HufCodes& c) {
         o.put(16, 1);
         put_pt_code(o, c.t.lengths, true);
         o.put(9, 510);
         c.t.put(o, 2);
         o.put(9, 511);  // 531 zero lengths
       }},
      {"c code incomplete", [](BitWriter& o, const HufCodes& c) {
         o.put(16, 1);
         put_pt_code(o, c.t.lengths, true);
         std::vector<uint8_t> l(510, 9);  // 510 of 512 code points
         put_c_lengths(o, l, c.t);
       }},
      {"c code of one length-1 symbol", [](BitWriter& o, const HufCodes& c) {
         o.put(16, 1);
         put_pt_code(o, c.t.lengths, true);
         std::vector<uint8_t> l(510, 0);
         l['a'] = 1;
         put_c_lengths(o, l, c.t);
       }},
      {"p count over 17", [](BitWriter& o, const HufCodes& c) {
         o.put(16, 1);
         put_pt_code(o, c.t.lengths, true);
         put_c_lengths(o, c.c.lengths, c.t);
         o.put(5, 18);
       }},
      {"p single symbol 17", [](BitWriter& o, const HufCodes& c) {
         o.put(16, 1);
         put_pt_code(o, c.t.lengths, true);
         put_c_lengths(o, c.c.lengths, c.t);
         put_single(o, 5, 17);
       }},
      {"p code incomplete", [](BitWriter& o, const HufCodes& c) {
         o.put(16, 1);
         put_pt_code(o, c.t.lengths, true);
         put_c_lengths(o, c.c.lengths, c.t);
         put_pt_code(o, std::vector<uint8_t>(17, 5), false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter out;
    c.header(out, good);
    out.put(32, 0x12345678);
    const Decoded d = decode(1, out.bytes(), 100);
    EXPECT_EQ(d.report.result, DecodeResult::bad_data);
    EXPECT_TRUE(d.sink.bytes.empty());
  }
}

// The same header is accepted when nothing is broken, so the cases above
// fail for the field they break.
TEST(HufDecode, BadTableCasesStartFromAGoodHeader) {
  const HufCodes good = even_codes();
  BitWriter out;
  put_huf_header(out, 1, good);
  put_huf_item(out, good, {false, 'k'});
  EXPECT_EQ(decode(1, out.bytes(), 1).text(), "k");
}

// Zero bits past the packed bytes read as blocks of 65536 zero literals (a
// count of 0 and single-symbol codes): a forged header of a few bytes with a
// huge size would otherwise decode into gigabytes of zeros.
TEST(HufDecode, SymbolsBeyondThePackedBytesAreAnOverrun) {
  const Decoded forged = decode(1, {0, 0, 0, 0}, 0x7FFFFFFF);
  EXPECT_EQ(forged.report.result, DecodeResult::overrun);
  EXPECT_TRUE(forged.sink.bytes.empty());

  const std::vector<Item> items = random_items({40000, 26622, {'a', 'b', 'c'}, {3, 4, 50}}, 3);
  const std::vector<uint8_t> expected = expand(items);
  std::vector<uint8_t> packed = huf_stream(items, even_codes());
  packed.resize(packed.size() / 2);
  const Decoded cut = decode(1, packed, static_cast<uint32_t>(expected.size()));
  EXPECT_EQ(cut.report.result, DecodeResult::overrun);
  EXPECT_LT(cut.sink.bytes.size(), expected.size());
}

// The boundary: symbols ending on the last bit of the packed bytes are fine,
// one bit further is an overrun.
TEST(HufDecode, OverrunBoundary) {
  const HufCodes codes = even_codes();
  BitWriter out;
  put_huf_header(out, 100, codes);
  unsigned n = 0;
  while (out.bit_count() % 8 != 0 || n < 8) {
    put_huf_item(out, codes, {false, 'm'});  // 9 bits each
    ++n;
  }
  const std::vector<uint8_t> exact = out.bytes();
  EXPECT_EQ(decode(1, exact, n).report.result, DecodeResult::ok);
  std::vector<uint8_t> short_by_one = exact;
  short_by_one.pop_back();
  EXPECT_EQ(decode(1, short_by_one, n).report.result, DecodeResult::overrun);
  EXPECT_EQ(decode(1, short_by_one, n - 1).report.result, DecodeResult::ok);
}

// A source that ends before packed_size (a truncated archive) supplies zero
// bits and never counts as a whole stream.
TEST(HufDecode, ShortSourceIsDamaged) {
  BitWriter out;
  put_single_block(out, 3, 'z');
  std::vector<uint8_t> packed = out.bytes();
  MemorySource source(packed);
  DecodedSink sink;
  const DecodeReport report = huf_decode(source, static_cast<uint32_t>(packed.size() + 10), 3, sink);
  EXPECT_EQ(report.result, DecodeResult::ok);
  EXPECT_EQ(report.bytes_read, packed.size());
  EXPECT_NE(report.packed_left, 0u);
}

}  // namespace
}  // namespace ekv::unpack::test
