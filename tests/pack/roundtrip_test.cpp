// Encode, then decode with the decoders: every method and -jm mode over the
// inputs that exercise window refills, the small-file hash and the fallback
// to storing, plain and garbled.
#include <gtest/gtest.h>

#include "tests/pack/encode_support.h"

namespace ekv::pack::test {
namespace {

struct Config {
  const char* name;
  int method;
  int max_compression;
};

const Config kConfigs[] = {
    {"method 1", 1, 0},      {"method 2", 2, 0},      {"method 3", 3, 0},
    {"method 4", 4, 0},      {"method 1 -jm", 1, 1},  {"method 1 -jm1", 1, 2},
    {"method 1 -jm2", 1, 3}, {"method 1 -jm3", 1, 4}, {"method 2 -jm", 2, 1},
    {"method 3 -jm1", 3, 2}, {"method 3 -jm3", 3, 4},
};

struct Input {
  const char* name;
  Bytes bytes;
};

std::vector<Input> edge_inputs() {
  std::vector<Input> in;
  in.push_back({"empty", {}});
  in.push_back({"one byte", {0x41}});
  in.push_back({"run of 1000", Bytes(1000, 0)});
  in.push_back({"16383 bytes", wordy_bytes(16383, 1)});
  in.push_back({"16384 bytes", wordy_bytes(16384, 2)});
  for (size_t n : {12287u, 12288u, 12289u, 20481u, 30719u, 30720u, 30721u, 31743u, 31744u, 31745u}) {
    in.push_back({"refill boundary", wordy_bytes(n, static_cast<uint32_t>(n))});
  }
  // Several refills with history to reach into, runs, and random stretches.
  Bytes mixed;
  for (int i = 0; i < 6; ++i) {
    Bytes w = wordy_bytes(15000, 10 + i);
    mixed.insert(mixed.end(), w.begin(), w.end());
    mixed.insert(mixed.end(), 700, static_cast<uint8_t>(i));
    Bytes r = random_bytes(3000, 20 + i);
    mixed.insert(mixed.end(), r.begin(), r.end());
    mixed.insert(mixed.end(), mixed.begin(), mixed.begin() + 5000);
  }
  in.push_back({"mixed 150K", mixed});
  in.push_back({"random 50000", random_bytes(50000, 3)});
  return in;
}

// pack_member as the add command runs it: pack, or store when it does not pay.
struct Member {
  int method;
  EncodeResult result;
  Bytes data;
};

Member pack_member(const Bytes& input, EncodeParams params, size_t chunk = SIZE_MAX) {
  params.bytes_to_pack = static_cast<int64_t>(input.size());
  Packed packed = pack(input, params, chunk);
  if (packed.result.status != EncodeStatus::unpackable) {
    return {params.method, packed.result, packed.bytes};
  }
  MemorySource source(input, chunk);
  MemorySink sink;
  EncodeResult stored = store_member(source, sink, params);
  return {0, stored, sink.bytes};
}

Bytes unpack_member(const Member& m, Garble* garble) {
  if (m.method == 0) {
    Bytes out = m.data;
    if (garble != nullptr) {
      garble->reset_password_cursor();
      garble->garble(out.data(), out.size());
    }
    return out;
  }
  MemorySource raw(m.data);
  DecodedSink sink;
  unpack::DecodeReport report;
  if (garble != nullptr) {
    garble->reset_password_cursor();
    GarbleSource source(raw, *garble);
    report = unpack::decode_member(m.method, source, static_cast<uint32_t>(m.data.size()),
                                   m.result.original_size, sink);
  } else {
    report = unpack::decode_member(m.method, raw, static_cast<uint32_t>(m.data.size()),
                                   m.result.original_size, sink);
  }
  EXPECT_EQ(report.result, unpack::DecodeResult::ok);
  EXPECT_EQ(report.packed_left, 0u);
  return sink.bytes;
}

TEST(RoundTrip, EveryMethodOverTheEdgeCases) {
  const std::vector<Input> inputs = edge_inputs();
  for (const Config& config : kConfigs) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(testing::Message() << config.name << ", " << input.name << " ("
                                      << input.bytes.size() << " bytes)");
      EncodeParams params;
      params.method = config.method;
      params.max_compression = config.max_compression;
      Member m = pack_member(input.bytes, params);
      ASSERT_EQ(m.result.status, EncodeStatus::packed);
      EXPECT_EQ(m.result.original_size, input.bytes.size());
      EXPECT_EQ(m.result.compressed_size, m.data.size());
      EXPECT_EQ(m.result.file_crc, format::crc32_of(input.bytes.data(), input.bytes.size()));
      if (m.method != 0) { EXPECT_LT(m.data.size(), std::max<size_t>(input.bytes.size(), 1)); }
      EXPECT_EQ(unpack_member(m, nullptr), input.bytes);
    }
  }
}

