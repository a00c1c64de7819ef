// One step of the lazy parse of methods 1 and 2, and the window a step is
// taken in, shared by the encoder and the helpers that parse ahead of it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "pack/match_search.h"

namespace ekv::pack {

// The lookahead kept unparsed before a refill, so that a search never runs
// short of data; 4 once the volume limiter has cut a read.
constexpr int full_reserve = 516;
constexpr int volume_reserve = 4;

// At position c of the window, with `remaining` bytes from c to the end of
// the data: the literal t[c] or the match found one step before goes out
// (literal(byte) or match(length, position)), and c, remaining and the
// chains' match_len and match_pos move on.
// Always inlined: as a call it keeps c and remaining in memory, and the
// one-thread parse took a tenth longer.
template <class Literal, class Match>
[[gnu::always_inline]] inline void lazy_step(HashChains& chains, int& c, int& remaining,
                                             Literal&& literal, Match&& match) {
  const uint8_t* t = chains.text();
  --remaining;
  const int prev_len = chains.match_len;
  const int prev_pos = chains.match_pos;
  // When no match at the next byte could be long enough to win, the
  // previous match goes out whatever that search would find (and its
  // result would be overwritten unused), so it is skipped.
  const bool match_forced = prev_len >= 3 && !(prev_len == 3 && prev_pos > 16384) &&
                            prev_len >= std::min(256, remaining);
  int length = 0;
  if (!match_forced) {
    length = std::min(chains.search(c + 1), remaining);
    chains.match_len = length;
  }
  if (!match_forced &&
      (prev_len < 3 || (prev_len == 3 && prev_pos > 16384) || length - 1 > prev_len ||
       (length - 1 == prev_len && (chains.match_pos >> 1) < prev_pos))) {
    literal(t[c]);
    ++c;
  } else {
    match(prev_len, prev_pos);
    c += prev_len;
    remaining -= prev_len - 1;
    chains.match_len = std::min(chains.search(c), remaining);
  }
}

// Where the parse stands before a step: its position in the member and the
// match found there. The position of a match shorter than 3 is never used
// (it only ever goes out with a length of 3 or more, found by the search
// that set it), so it is kept as 0: two states equal in the rest take the
// same steps from there on.
struct LazyState {
  uint32_t at = 0;
  uint16_t length = 0;
  uint16_t position = 0;
  bool operator==(const LazyState&) const = default;
};

inline LazyState lazy_state(uint32_t at, const HashChains& chains) {
  const int length = chains.match_len;
  return LazyState{at, static_cast<uint16_t>(length),
                   static_cast<uint16_t>(length >= 3 ? chains.match_pos : 0)};
}

// The windows of a member that every read fills whole: the first holds its
// bytes from 0, each later one starts `window - getsiz` further on, and a
// step at member position p is taken in the first window that ends more
// than full_reserve bytes after p. Steps taken in the same window from the
// same state are the same steps: a search there compares only bytes of the
// window's data, which lie full_reserve bytes ahead.
struct WindowPlan {
  int64_t window = 0;
  int64_t slide = 0;

  int64_t start_for(int64_t at) const {
    const int64_t first_end = window - full_reserve;
    if (at < first_end) return 0;
    return ((at - first_end) / slide + 1) * slide;
  }
};

}  // namespace ekv::pack
