// A small timing driver for bench/compare: packs or unpacks whole files in
// memory and prints one line per file: "<file> <bytes> <packed> <seconds>"
// (the best of --repeat runs).
//   codec_driver [--repeat n] [--jm v] encode <method> files...  (pack, storing on fallback)
//   codec_driver decode <method> files...           (extract with the CRC)
//   codec_driver crc files...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/codec_support.h"

namespace {

template <typename F>
double best_seconds(int repeat, F&& run) {
  double best = 1e30;
  for (int i = 0; i < repeat; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  int repeat = 3;
  int jm = 0;
  while (arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0) {
    if (std::strcmp(argv[arg], "--repeat") == 0) repeat = std::atoi(argv[arg + 1]);
    if (std::strcmp(argv[arg], "--jm") == 0) jm = std::atoi(argv[arg + 1]);
    arg += 2;
  }
  if (arg >= argc) {
    std::fprintf(stderr, "usage: codec_driver [--repeat n] [--jm v] encode|decode|crc [method] files...\n");
    return 2;
  }
  const std::string mode = argv[arg++];
  int method = 0;
  if (mode != "crc" && arg < argc) method = std::atoi(argv[arg++]);
  for (; arg < argc; ++arg) {
    ekv::bench::Bytes data = ekv::bench::read_whole_file(argv[arg]);
    size_t packed = 0;
    double seconds = 0;
    if (mode == "encode") {
      seconds = best_seconds(repeat, [&] { packed = ekv::bench::pack_member(data, method, jm, false).packed_size; });
    } else if (mode == "decode") {
      ekv::bench::PackedMember member = ekv::bench::pack_member(data, method);
      packed = member.data.size();
      bool ok = true;
      seconds = best_seconds(repeat, [&] { ok = ekv::bench::unpack_member(member) && ok; });
      if (!ok) {
        std::fprintf(stderr, "%s: CRC mismatch after decoding\n", argv[arg]);
        return 1;
      }
    } else {
      uint32_t crc = 0;
      seconds = best_seconds(repeat, [&] { crc = ekv::format::crc32_of(data.data(), data.size()); });
      packed = crc;
    }
    std::printf("%s %zu %zu %.6f\n", argv[arg], data.size(), packed, seconds);
  }
  return 0;
}
