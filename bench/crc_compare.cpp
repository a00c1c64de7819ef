// The CRC-32 against zlib's crc32 in the same process, over the corpus
// files: rounds alternate the two, and each round's ratio is printed as
//   "<round> <ekv seconds> <zlib seconds>"
// after a check that both give the same value for every file.
//   crc_compare [--rounds n] files...
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/codec_support.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double seconds_of(F&& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

uint32_t zlib_crc(const ekv::bench::Bytes& data) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  int rounds = 20;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--rounds") == 0) {
    rounds = std::atoi(argv[arg + 1]);
    arg += 2;
  }
  std::vector<ekv::bench::Bytes> files;
  for (; arg < argc; ++arg) files.push_back(ekv::bench::read_whole_file(argv[arg]));
  size_t total = 0;
  for (const auto& data : files) {
    if (ekv::format::crc32_of(data.data(), data.size()) != zlib_crc(data)) {
      std::fprintf(stderr, "CRC differs from zlib's\n");
      return 1;
    }
    total += data.size();
  }
  volatile uint32_t sink = 0;
  for (int round = 0; round < rounds; ++round) {
    double ours = 0;
    double theirs = 0;
    auto run_ours = [&] {
      ours = seconds_of([&] {
        for (const auto& data : files) sink = sink + ekv::format::crc32_of(data.data(), data.size());
      });
    };
    auto run_theirs = [&] {
      theirs = seconds_of([&] {
        for (const auto& data : files) sink = sink + zlib_crc(data);
      });
    };
    if (round % 2 == 0) {
      run_ours();
      run_theirs();
    } else {
      run_theirs();
      run_ours();
    }
    std::printf("%d %.6f %.6f\n", round, ours, theirs);
  }
  std::fprintf(stderr, "%zu bytes\n", total);
  return 0;
}
