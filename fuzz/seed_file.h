// Writing the seed inputs of the fuzz targets.
#pragma once

#include <cstdio>
#include <string>

namespace ekv::fuzz {

// Writes `bytes` as the seed file DIR/seedN; false when it cannot be written.
inline bool write_seed(const std::string& dir, int n, const std::string& bytes) {
  const std::string name = dir + "/seed" + std::to_string(n);
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace ekv::fuzz
