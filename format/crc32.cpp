#include "format/crc32.h"

#include <array>
#include <bit>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && !EKV_CRC_TABLES_ONLY
#include <immintrin.h>
#define EKV_CRC_CLMUL 1
#if EKV_CRC_FREESTANDING
#include <cpuid.h>
#endif
#endif

namespace ekv::format {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;  // reflected

// Sixteen tables for slicing-by-16: table[k][n] is the register change of
// byte n followed by k zero bytes, so sixteen bytes fold into the register
// with sixteen independent lookups. Built at compile time, so there is no
// start-up step. A build that counts every byte of code (EKV_CRC_SMALL, the
// small self-extractor) keeps only the first table and takes a byte a step.
#if EKV_CRC_SMALL
constexpr int kSlices = 1;
#else
constexpr int kSlices = 16;
#endif
using CrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr void fill_crc_tables(CrcTables& tables) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t value = n;
    for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ kPolynomial : value >> 1;
    tables[0][n] = value;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < kSlices; ++k) {
      uint32_t previous = tables[k - 1][n];
      tables[k][n] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
}

#if EKV_CRC_FREESTANDING
// A build that must stay small (the self-extractor) keeps the 16 KB of
// tables out of its file and fills them once at start.
CrcTables kTables;
#else
constexpr CrcTables make_crc_tables() {
  CrcTables tables{};
  fill_crc_tables(tables);
  return tables;
}

constexpr CrcTables kTables = make_crc_tables();
#endif

inline uint32_t load_le32(const uint8_t* data) {
  uint32_t word;
  std::memcpy(&word, data, 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

#ifdef EKV_CRC_CLMUL

// Folding constants. In the reflected order a register bit k stands for
// x^(31-k) of the 32-bit remainder; a carry-less product of two reflected
// values comes out one bit short, hence the extra shift. fold_constant(n)
// is x^n mod P in that form: multiplying by it moves a 64-bit half n - 32
// bits further along the message, to where it can be added in.
constexpr uint64_t reflect(uint64_t value, int bits) {
  uint64_t out = 0;
  for (int i = 0; i < bits; ++i) out |= ((value >> i) & 1) << (bits - 1 - i);
  return out;
}

constexpr uint64_t kPolynomialNormal = 0x104C11DB7ull;  // x^32 + ... + 1

constexpr uint64_t fold_constant(int n) {
  uint64_t r = 1;  // x^0
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= kPolynomialNormal;
  }
  return reflect(r, 32) << 1;
}

// floor(x^64 / P), for the Barrett reduction of the last 64 bits.
constexpr uint64_t barrett_quotient() {
  // Long division of x^64 by P over GF(2): 33 quotient bits.
  uint64_t quotient = 0;
  // Remainder bits above x^32 are tracked in a 65-bit window as hi:lo.
  unsigned __int128 dividend = static_cast<unsigned __int128>(1) << 64;
  for (int shift = 32; shift >= 0; --shift) {
    if ((dividend >> (shift + 32)) & 1) {
      quotient |= uint64_t{1} << shift;
      dividend ^= static_cast<unsigned __int128>(kPolynomialNormal) << shift;
    }
  }
  return quotient;
}

// Four lanes of 128 bits fold 64 bytes per step; one lane 16 bytes.
constexpr uint64_t kFold512Low = fold_constant(4 * 128 + 32);
constexpr uint64_t kFold512High = fold_constant(4 * 128 - 32);
constexpr uint64_t kFold128Low = fold_constant(128 + 32);
constexpr uint64_t kFold128High = fold_constant(128 - 32);
constexpr uint64_t kFold64 = fold_constant(64);
constexpr uint64_t kBarrettQuotient = reflect(barrett_quotient(), 33);
constexpr uint64_t kBarrettPolynomial = reflect(kPolynomialNormal, 33);

static_assert(kFold512Low == 0x154442BD4ull && kFold128High == 0x0CCAA009Eull,
              "folding constants of the reflected CRC-32");

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i constants,
                                                              __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load128(const uint8_t* data) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

// From one lane holding everything before `data`: the 16-byte blocks left,
// down to the 32-bit register, then the tail on the tables.
__attribute__((target("pclmul,sse4.1"))) uint32_t finish_folding(__m128i x0, const uint8_t* data,
                                                                  size_t count) {
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kFold128High),
                                       static_cast<long long>(kFold128Low));
  while (count >= 16) {
    x0 = fold(x0, by128, load128(data));
    data += 16;
    count -= 16;
  }
  // 128 bits to 64: the low half moves up by 64 bits onto the high one,
  // then the low 32 bits of that by 32 more.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x = _mm_xor_si128(_mm_clmulepi64_si128(x0, by128, 0x10), _mm_srli_si128(x0, 8));
  const __m128i by64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), by64, 0x00),
                    _mm_srli_si128(x, 4));
  // Barrett reduction of the remaining 64 bits to the 32-bit remainder.
  const __m128i barrett = _mm_set_epi64x(static_cast<long long>(kBarrettQuotient),
                                         static_cast<long long>(kBarrettPolynomial));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
  x = _mm_xor_si128(x, t);
  const auto crc = static_cast<uint32_t>(_mm_extract_epi32(x, 1));
  return crc_update_table(crc, data, count);
}

