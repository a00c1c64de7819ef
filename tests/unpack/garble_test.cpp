// The garble cipher and its source and sink adaptors.
#include <gtest/gtest.h>

#include <vector>

#include "format/garble.h"
#include "tests/unpack/lz_model.h"
#include "tests/support/memory_io.h"

namespace ekv::pack {
namespace {

std::vector<uint8_t> garbled(std::string_view password, uint8_t modifier, std::vector<uint8_t> data) {
  Garble cipher(password, modifier);
  cipher.garble(data.data(), data.size());
  return data;
}

TEST(Garble, KeyStream) {
  struct Case {
    const char* what;
    const char* password;
    uint8_t modifier;
    std::vector<uint8_t> keys;  // the key of each of the first bytes
  };
  const Case cases[] = {
      {"two characters alternate", "AB", 3, {0x44, 0x45, 0x44, 0x45}},
      {"one character is a constant key", "z", 1, {0x7B, 0x7B, 0x7B}},
      {"the addition wraps", " ", 0xF0, {0x10, 0x10}},
      {"characters above 127", "\xFF\x80", 0x81, {0x80, 0x01, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(garbled(c.password, c.modifier, std::vector<uint8_t>(c.keys.size(), 0)), c.keys);
  }
}

TEST(Garble, TwiceRestoresTheData) {
  const std::vector<uint8_t> data = {1, 2, 3, 250, 0, 0, 9, 8, 7};
  EXPECT_NE(garbled("secret", 0x37, data), data);
  EXPECT_EQ(garbled("secret", 0x37, garbled("secret", 0x37, data)), data);
}

// The key stream runs on across buffers and starts again for each member.
TEST(Garble, CursorRunsAcrossBuffersAndResetsPerMember) {
  const std::vector<uint8_t> whole = garbled("abc", 9, std::vector<uint8_t>(10, 0x55));
  Garble cipher("abc", 9);
  std::vector<uint8_t> pieces(10, 0x55);
  cipher.garble(pieces.data(), 4);
  cipher.garble(pieces.data() + 4, 6);
  EXPECT_EQ(pieces, whole);

  std::vector<uint8_t> next_member(10, 0x55);
  cipher.reset_password_cursor();
  cipher.garble(next_member.data(), next_member.size());
  EXPECT_EQ(next_member, whole);

  cipher.reset_password_cursor();
  cipher.set_garble_modifier(10);
  std::vector<uint8_t> other_modifier(10, 0x55);
  cipher.garble(other_modifier.data(), other_modifier.size());
  EXPECT_EQ(other_modifier, garbled("abc", 10, std::vector<uint8_t>(10, 0x55)));
}

// Written through the sink in odd pieces, read back through the source in
// other pieces: the data come back, and the caller's buffer is untouched.
TEST(Garble, SinkAndSourceRoundTrip) {
  std::vector<uint8_t> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  const std::vector<uint8_t> original = data;

  Garble cipher("pass word", 0x42);
  test::MemorySink archive;
  GarbleSink writer(archive, cipher);
  ASSERT_TRUE(writer.write(data.data(), 7));
  ASSERT_TRUE(writer.write(data.data() + 7, data.size() - 7));
  EXPECT_EQ(data, original);
  EXPECT_EQ(archive.bytes, garbled("pass word", 0x42, original));

  cipher.reset_password_cursor();
  test::MemorySource stored(archive.bytes, 333);
  GarbleSource reader(stored, cipher);
  std::vector<uint8_t> back(data.size());
  size_t got = 0;
  while (got < back.size()) {
    const size_t n = reader.read(back.data() + got, std::min<size_t>(1000, back.size() - got));
    ASSERT_GT(n, 0u);
    got += n;
  }
  EXPECT_EQ(back, original);
}

// Two garbled members back to back in one archive stream: each decoder
// reads no further than its member's packed bytes, and each member's key
// stream starts at the first password character.
TEST(Garble, MembersDecodeInTurnWithTheCursorResetForEach) {
  using namespace unpack::test;
  std::vector<Item> items_a = {{false, 'h'}, {false, 'i'}, {true, 0, 40, 2}};
  std::vector<Item> items_b = {{false, 'x'}, {true, 0, 30, 1}, {false, 'y'}};
  const HufCodes codes{Code(even_t_lengths()), Code(even_c_lengths()), Code(even_p_lengths())};
  std::vector<uint8_t> member_a = huf_stream(items_a, codes);
  std::vector<uint8_t> member_b = fast_stream(items_b);

  Garble cipher("Key", 0x11);
  cipher.garble(member_a.data(), member_a.size());
  cipher.reset_password_cursor();
  cipher.set_garble_modifier(0x7E);
  cipher.garble(member_b.data(), member_b.size());
  std::vector<uint8_t> archive = member_a;
  archive.insert(archive.end(), member_b.begin(), member_b.end());

  test::MemorySource stored(archive, 5);
  GarbleSource plain(stored, cipher);
  cipher.reset_password_cursor();
  cipher.set_garble_modifier(0x11);
  test::DecodedSink out_a;
  const auto a = unpack::huf_decode(plain, static_cast<uint32_t>(member_a.size()), 42, out_a);
  EXPECT_EQ(a.result, unpack::DecodeResult::ok);
  EXPECT_EQ(a.bytes_read, member_a.size());
  EXPECT_EQ(out_a.bytes, expand(items_a));

  cipher.reset_password_cursor();
  cipher.set_garble_modifier(0x7E);
  test::DecodedSink out_b;
  const auto b = unpack::fast_decode(plain, static_cast<uint32_t>(member_b.size()), 32, out_b);
  EXPECT_EQ(b.result, unpack::DecodeResult::ok);
  EXPECT_EQ(b.packed_left, 0u);
  EXPECT_EQ(out_b.bytes, expand(items_b));
}

}  // namespace
}  // namespace ekv::pack
