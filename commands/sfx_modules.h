// The two self-extractor modules (built in sfx/), stored in ekv as data and written in front
// of an archive: the full one for -je, the small one (LITEX) for -je1. Each
// is a complete Linux x86-64 program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ekv::sfx {

extern const uint8_t full_module[];
extern const size_t full_module_size;
extern const uint8_t lite_module[];
extern const size_t lite_module_size;

// The module for self-extractor mode 1 (-je) or 2 (-je1).
inline std::span<const uint8_t> sfx_module(int mode) {
  return mode == 2 ? std::span<const uint8_t>(lite_module, lite_module_size)
                   : std::span<const uint8_t>(full_module, full_module_size);
}

}  // namespace ekv::sfx
