// Round trips over slices of the corpus files, with their compressed sizes
// pinned: any change to the encoders' output shows here as a deliberate diff.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/pack/encode_support.h"
#include "tests/support/corpus.h"

namespace ekv::pack::test {
namespace {

struct Pinned {
  const char* file;
  size_t slice;      // bytes from the start of the file
  int method;
  int max_compression;
  uint32_t compressed_size;  // 0: the slice does not pack (stored)
};

// clang-format off
const Pinned kPinned[] = {
#include "tests/pack/corpus_sizes.inc"
};
// clang-format on

TEST(Corpus, PinnedSizesAndRoundTrips) {
  const std::string dir = ekv::test::find_corpus_dir();
  if (dir.empty() || !std::filesystem::exists(dir + "/docs.md")) {
    if (ekv::test::corpus_required()) FAIL() << "no corpus (set EKV_CORPUS)";
    GTEST_SKIP() << "no corpus beside the source tree (set EKV_CORPUS)";
  }
  const bool print = std::getenv("EKV_PRINT_SIZES") != nullptr;
  for (const Pinned& p : kPinned) {
    SCOPED_TRACE(testing::Message() << p.file << " " << p.slice << " method " << p.method
                                    << " -jm " << p.max_compression);
    Bytes input = read_file(dir + "/" + p.file, p.slice);
    ASSERT_EQ(input.size(), p.slice);
    EncodeParams params;
    params.method = p.method;
    params.max_compression = p.max_compression;
    Packed packed = pack(input, params);
    uint32_t size = packed.result.status == EncodeStatus::packed ? packed.result.compressed_size : 0;
    if (print) {
      std::printf("    {\"%s\", %zu, %d, %d, %u},\n", p.file, p.slice, p.method, p.max_compression, size);
    }
    EXPECT_EQ(size, p.compressed_size);
    if (size != 0) {
      EXPECT_EQ(unpack_bytes(p.method, packed.bytes, packed.result.original_size), input);
    }
  }
}

}  // namespace
}  // namespace ekv::pack::test
