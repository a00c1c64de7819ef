#include "pack/match_search.h"

#include <algorithm>
#include <bit>

namespace ekv::pack {
namespace {

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Equal leading bytes of a and b, at most 256. The format counts them two at
// a time (a pair that differs in its second byte still counts its first), so
// the plain byte count is the same number.
inline int common_prefix_256(const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 256; i += 8) {
    uint64_t diff = load64(a + i) ^ load64(b + i);
    if (diff != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + (__builtin_ctzll(diff) >> 3);
      } else {
        return i + (__builtin_clzll(diff) >> 3);
      }
    }
  }
  return 256;
}

}  // namespace

template <int Links>
HashChainsT<Links>::HashChainsT(const LzParameters& parameters)
    : dicsiz(parameters.dicsiz), max_(parameters.max) {
  hash_shift_ = (parameters.hbits + 2) / 3;
  hash_mask_ = (1u << parameters.hbits) - 1;
  text_.assign(static_cast<size_t>(parameters.window) + 2 + lookahead_room, 0);
  Link none;
  std::fill(std::begin(none.next), std::end(none.next), int16_t{-1});
  links_.assign(static_cast<size_t>(parameters.window) + 16, none);
  head_.assign((size_t{1} << parameters.hbits) + 4, int16_t{-1});
}

template <int Links>
void HashChainsT<Links>::rebase(int shift, int keep) {
  // Flat loops over 16-bit values so that they run as vector code.
  for (int16_t& entry : head_) {
    entry = entry < shift ? int16_t{-1} : static_cast<int16_t>(entry - shift);
  }
  const auto unsigned_shift = static_cast<uint16_t>(shift);
  auto* flat = reinterpret_cast<uint16_t*>(links_.data());
  const size_t count = static_cast<size_t>(keep) * Links;
  const uint16_t* from = flat + static_cast<size_t>(shift) * Links;
  for (size_t i = 0; i < count; ++i) {
    const uint16_t value = from[i];
    flat[i] = value < unsigned_shift ? uint16_t{0xFFFF} : static_cast<uint16_t>(value - unsigned_shift);
  }
}

template <int Links>
int HashChainsT<Links>::search(int c) {
  const uint8_t* t = text_.data();
  const Link* links = links_.data();
  const uint8_t* cur = t + c;
  int best = 1;
  // Chains run towards older positions, so once a candidate lies beyond the
  // dictionary every later one does too: a longer one would end the search
  // unused, a shorter one is passed over. Stopping at the first such
  // candidate gives the same result, sooner.
  const int nearest_allowed = std::max(0, c - dicsiz);
  int q = links[c].next[0];
  if (q < nearest_allowed || max_ < 1) {
    match_len = 1;
    return 1;
  }
  // The chain limit is tested only before each run of up to four steps, and a
  // candidate that passes the quick test ends its run.
  int chain_left = max_ - 1;
  const uint16_t first_pair = load16(cur);
  for (;;) {
    // Full test of candidate q (it passed the quick test, or is the first).
    if (load16(t + q) == first_pair) {
      int length = 2 + common_prefix_256(t + q + 2, cur + 2);
      if (length > best) {
        best = length;
        match_pos = c - q - 1;
        if (best >= 256) break;
      }
    }
    // Runs of up to four chain steps until a candidate passes the quick test.
    const uint8_t* quick_at = t + best - 1;
    const uint16_t quick_pair = load16(cur + best - 1);
    for (;;) {
      if (chain_left < 0) goto done;
      if constexpr (Links == 1) {
        int step = 0;
        for (; step < 4; ++step) {
          q = links[q].next[0];
          --chain_left;
          if (q < nearest_allowed) goto done;
          if (load16(quick_at + q) == quick_pair) break;
        }
        if (step < 4) break;
        continue;
      } else {
        const Link run = links[q];
        chain_left -= 4;
        // The four candidates' tests are independent loads.
        const int q0 = run.next[0];
        if (q0 < nearest_allowed) goto done;
        if (load16(quick_at + q0) == quick_pair) {
          chain_left += 3;
          q = q0;
          break;
        }
        const int q1 = run.next[1];
        if (q1 < nearest_allowed) goto done;
        if (load16(quick_at + q1) == quick_pair) {
          chain_left += 2;
          q = q1;
          break;
        }
        const int q2 = run.next[2];
        if (q2 < nearest_allowed) goto done;
        if (load16(quick_at + q2) == quick_pair) {
          chain_left += 1;
          q = q2;
          break;
        }
        const int q3 = run.next[3];
        if (q3 < nearest_allowed) goto done;
        q = q3;
        if (load16(quick_at + q3) == quick_pair) break;
      }
    }
  }
done:
  best = std::min(best, 256);
  match_len = best;
  return best;
}

template class HashChainsT<1>;
template class HashChainsT<4>;

}  // namespace ekv::pack
