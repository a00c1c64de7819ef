// Throughput of every encoder and decoder and of the CRC over each corpus
// file. Run: codec_bench [--benchmark_filter=...]; EKV_CORPUS names the
// corpus folder (default /work/shared/corpus).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/codec_support.h"

namespace {

using ekv::bench::Bytes;

const char* const kFiles[] = {"docs.md",      "all.html",        "mime.xml",
                              "cxx-headers.tar", "cmake.elf",   "libstdcxx.so",
                              "dpkg-status.txt", "bash.1",      "images.tar"};

struct Mode {
  const char* name;
  int method;
  int max_compression;
};

// The last mode is method 1 again with max_compression set; it gets an encode benchmark but no
// decode one.
const Mode kModes[] = {{"m1", 1, 0}, {"m2", 2, 0}, {"m3", 3, 0}, {"m4", 4, 0}, {"m1_jm", 1, 1}};

// Only registers; the lambdas run later from main. They hold the file data through a shared_ptr
// taken by value, because the locals here are gone by then.
void register_all(const std::string& dir) {
  for (const char* file : kFiles) {
    auto data = std::make_shared<Bytes>(ekv::bench::read_whole_file(dir + "/" + file));
    // A file that yields no bytes gets no benchmarks, which also keeps the ratio below from
    // dividing by zero.
    if (data->empty()) continue;
    for (const Mode& mode : kModes) {
      benchmark::RegisterBenchmark(
          (std::string("encode/") + mode.name + "/" + file).c_str(),
          [data, mode](benchmark::State& state) {
            size_t packed = 0;
            for (auto _ : state) {
              auto member = ekv::bench::pack_member(*data, mode.method, mode.max_compression, false);
              packed = member.packed_size;
              benchmark::DoNotOptimize(packed);
            }
            // Counts original bytes, not packed ones, here and for decoding, so the two rates can
            // be compared directly.
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
            // Packed size over original size: 250 bytes from 1000 give 0.25, so smaller is better.
            state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(data->size());
          })
          ->Unit(benchmark::kMillisecond);
      if (mode.max_compression != 0) continue;
      // Packed once at registration, so the timed loop measures unpacking alone. The cost falls on
      // startup: every file read is packed four times here, even when the filter selects none of
      // its benchmarks.
      auto member = std::make_shared<ekv::bench::PackedMember>(
          ekv::bench::pack_member(*data, mode.method));
      benchmark::RegisterBenchmark(
          (std::string("decode/") + mode.name + "/" + file).c_str(),
          [data, member](benchmark::State& state) {
            for (auto _ : state) {
              if (!ekv::bench::unpack_member(*member)) state.SkipWithError("CRC mismatch");
            }
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data->size()));
          })
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark((std::string("crc32/") + file).c_str(),
                                 [data](benchmark::State& state) {
                                   for (auto _ : state) {
                                     // Without this the compiler could drop a checksum whose
                                     // result is never used.
                                     benchmark::DoNotOptimize(
                                         ekv::format::crc32_of(data->data(), data->size()));
                                   }
                                   state.SetBytesProcessed(
                                       static_cast<int64_t>(state.iterations() * data->size()));
                                 })
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* env = std::getenv("EKV_CORPUS");
  // A variable that is set but empty still counts as set: the paths then begin at the root, as in
  // /docs.md.
  register_all(env != nullptr ? env : "/work/shared/corpus");
  benchmark::Initialize(&argc, argv);
  // Must follow Initialize, which reads the filter and the other benchmark options from the
  // command line.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
