// Exact packed bytes and bit-level forms, derived by hand from the layout
// rules, and the rule that decides when packing does not pay.
#include <gtest/gtest.h>

#include "tests/pack/encode_support.h"

namespace ekv::pack::test {
namespace {

EncodeParams method(int m, std::string_view debug = {}) {
  EncodeParams p;
  p.method = m;
  p.debug_letters = debug;
  return p;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

TEST(PackedBytes, HandDerivedFixtures) {
  struct Case {
    const char* what;
    int method;
    const char* debug;
    std::string input;
    std::string bits;
  };
  const Case cases[] = {
      // Literal 'a', then length 3 (1 0 0) at distance 1 (ten zero bits).
      {"method 4, a run of four", 4, "", "aaaa", "0 01100001  100  0 000000000  00"},
      // Length 4 is 1 0 1.
      {"method 4, a run of five", 4, "", "aaaaa", "0 01100001  101  0 000000000  00"},
      // Length 19: v = 17 is 1111 0 then 2 in 4 bits.
      {"method 4, a run of twenty", 4, "", repeat('a', 20),
       "0 01100001  1111 0 0010  0 000000000  0000"},
      // One literal and one match(19, 0); both codes of one bit. c lengths:
      // 97 zeros (2 + 77), length 1, 174 zeros (2 + 154), length 1; the
      // code-length code has lengths 0 0 1 1; one position slot.
      {"method 1, a run of twenty", 1, "", repeat('a', 20),
       "0000000000000010"
       "00100 000 000 001 00 001"
       "100010001 0 001001101 1 0 010011010 1"
       "00000 00000"
       "0 1"
       "00"},
      {"method 3 parses the same run alike", 3, "", repeat('a', 20),
       "0000000000000010"
       "00100 000 000 001 00 001"
       "100010001 0 001001101 1 0 010011010 1"
       "00000 00000"
       "0 1"
       "00"},
      // Without chain candidates every item is a literal: one symbol, so the
      // c code is sent in its one-symbol form and the literals take no bits.
      {"method 1, one literal repeated (one-symbol forms)", 1, "m0", repeat('a', 1000),
       "0000001111101000 00000 00000 000000000 001100001 00000 00000 00"},
      // 'A' and 'U': the c lengths hold a run of 65 zeros, a one, a run of
      // exactly 19 zeros (symbol 0, symbol 1 with 15), a one. t code lengths
      // 3 3 2 1 (codes 110 111 10 0), sent with the two-bit zero count 0.
      {"method 1, two literals around a run of 19 zero lengths", 1, "m0",
       "AAAAAAAAUUUUUUUU",
       "0000000000010000"
       "00100 011 011 010 00 001"
       "001010110 10 000101101 0 110 111 1111 0"
       "00000 00000"
       "00000000 11111111"
       "000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packed packed = pack(bytes_of(c.input), method(c.method, c.debug));
    ASSERT_EQ(packed.result.status, EncodeStatus::packed);
    Bytes expected = bits_to_bytes(c.bits);
    EXPECT_EQ(packed.bytes, expected);
    EXPECT_EQ(packed.result.compressed_size, expected.size());
    EXPECT_EQ(unpack_bytes(c.method, packed.bytes, packed.result.original_size), bytes_of(c.input));
  }
}

TEST(PackedBytes, RunOfNineteenZeroLengthsUsesSymbolsZeroAndOne) {
  std::vector<BlockHeader> headers;
  Packed packed = pack(bytes_of("AAAAAAAAUUUUUUUU"), method(1, "m0"));
  lzh_items(packed.bytes, 16, &headers);
  ASSERT_EQ(headers.size(), 1u);
  // 65 zeros: symbol 2 with 45; length 1; 19 zeros: 0, then 1 with 15; length 1.
  EXPECT_EQ(headers[0].t_symbols, (std::vector<int>{2, 45, 3, 0, 1, 15, 3}));
}

// A compressible tail keeps short test inputs packable, so their streams
// reach the sink.
Bytes with_tail(Bytes input) {
  input.insert(input.end(), 20000, 'Q');
  return input;
}

TEST(PackedBytes, MethodFourCodes) {
  // A run of 257 bytes is a literal and one match of 256 (fourteen ones).
  Packed run = pack(Bytes(257, 'x'), method(4));
  EXPECT_EQ(run.bytes, bits_to_bytes("0 01111000  1111111 1111111  0 000000000  0000000"));

  // Distance 15800 (position 15799): four ones and 8119 in 13 bits; one
  // byte farther is out of reach.
  for (size_t distance : {15800u, 15801u}) {
    SCOPED_TRACE(distance);
    Bytes input = with_tail(one_repeat_bytes(distance + 3, distance, 7));
    Packed packed = pack(input, method(4));
    ASSERT_EQ(packed.result.status, EncodeStatus::packed);
    std::vector<size_t> bit_positions;
    std::vector<Item> items = fast_items(packed.bytes, input.size(), &bit_positions);
    EXPECT_EQ(expand(items), input);
    int at = item_index_at(items, distance);
    ASSERT_GE(at, 0);
    if (distance == 15800) {
      EXPECT_EQ(items[at], match(3, 15799));
      TestBitReader in(packed.bytes);
      for (size_t i = 0; i < bit_positions[at]; ++i) in.bit();
      EXPECT_EQ(in.get(3), 0b100u);
      EXPECT_EQ(in.get(4), 0b1111u);
      EXPECT_EQ(in.get(13), 8119u);
    } else {
      EXPECT_EQ(items[at].length, 0);
    }
  }
}

TEST(PackedBytes, MethodFourSecondWindowLoadHasNoHistory) {
  Bytes input(30721, 'z');
  Packed packed = pack(input, method(4));
  std::vector<Item> items = fast_items(packed.bytes, input.size());
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items.back(), lit('z'));
  EXPECT_EQ(expand(items), input);
}

TEST(PackedBytes, EmptyInput) {
  // Methods 1-3 write an empty block (seven bytes), which is no smaller than
  // nothing: the member is to be stored. Method 4 writes nothing at all.
  for (int m : {1, 2, 3}) {
    Packed packed = pack({}, method(m));
    EXPECT_EQ(packed.result.status, EncodeStatus::unpackable);
    EXPECT_EQ(packed.result.compressed_size, 7u);
    EXPECT_TRUE(packed.bytes.empty());
  }
  Packed fast = pack({}, method(4));
  EXPECT_EQ(fast.result.status, EncodeStatus::packed);
  EXPECT_EQ(fast.result.compressed_size, 0u);
  EXPECT_EQ(fast.result.original_size, 0u);
  EXPECT_EQ(fast.result.file_crc, 0u);
}

TEST(PackedBytes, LongRunIsOneLiteralThenMatchesOf256AtDistanceOne) {
  Bytes input(1000, 'r');
  for (int m : {1, 2, 3, 4}) {
    SCOPED_TRACE(m);
    Packed packed = pack(input, method(m));
    std::vector<Item> items = m == 4 ? fast_items(packed.bytes, input.size())
                                     : lzh_items(packed.bytes, input.size());
    std::vector<Item> expected = {lit('r'), match(256, 0), match(256, 0), match(256, 0),
                                  match(231, 0)};
    EXPECT_EQ(items, expected);
  }
}

TEST(PackedBytes, LazyRuleForThreeByteMatchesFarBack) {
  // A 3-byte repeat at distance 16385 is used by methods 1 and 2; at 16386
  // it goes out as literals. Method 3 takes both.
  for (size_t distance : {16385u, 16386u}) {
    Bytes input = with_tail(one_repeat_bytes(distance + 3, distance, 11));
    for (int m : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "method " << m << " distance " << distance);
      Packed packed = pack(input, method(m));
      ASSERT_EQ(packed.result.status, EncodeStatus::packed);
      std::vector<Item> items = lzh_items(packed.bytes, input.size());
      EXPECT_EQ(expand(items), input);
      bool used = item_at(items, distance) == match(3, static_cast<int>(distance) - 1);
      EXPECT_EQ(used, m == 3 || distance == 16385);
    }
  }
}

TEST(PackedBytes, LazyParseDefersToALongerMatch) {
  // At offset 11 "abc" (3) loses to "bcdefg" (6) one byte later; method 3
  // takes the first match it finds.
  Bytes input = with_tail(bytes_of("abcXbcdefgYabcdefgZ"));
  std::vector<Item> lazy;
  for (char ch : std::string("abcXbcdefgYa")) lazy.push_back(lit(ch));
  lazy.push_back(match(6, 7));
  lazy.push_back(lit('Z'));
  std::vector<Item> greedy;
  for (char ch : std::string("abcXbcdefgY")) greedy.push_back(lit(ch));
  greedy.push_back(match(3, 10));
  greedy.push_back(match(4, 7));
  greedy.push_back(lit('Z'));
  for (int m : {1, 2, 3}) {
    SCOPED_TRACE(m);
    Packed packed = pack(input, method(m));
    std::vector<Item> items = lzh_items(packed.bytes, input.size());
    EXPECT_EQ(expand(items), input);
    const std::vector<Item>& expected = m == 3 ? greedy : lazy;
    ASSERT_GE(items.size(), expected.size());
    EXPECT_EQ(std::vector<Item>(items.begin(), items.begin() + static_cast<long>(expected.size())),
              expected);
  }
}

TEST(PackedBytes, DictionaryLoweredAtTheEndOfInput) {
  // Method 1 with 32744 bytes: the second load brings 1000 bytes, after the
  // last slide (shift 1000) the read finds the end, and the final pass keeps
  // 516 bytes unparsed (random bytes, all literals). dicsiz becomes
  // keep - remaining - 1 = 26624 - 516 - 1 = 26107, so at the first search of
  // the final pass a repeat at position value 26107 is refused and one at
  // 26106 is taken.
  const size_t total = 32744;
  const size_t second = 32229;  // offset of the repeat: 515 bytes from the end
  for (size_t first : {6121u, 6122u}) {
    SCOPED_TRACE(first);
    Bytes tail = one_repeat_bytes(total - first, second - first, 21);
    tail[second - first + 3] = tail[3];  // a 4-byte repeat, beyond the lazy 3-byte rule
    Bytes input(first, 0);
    input.insert(input.end(), tail.begin(), tail.end());
    Packed packed = pack(input, method(1));
    ASSERT_EQ(packed.result.status, EncodeStatus::packed);
    std::vector<Item> items = lzh_items(packed.bytes, input.size());
    EXPECT_EQ(expand(items), input);
    if (first == 6121) {
      EXPECT_EQ(item_at(items, second), lit(input[second]));
    } else {
      EXPECT_EQ(item_at(items, second), match(4, 26106));
    }
  }
}

TEST(PackedBytes, ZeroedWindowPastTheDataDecidesBetweenCandidates) {
  // The closing "XYZ" compares past the end of the data, where the window
  // holds zeros: the older "XYZ" followed by zeros matches longer than the
  // newer "XYZQ", so although both give 3 bytes after clipping, the match
  // refers to the older one.
  std::string text = std::string("XYZ") + std::string(4, '\0') + std::string(300, 'a') + "XYZQ" +
                     std::string(300, 'b') + "XYZ";
  Bytes input(text.begin(), text.end());
  const size_t last = input.size() - 3;
  for (int m : {3, 4}) {
    SCOPED_TRACE(m);
    Packed packed = pack(input, method(m));
    ASSERT_EQ(packed.result.status, EncodeStatus::packed);
    std::vector<Item> items = m == 4 ? fast_items(packed.bytes, input.size())
                                     : lzh_items(packed.bytes, input.size());
    EXPECT_EQ(expand(items), input);
    EXPECT_EQ(item_at(items, last), match(3, static_cast<int>(last) - 1));
  }
}

// Counts sink writes: the first flush ends on a 512-byte boundary of the
// archive, later ones are 512 bytes.
TEST(Unpackable, FlushesAlignToTheArchive) {
  Bytes input = wordy_bytes(200000, 3);
  for (uint32_t start : {0u, 1u, 300u, 500u, 511u, 512u, 1000u}) {
    for (int m : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "start " << start << " method " << m);
      EncodeParams p = method(m);
      p.output_position = start;
      p.bytes_to_pack = static_cast<int64_t>(input.size());
      MemorySource source(input);
      MemorySink sink;
      EncodeResult r = encode_member(source, sink, p);
      ASSERT_EQ(r.status, EncodeStatus::packed);
      ASSERT_GE(sink.pieces.size(), 3u);
      EXPECT_EQ(sink.pieces[0], 512 - start % 512);
      for (size_t i = 1; i + 1 < sink.pieces.size(); ++i) EXPECT_EQ(sink.pieces[i], 512u);
      EXPECT_EQ(r.compressed_size, sink.bytes.size());
      EXPECT_EQ(unpack_bytes(m, sink.bytes, r.original_size), input);
    }
  }
}

TEST(Unpackable, GivesUpAtTheFlushThatDoesNotPay) {
  // Random bytes: some flush finds the packed bytes no fewer than the input
  // read so far; that buffer is not written, and nothing more is read (the
  // sizes in the result are those of the attempt, not of the file).
  for (int m : {1, 2, 3, 4}) {
    SCOPED_TRACE(m);
    Packed noise = pack(random_bytes(100000, 5), method(m));
    EXPECT_EQ(noise.result.status, EncodeStatus::unpackable);
    EXPECT_GE(noise.result.compressed_size, noise.result.original_size);
    EXPECT_LT(noise.bytes.size(), noise.result.compressed_size);
    EXPECT_EQ(noise.bytes.size() % 512, 0u);
  }
  // Reading stops where packing gave up: method 4 (nine bits a literal)
  // overtakes the input within its first load; small blocks of random bytes
  // overtake the reads, which run a window ahead, after a few hundred KB.
  Packed fast = pack(random_bytes(100000, 6), method(4));
  EXPECT_EQ(fast.result.status, EncodeStatus::unpackable);
  EXPECT_EQ(fast.result.original_size, 30720u);
  EncodeParams small_blocks = method(1);
  small_blocks.huf_bufsiz = 2048;
  Packed lzh = pack(random_bytes(1000000, 6), small_blocks);
  EXPECT_EQ(lzh.result.status, EncodeStatus::unpackable);
  EXPECT_LT(lzh.result.original_size, 1000000u);
  // Tiny inputs: the final flush decides.
  Packed two = pack(bytes_of("ab"), method(4));  // 18 bits: 3 bytes for 2
  EXPECT_EQ(two.result.status, EncodeStatus::unpackable);
  EXPECT_TRUE(two.bytes.empty());
  Packed four = pack(bytes_of("aaaa"), method(4));  // 22 bits: 3 bytes for 4
  EXPECT_EQ(four.result.status, EncodeStatus::packed);
}

TEST(Unpackable, SinkRefusalStops) {
  Bytes input = wordy_bytes(100000, 2);
  EncodeParams p = method(1);
  MemorySource source(input);
  MemorySink sink;
  sink.limit = 1000;
  EncodeResult r = encode_member(source, sink, p);
  EXPECT_EQ(r.status, EncodeStatus::stopped);
  EXPECT_LE(sink.bytes.size(), 1024u);
}

TEST(Parameters, DebugOverridesAndTheirChecks) {
  struct Case {
    const char* what;
    int method;
    const char* debug;
    EncodeStatus status;
  };
  const Case cases[] = {
      {"d32750 is accepted", 1, "d32750", EncodeStatus::packed},
      {"d32751 is too large", 1, "d32751", EncodeStatus::dictionary_too_large},
      {"g above w", 3, "w20000g20001", EncodeStatus::size_too_large},
      {"g equal to w would read nothing after the first load", 3, "w20000g20000",
       EncodeStatus::size_too_large},
      {"lazy getsiz is raised to 1024 before the window test", 1, "w1024g10",
       EncodeStatus::size_too_large},
      {"small window with greedy parse", 3, "w100g0", EncodeStatus::packed},
      {"other letters are skipped", 1, "tvfn+ y", EncodeStatus::packed},
      {"max 0 turns matches off", 2, "m0", EncodeStatus::packed},
      {"hash width outside 8..15 is brought into range", 1, "h3", EncodeStatus::packed},
      {"hash width 20", 1, "h20", EncodeStatus::packed},
  };
  Bytes input = wordy_bytes(70000, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packed packed = pack(input, method(c.method, c.debug));
    EXPECT_EQ(packed.result.status, c.status);
    if (c.status == EncodeStatus::packed) {
      EXPECT_EQ(unpack_bytes(c.method, packed.bytes, packed.result.original_size), input);
    } else {
      EXPECT_EQ(packed.result.original_size, 0u);
      EXPECT_TRUE(packed.bytes.empty());
    }
  }
}

TEST(Parameters, DictionaryBeyondTheDecoderWindowIsCapped) {
  // With d32000 a repeat 26700 bytes back would be matched, at a position
  // the decoders' 26624-byte window cannot resolve; the encoder keeps to it.
  Bytes input = random_bytes(26700, 2);
  input.insert(input.end(), input.begin(), input.begin() + 2000);
  input.insert(input.end(), 3000, 'Q');
  Packed packed = pack(input, method(1, "w32700g27000d32000"));
  ASSERT_EQ(packed.result.status, EncodeStatus::packed);
  for (const Item& it : lzh_items(packed.bytes, input.size())) {
    if (it.length > 0) { EXPECT_LT(it.value, 26624); }
  }
  EXPECT_EQ(unpack_bytes(1, packed.bytes, packed.result.original_size), input);
}

TEST(Parameters, SmallFilesUseTwelveHashBits) {
  // The hash width changes which positions share chains and so, with a
  // short chain limit, the output; sizes 16383 and 16384 take different
  // widths whatever the actual input length.
  Bytes input = random_bytes(20000, 6);
  for (auto& b : input) b = static_cast<uint8_t>('A' + b % 40);
  EncodeParams small = method(1, "m2");
  small.bytes_to_pack = 16383;
  EncodeParams large = method(1, "m2");
  large.bytes_to_pack = 16384;
  EncodeParams explicit_small = method(1, "m2h12");
  explicit_small.bytes_to_pack = 16384;
  Packed a = pack(input, small);
  Packed b = pack(input, large);
  Packed c = pack(input, explicit_small);
  EXPECT_EQ(a.bytes, c.bytes);
  EXPECT_NE(a.bytes, b.bytes);
}

}  // namespace
}  // namespace ekv::pack::test
