// Decoding into memory, as a worker does ahead of the writer: the same
// bytes, pieces and progress counts as decoding into a sink there and then,
// and a clean result only for a sound member.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "format/crc32.h"
#include "format/garble.h"
#include "tests/unpack/lz_model.h"
#include "unpack/decode_memory.h"

namespace ekv::unpack::test {
namespace {

// The sink calls in the order the decoder makes them.
class EventSink final : public DecodeSink {
 public:
  bool write_decoded(const uint8_t* data, size_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    events.push_back({true, static_cast<uint32_t>(count)});
    return true;
  }
  void progress(uint32_t produced) override { events.push_back({false, produced}); }

  std::vector<uint8_t> bytes;
  std::vector<DecodeEvent> events;
};

struct Stream {
  uint8_t method;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> original;
};

// Over three windows of output, so that pieces and progress counts repeat;
// distances within the reach of both formats.
std::vector<Stream> sample_streams() {
  std::vector<uint8_t> literals(256);
  for (int i = 0; i < 256; ++i) literals[i] = static_cast<uint8_t>(i);
  const std::vector<Item> items = random_items({90000, 15872, literals, {3, 4, 17, 256}}, 3);
  const HufCodes codes{Code(even_t_lengths()), Code(even_c_lengths()), Code(even_p_lengths())};
  return {{3, huf_stream(items, codes, 4000), expand(items)}, {4, fast_stream(items), expand(items)}};
}

MemberCoding coding_of(const Stream& s) {
  return {s.method, static_cast<uint32_t>(s.packed.size()), static_cast<uint32_t>(s.original.size())};
}

const std::atomic<bool> go_on{false};

TEST(DecodeToMemory, KeepsTheDecodersCallsInOrderWithTheCrc) {
  for (const Stream& s : sample_streams()) {
    SCOPED_TRACE(int{s.method});
    EventSink direct;
    MemorySource source(s.packed);
    decode_member(s.method, source, static_cast<uint32_t>(s.packed.size()),
                  static_cast<uint32_t>(s.original.size()), direct);
    const DecodedMember m = decode_to_memory(coding_of(s), s.packed, "", size_t{1} << 24, go_on);
    EXPECT_TRUE(m.clean);
    EXPECT_TRUE(m.bytes == s.original);
    EXPECT_TRUE(m.bytes == direct.bytes);
    ASSERT_EQ(m.events.size(), direct.events.size());
    ASSERT_GT(m.events.size(), 6u);
    for (size_t i = 0; i < m.events.size(); ++i) {
      EXPECT_EQ(m.events[i].piece, direct.events[i].piece) << i;
      EXPECT_EQ(m.events[i].value, direct.events[i].value) << i;
    }
    EXPECT_EQ(m.crc, format::crc32_of(s.original.data(), s.original.size()));
    // For a test, only the calls and the CRC.
    const DecodedMember counted = decode_to_memory(coding_of(s), s.packed, "", size_t{1} << 24, go_on, false);
    EXPECT_TRUE(counted.clean);
    EXPECT_FALSE(counted.has_bytes);
    EXPECT_TRUE(counted.bytes.empty());
    EXPECT_EQ(counted.events.size(), m.events.size());
    EXPECT_EQ(counted.crc, m.crc);
  }
}

TEST(DecodeToMemory, GarbledBytesDecodeWithThePassword) {
  const Stream s = sample_streams().front();
  std::vector<uint8_t> garbled = s.packed;
  pack::Garble cipher("secret", 0x5A);
  cipher.garble(garbled.data(), garbled.size());
  MemberCoding coding = coding_of(s);
  coding.garbled = true;
  coding.garble_modifier = 0x5A;
  const DecodedMember m = decode_to_memory(coding, garbled, "secret", size_t{1} << 24, go_on);
  EXPECT_TRUE(m.clean);
  EXPECT_EQ(m.bytes, s.original);
  // Without the password the worker does not try.
  EXPECT_FALSE(decode_to_memory(coding, garbled, "", size_t{1} << 24, go_on).clean);
}

// Whatever the main thread must see for itself is not clean.
TEST(DecodeToMemory, AnythingButASoundWholeMemberIsNotClean) {
  const Stream s = sample_streams().front();
  const std::atomic<bool> stop{true};
  std::vector<uint8_t> trailing = s.packed;
  trailing.insert(trailing.end(), 8, 0);
  std::vector<uint8_t> cut(s.packed.begin(), s.packed.begin() + s.packed.size() / 2);
  MemberCoding longer = coding_of(s);
  longer.compressed_size = static_cast<uint32_t>(trailing.size());
  MemberCoding shorter = coding_of(s);
  shorter.compressed_size = static_cast<uint32_t>(cut.size());
  MemberCoding stored = coding_of(s);
  stored.method = 0;
  struct Case {
    const char* what;
    MemberCoding coding;
    std::vector<uint8_t> packed;
    size_t cap;
    const std::atomic<bool>& stop;
  };
  const Case cases[] = {
      {"output above the cap", coding_of(s), s.packed, s.original.size() - 1, go_on},
      {"stopped", coding_of(s), s.packed, size_t{1} << 24, stop},
      {"packed bytes left over", longer, trailing, size_t{1} << 24, go_on},
      {"stream cut short", shorter, cut, size_t{1} << 24, go_on},
      {"bad tables", coding_of(s), std::vector<uint8_t>(s.packed.size(), 0xFF), size_t{1} << 24, go_on},
      {"fewer bytes than the header says", coding_of(s), cut, size_t{1} << 24, go_on},
      {"a method with nothing to decode", stored, s.packed, size_t{1} << 24, go_on},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(decode_to_memory(c.coding, c.packed, "", c.cap, c.stop).clean) << c.what;
  }
  EXPECT_TRUE(decode_to_memory(coding_of(s), s.packed, "", s.original.size(), go_on).clean);
}

}  // namespace
}  // namespace ekv::unpack::test
