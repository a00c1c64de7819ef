#include "format/shown_text.h"

namespace ekv::format {

int32_t rounded_permille(int32_t compressed, int32_t original) {
  // Wrapping 32-bit arithmetic, done on unsigned values so that the figures
  // for sizes beyond 2^31 are the program's and not undefined behaviour.
  int32_t c = compressed;
  int32_t o = original;
  for (int i = 0; i < 3; ++i) {
    if (c > 214748364)
      o /= 10;
    else
      c = static_cast<int32_t>(static_cast<uint32_t>(c) * 10u);
  }
  int32_t sum = static_cast<int32_t>(static_cast<uint32_t>(c) + static_cast<uint32_t>(o / 2));
  if (sum < c) {
    c /= 2;
    o /= 2;
    sum = static_cast<int32_t>(static_cast<uint32_t>(c) + static_cast<uint32_t>(o / 2));
  }
  if (o == 0) return 0;
  if (o == -1 && sum == INT32_MIN) return 0;
  return sum / o;
}

std::string with_controls_shown(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) c = '?';
  }
  return shown;
}

}  // namespace ekv::format