TEST(RoundTrip, OutputDoesNotDependOnHowTheSourceDeliversBytes) {
  Bytes input = edge_inputs()[15].bytes;  // mixed
  for (const Config& config : kConfigs) {
    SCOPED_TRACE(config.name);
    EncodeParams params;
    params.method = config.method;
    params.max_compression = config.max_compression;
    Member whole = pack_member(input, params);
    Member trickle = pack_member(input, params, 777);
    EXPECT_EQ(whole.data, trickle.data);
  }
}

// Tables kept from one member to the next must not show in the output:
// members after large and after small ones (other window sizes and hash
// widths) pack exactly as with new tables.
TEST(RoundTrip, KeptTablesGiveTheSameBytesAsNewOnes) {
  std::vector<Input> inputs = edge_inputs();
  const std::vector<Input> forward = inputs;
  inputs.insert(inputs.end(), forward.rbegin(), forward.rend());
  EncodeScratch scratch;
  for (const Config& config : kConfigs) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(testing::Message() << config.name << ", " << input.name << " ("
                                      << input.bytes.size() << " bytes)");
      EncodeParams params;
      params.method = config.method;
      params.max_compression = config.max_compression;
      const Member fresh = pack_member(input.bytes, params);
      params.scratch = &scratch;
      const Member kept = pack_member(input.bytes, params);
      EXPECT_EQ(kept.method, fresh.method);
      EXPECT_EQ(kept.data, fresh.data);
    }
  }
}

TEST(RoundTrip, Garbled) {
  const std::vector<Input> inputs = edge_inputs();
  Garble garble("Zebra", 0xF0);
  for (const Config& config : kConfigs) {
    for (size_t i : {1u, 2u, 10u, 15u, 16u}) {
      const Input& input = inputs[i];
      SCOPED_TRACE(testing::Message() << config.name << ", " << input.name);
      EncodeParams params;
      params.method = config.method;
      params.max_compression = config.max_compression;
      params.garble = &garble;
      Member m = pack_member(input.bytes, params);
      ASSERT_EQ(m.result.status, EncodeStatus::packed);
      EXPECT_EQ(unpack_member(m, &garble), input.bytes);
      // The plain stream XOR the key stream is the garbled one.
      EncodeParams plain_params = params;
      plain_params.garble = nullptr;
      Member plain = pack_member(input.bytes, plain_params);
      ASSERT_EQ(plain.data.size(), m.data.size());
      for (size_t k = 0; k < std::min<size_t>(m.data.size(), 12); ++k) {
        uint8_t key = static_cast<uint8_t>(0xF0 + "Zebra"[k % 5]);
        EXPECT_EQ(m.data[k], plain.data[k] ^ key) << k;
      }
    }
  }
}

TEST(RoundTrip, StoredFallbackStartsTheKeyStreamAfresh) {
  // The packing attempt advanced the cursor; the stored copy starts again at
  // the first password character.
  Garble garble("ab", 3);
  EncodeParams params;
  params.method = 1;
  params.garble = &garble;
  Bytes input = random_bytes(40000, 9);
  Member m = pack_member(input, params);
  ASSERT_EQ(m.method, 0);
  ASSERT_EQ(m.data.size(), input.size());
  EXPECT_EQ(m.data[0], input[0] ^ static_cast<uint8_t>(3 + 'a'));
  EXPECT_EQ(m.data[1], input[1] ^ static_cast<uint8_t>(3 + 'b'));
  EXPECT_EQ(m.data[2], input[2] ^ static_cast<uint8_t>(3 + 'a'));
  EXPECT_EQ(unpack_member(m, &garble), input);
}

// Packing that gives up in the middle of a load (small blocks of data that
// does not pack, where method 3 finishes its load) drops the rest of the
// load's items instead of writing them past the block buffer, which the
// sanitizer build would report.
TEST(RoundTrip, GivingUpInTheMiddleOfALoadWritesNothingMore) {
  const Bytes input = random_bytes(100000, 21);
  for (int method : {1, 3}) {
    for (unsigned bufsiz : {2048u, 16384u}) {
      SCOPED_TRACE(testing::Message() << "method " << method << ", -jh" << bufsiz);
      EncodeParams params;
      params.method = method;
      params.huf_bufsiz = bufsiz;
      const Packed packed = pack(input, params);
      EXPECT_EQ(packed.result.status, EncodeStatus::unpackable);
      EXPECT_LT(packed.bytes.size(), input.size());
    }
  }
}