// count >= 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold_blocks(uint32_t crc, const uint8_t* data,
                                                               size_t count) {
  __m128i x0 = _mm_xor_si128(load128(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x1 = load128(data + 16);
  __m128i x2 = load128(data + 32);
  __m128i x3 = load128(data + 48);
  data += 64;
  count -= 64;
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(kFold512High),
                                       static_cast<long long>(kFold512Low));
  while (count >= 64) {
    x0 = fold(x0, by512, load128(data));
    x1 = fold(x1, by512, load128(data + 16));
    x2 = fold(x2, by512, load128(data + 32));
    x3 = fold(x3, by512, load128(data + 48));
    data += 64;
    count -= 64;
  }
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kFold128High),
                                       static_cast<long long>(kFold128Low));
  x0 = fold(x0, by128, x1);
  x0 = fold(x0, by128, x2);
  x0 = fold(x0, by128, x3);
  return finish_folding(x0, data, count);
}

#if !EKV_CRC_FREESTANDING
// The same folding four 256-bit registers wide (eight 128-bit lanes, 128
// bytes a step), where the CPU multiplies 256-bit registers carry-lessly.
// (512-bit registers fold a tenth faster again, but some CPUs slow their
// clock for them.) Left out of the freestanding build, which counts its
// bytes.
#define EKV_CRC_WIDE 1
#define EKV_WIDE_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1")))

constexpr uint64_t kFold1024Low = fold_constant(4 * 256 + 32);
constexpr uint64_t kFold1024High = fold_constant(4 * 256 - 32);
constexpr uint64_t kFold256Low = fold_constant(256 + 32);
constexpr uint64_t kFold256High = fold_constant(256 - 32);

EKV_WIDE_TARGET inline __m256i fold_wide(__m256i lane, __m256i constants, __m256i next) {
  const __m256i low = _mm256_clmulepi64_epi128(lane, constants, 0x00);
  const __m256i high = _mm256_clmulepi64_epi128(lane, constants, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(low, high), next);
}

EKV_WIDE_TARGET inline __m256i load256(const uint8_t* data) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
}

EKV_WIDE_TARGET inline __m256i broadcast_pair(uint64_t low, uint64_t high) {
  return _mm256_set_epi64x(static_cast<long long>(high), static_cast<long long>(low),
                           static_cast<long long>(high), static_cast<long long>(low));
}

