// The archive's CRC-32: reflected, polynomial 0xEDB88320, register started at
// 0xFFFFFFFF and stored complemented (the common zlib/PKZIP CRC-32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ekv::format {

#if EKV_CRC_FREESTANDING
// A freestanding build (the self-extractor) keeps the tables out of its
// file: it fills them (and asks the CPU for carry-less multiplication)
// once before any CRC.
void crc_fill_tables();
#endif

// Raw register update; the register is not complemented here. Runs on
// carry-less multiplication where the CPU has it, else on the tables.
uint32_t crc_update(uint32_t crc_register, const uint8_t* data, size_t count);

// The ways crc_update may take, for tests and benchmarks: the table one
// runs everywhere and is the reference; the carry-less one only where
// crc_clmul_available().
uint32_t crc_update_table(uint32_t crc_register, const uint8_t* data, size_t count);
uint32_t crc_update_clmul(uint32_t crc_register, const uint8_t* data, size_t count);
bool crc_clmul_available();
// The carry-less way on 256-bit registers, where crc_wide_clmul_available()
// (AVX2 with VPCLMULQDQ); crc_update takes it for 128 bytes or more.
uint32_t crc_update_wide_clmul(uint32_t crc_register, const uint8_t* data, size_t count);
bool crc_wide_clmul_available();

// Returns the CRC value (already complemented) after one more byte; used
// where a CRC runs byte by byte beside other work.
uint32_t crc_byte(uint32_t crc_value, uint8_t byte);

// One CRC run: start, feed blocks and strings, read the stored value.
class Crc32 {
 public:
  void reset() { crc_register_ = 0xFFFFFFFFu; }
  void block(const void* data, size_t count) {
    crc_register_ = crc_update(crc_register_, static_cast<const uint8_t*>(data), count);
  }
  void string(std::string_view text) {
    block(text.data(), text.size());
  }
  uint32_t value() const { return crc_register_ ^ 0xFFFFFFFFu; }

 private:
  uint32_t crc_register_ = 0xFFFFFFFFu;
};

inline uint32_t crc32_of(const void* data, size_t count) {
  Crc32 crc;
  crc.block(data, count);
  return crc.value();
}

}  // namespace ekv::format