// The volume limiter of multi-volume writing: a read answered short shrinks
// the lazy encoder's lookahead, 0 ends the member where it is.
class StepLimiter : public VolumeLimiter {
 public:
  explicit StepLimiter(std::vector<unsigned> answers) : answers_(std::move(answers)) {}
  unsigned volume_read_limit(unsigned request, PendingOutput& pending) override {
    seen.push_back(pending);
    if (next_ >= answers_.size()) return 0;
    return std::min(request, answers_[next_++]);
  }
  std::vector<PendingOutput> seen;

 private:
  std::vector<unsigned> answers_;
  size_t next_ = 0;
};

TEST(RoundTrip, VolumeLimitEndsTheMemberEarly) {
  Bytes input = wordy_bytes(200000, 12);
  for (int method : {1, 2, 3, 4}) {
    SCOPED_TRACE(method);
    StepLimiter limiter({40000, 10000, 3000, 100});
    EncodeParams params;
    params.method = method;
    params.volume = &limiter;
    params.output_position = 1000;
    Packed packed = pack(input, params);
    ASSERT_EQ(packed.result.status, EncodeStatus::packed);
    // The last answer was 0: the member holds the bytes read before it.
    uint32_t read = packed.result.original_size;
    Bytes part(input.begin(), input.begin() + read);
    EXPECT_EQ(unpack_bytes(method, packed.bytes, read), part);
    EXPECT_EQ(packed.result.file_crc, format::crc32_of(part.data(), part.size()));
    ASSERT_GE(limiter.seen.size(), 2u);
    EXPECT_EQ(limiter.seen[0].output_position, 1000u);
  }
}

// Once the volume limiter has cut a read, the lookahead is 4 bytes and a
// match may end exactly where a load ends; the search that follows starts
// at a position never hashed, and must stay inside the window (the
// sanitizer build checks the reads). Short answers over data with runs,
// noise and repeats at many distances.
class ShortAnswers : public VolumeLimiter {
 public:
  unsigned volume_read_limit(unsigned request, PendingOutput&) override {
    x_ = x_ * 1664525u + 1013904223u;
    if (++calls_ > 400) return 0;
    return std::min(request, 1 + (x_ >> 8) % 700);
  }

 private:
  uint32_t x_ = 32;
  int calls_ = 0;
};

TEST(RoundTrip, SearchWhereALoadEndsStaysInTheWindow) {
  Bytes input;
  uint32_t x = 7919;
  const Bytes base = random_bytes(5000, 1);
  while (input.size() < 300000) {
    x = x * 1103515245u + 12345u;
    switch ((x >> 16) % 4) {
      case 0: {
        const Bytes noise = random_bytes(200 + (x >> 20) % 3000, x);
        input.insert(input.end(), noise.begin(), noise.end());
        break;
      }
      case 1:
        input.insert(input.end(), 100 + (x >> 18) % 2000, 0);
        break;
      default: {
        const size_t from = input.size() > 40000 ? input.size() - 1 - (x >> 8) % 32000 : 0;
        const size_t length = 50 + (x >> 20) % 600;
        for (size_t i = 0; i < length && from + i < input.size(); ++i) input.push_back(input[from + i]);
        input.insert(input.end(), base.begin(), base.begin() + (x >> 12) % 300);
      }
    }
  }
  ShortAnswers limiter;
  EncodeParams params;
  params.method = 1;
  params.volume = &limiter;
  const Packed packed = pack(input, params);
  ASSERT_EQ(packed.result.status, EncodeStatus::packed);
  const uint32_t read = packed.result.original_size;
  EXPECT_EQ(unpack_bytes(1, packed.bytes, read), Bytes(input.begin(), input.begin() + read));
}

TEST(RoundTrip, StoreMemberCopiesInPieces) {
  Bytes input = random_bytes(60000, 4);
  MemorySource source(input);
  MemorySink sink;
  EncodeParams params;
  EncodeResult r = store_member(source, sink, params);
  EXPECT_EQ(r.status, EncodeStatus::packed);
  EXPECT_EQ(sink.bytes, input);
  EXPECT_EQ(sink.pieces, (std::vector<size_t>{24576, 24576, 10848}));
  EXPECT_EQ(r.compressed_size, 60000u);
  EXPECT_EQ(r.file_crc, format::crc32_of(input.data(), input.size()));
}

}  // namespace
}  // namespace ekv::pack::test
