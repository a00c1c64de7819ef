// Packing ahead must give, for every archive position a member can start
// at, what encode_member gives there: the same decision to give up, and
// otherwise the same bytes in the same pieces, sizes, CRC and progress.
#include "pack/encode_ahead.h"

#include <gtest/gtest.h>

#include "tests/pack/encode_support.h"

namespace ekv::pack::test {
namespace {

class ProgressLog final : public EncodeObserver {
 public:
  void progress(uint32_t read_total) override { totals.push_back(read_total); }
  std::vector<uint32_t> totals;
};

// Compressible text with a run of random bytes in the middle: packing pays
// on the whole, but the first flushes can come while the random run is
// read, so it depends on the start whether packing gives up.
Bytes text_around_noise(size_t text, size_t noise, uint32_t seed) {
  Bytes out = wordy_bytes(text, seed);
  const Bytes mid = random_bytes(noise, seed + 1);
  out.insert(out.begin(), mid.begin(), mid.end());
  const Bytes tail = wordy_bytes(text, seed + 2);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// About 200 KB of random bytes expand a little, so that the output stored
// comes within a few hundred bytes of the input read, before the text
// behind them makes packing pay after all.
Bytes long_noise_then_text() { return text_around_noise(40000, 198051, 198051); }

struct AheadCase {
  const char* name;
  Bytes data;
  size_t step;  // bytes a read of the source hands out at most
  int last_method = 4;
};

std::vector<AheadCase> ahead_cases() {
  Bytes barely = random_bytes(6000, 7);
  for (size_t i = 0; i < barely.size(); i += 3) barely[i] = 'a';
  return {
      {"text", wordy_bytes(70000, 1), SIZE_MAX},
      {"noise", random_bytes(9000, 2), SIZE_MAX},
      {"noise_then_text", text_around_noise(3000, 900, 3), SIZE_MAX},
      {"noise_then_text_small_reads", text_around_noise(20000, 1500, 4), 700},
      {"barely_compressible", barely, 1000},
      {"tiny", bytes_of("abcabcabcabc"), SIZE_MAX},
      {"empty", {}, SIZE_MAX},
      {"long_noise_then_text", long_noise_then_text(), SIZE_MAX, 1},
  };
}

TEST(EncodeAhead, MatchesEncodeMemberAtEveryStart) {
  std::vector<uint32_t> starts;
  for (uint32_t s = 0; s < 1024; s += 7) starts.push_back(s);
  starts.push_back(511);
  starts.push_back(512);
  for (const AheadCase& c : ahead_cases()) {
    for (int method = 1; method <= c.last_method; ++method) {
      for (int max_compression : {0, 1}) {
        if (method == 4 && max_compression != 0) continue;
        SCOPED_TRACE(std::string(c.name) + " -m" + std::to_string(method) +
                     (max_compression ? " -jm" : ""));
        EncodeParams params;
        params.method = method;
        params.max_compression = max_compression;
        params.bytes_to_pack = static_cast<int64_t>(c.data.size());
        EncodeScratch scratch;
        params.scratch = &scratch;
        AheadRecord record;
        MemorySource ahead_input(c.data, c.step);
        encode_ahead(ahead_input, params, SIZE_MAX, record);
        int gave_up = 0;
        for (uint32_t start : starts) {
          MemorySource input(c.data, c.step);
          MemorySink sink;
          ProgressLog log;
          EncodeParams at = params;
          at.output_position = start;
          at.observer = &log;
          const EncodeResult r = encode_member(input, sink, at);
          ASSERT_EQ(gives_up_at(record, start), r.status == EncodeStatus::unpackable)
              << "start " << start;
          if (r.status == EncodeStatus::unpackable) {
            ++gave_up;
            continue;
          }
          ASSERT_EQ(r.status, EncodeStatus::packed);
          MemorySink replay;
          ASSERT_TRUE(write_ahead(record, start, replay));
          ASSERT_EQ(replay.pieces, sink.pieces) << "start " << start;
          ASSERT_EQ(replay.bytes, sink.bytes);
          EXPECT_EQ(record.original_size, r.original_size);
          EXPECT_EQ(record.bytes.size(), r.compressed_size);
          EXPECT_EQ(record.file_crc, r.file_crc);
          EXPECT_EQ(record.progress, log.totals);
        }
        // A record that says no start gives up is never wrong.
        if (gave_up > 0) {
          EXPECT_TRUE(may_give_up(record));
        }
        // Cases that give up everywhere stop reading early.
        if (gave_up == static_cast<int>(starts.size()) && c.data.size() > 4096) {
          EXPECT_NE(record.status, EncodeStatus::packed);
        }
      }
    }
  }
}

// Where the member starts decides it for this input: the test above must
// meet both outcomes, or it would not be testing the flush alignment. A
// record that may give up says so; one of text, whose output never comes
// near its input, gives up nowhere.
TEST(EncodeAhead, WhereTheMemberStartsDecidesWhetherItGivesUp) {
  const Bytes data = long_noise_then_text();
  EncodeParams params;
  params.bytes_to_pack = static_cast<int64_t>(data.size());
  AheadRecord record;
  MemorySource input(data);
  encode_ahead(input, params, SIZE_MAX, record);
  int gives_up = 0;
  for (uint32_t start = 0; start < 512; ++start) gives_up += gives_up_at(record, start);
  EXPECT_GT(gives_up, 0);
  EXPECT_LT(gives_up, 512);
  EXPECT_TRUE(may_give_up(record));

  const Bytes text = wordy_bytes(50000, 5);
  params.bytes_to_pack = static_cast<int64_t>(text.size());
  MemorySource text_input(text);
  encode_ahead(text_input, params, SIZE_MAX, record);
  EXPECT_FALSE(may_give_up(record));
}

TEST(EncodeAhead, StopsAtTheOutputCapAndOnImpossibleParameters) {
  EncodeParams params;
  const Bytes data = wordy_bytes(50000, 5);
  AheadRecord record;
  MemorySource input(data);
  encode_ahead(input, params, 100, record);
  EXPECT_EQ(record.status, EncodeStatus::stopped);
  EXPECT_TRUE(gives_up_at(record, 0));
  EXPECT_TRUE(may_give_up(record));

  params.debug_letters = "d32760";
  MemorySource again(data);
  encode_ahead(again, params, SIZE_MAX, record);
  EXPECT_EQ(record.status, EncodeStatus::dictionary_too_large);
}

TEST(EncodeAhead, RefusedPieceStopsTheWrite) {
  EncodeParams params;
  const Bytes data = wordy_bytes(200000, 6);
  AheadRecord record;
  MemorySource input(data);
  encode_ahead(input, params, SIZE_MAX, record);
  ASSERT_EQ(record.status, EncodeStatus::packed);
  MemorySink sink;
  sink.limit = 1000;
  EXPECT_FALSE(write_ahead(record, 100, sink));
  EXPECT_EQ(sink.pieces.size(), 3u);  // 412, 512, then the refused one
}

}  // namespace
}  // namespace ekv::pack::test