// count >= 128.
EKV_WIDE_TARGET uint32_t fold_blocks_wide(uint32_t crc, const uint8_t* data, size_t count) {
  __m256i x0 = _mm256_xor_si256(
      load256(data), _mm256_set_m128i(_mm_setzero_si128(), _mm_cvtsi32_si128(static_cast<int>(crc))));
  __m256i x1 = load256(data + 32);
  __m256i x2 = load256(data + 64);
  __m256i x3 = load256(data + 96);
  data += 128;
  count -= 128;
  const __m256i by1024 = broadcast_pair(kFold1024Low, kFold1024High);
  while (count >= 128) {
    x0 = fold_wide(x0, by1024, load256(data));
    x1 = fold_wide(x1, by1024, load256(data + 32));
    x2 = fold_wide(x2, by1024, load256(data + 64));
    x3 = fold_wide(x3, by1024, load256(data + 96));
    data += 128;
    count -= 128;
  }
  const __m256i by256 = broadcast_pair(kFold256Low, kFold256High);
  x0 = fold_wide(x0, by256, x1);
  x0 = fold_wide(x0, by256, x2);
  x0 = fold_wide(x0, by256, x3);
  while (count >= 32) {
    x0 = fold_wide(x0, by256, load256(data));
    data += 32;
    count -= 32;
  }
  // The two lanes of the register, first to last, into one.
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kFold128High),
                                       static_cast<long long>(kFold128Low));
  alignas(32) uint8_t lanes[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), x0);
  // The upper halves cleared before the 128-bit code that follows (here and
  // in the caller): the compiler leaves them set across the tail call, and
  // every SSE instruction after that then waited on them (the packing
  // around the CRC ran a tenth slower).
  _mm256_zeroupper();
  const __m128i x = fold(load128(lanes), by128, load128(lanes + 16));
  return finish_folding(x, data, count);
}
#endif

#endif  // EKV_CRC_CLMUL

}  // namespace

uint32_t crc_update_table(uint32_t crc, const uint8_t* data, size_t count) {
  const auto& t = kTables;
  while (kSlices == 16 && count >= 16) {
    uint32_t w0 = load_le32(data) ^ crc;
    uint32_t w1 = load_le32(data + 4);
    uint32_t w2 = load_le32(data + 8);
    uint32_t w3 = load_le32(data + 12);
    crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
          t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
          t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
          t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    data += 16;
    count -= 16;
  }
  while (count-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
  return crc;
}

#if defined(EKV_CRC_CLMUL) && EKV_CRC_FREESTANDING
namespace {
// Without the run-time library the CPU is asked directly, once at start:
// cpuid is slow (in a virtual machine it traps to the host).
bool clmul_present = false;
}  // namespace
#endif

#if EKV_CRC_FREESTANDING
void crc_fill_tables() {
  fill_crc_tables(kTables);
#ifdef EKV_CRC_CLMUL
  unsigned eax, ebx, ecx, edx;
  clmul_present = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) && (ecx & bit_SSE4_1);
#endif
}
#endif

bool crc_clmul_available() {
#if defined(EKV_CRC_CLMUL) && EKV_CRC_FREESTANDING
  return clmul_present;
#elif defined(EKV_CRC_CLMUL)
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#else
  return false;
#endif
}

uint32_t crc_update_clmul(uint32_t crc, const uint8_t* data, size_t count) {
#ifdef EKV_CRC_CLMUL
  if (count >= 64) return fold_blocks(crc, data, count);
#endif
  return crc_update_table(crc, data, count);
}

bool crc_wide_clmul_available() {
#if defined(EKV_CRC_CLMUL) && defined(EKV_CRC_WIDE)
  static const bool available = __builtin_cpu_supports("avx2") &&
                                __builtin_cpu_supports("vpclmulqdq") && crc_clmul_available();
  return available;
#else
  return false;
#endif
}

uint32_t crc_update_wide_clmul(uint32_t crc, const uint8_t* data, size_t count) {
#if defined(EKV_CRC_CLMUL) && defined(EKV_CRC_WIDE)
  if (count >= 128) return fold_blocks_wide(crc, data, count);
#endif
  return crc_update_clmul(crc, data, count);
}

uint32_t crc_update(uint32_t crc, const uint8_t* data, size_t count) {
  // Below 64 bytes the folding's set-up costs more than the tables.
  if (count < 64) return crc_update_table(crc, data, count);
  if (count >= 128 && crc_wide_clmul_available()) return crc_update_wide_clmul(crc, data, count);
  if (crc_clmul_available()) return crc_update_clmul(crc, data, count);
  return crc_update_table(crc, data, count);
}

uint32_t crc_byte(uint32_t crc_value, uint8_t byte) {
  uint32_t crc = crc_value ^ 0xFFFFFFFFu;
  crc = (crc >> 8) ^ kTables[0][(crc ^ byte) & 0xFF];
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace ekv::format
