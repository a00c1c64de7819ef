// The text window and the hash chains shared by all LZ77 encoders, and the
// match search over them.
//
// The hash of position p covers t[p], t[p+1], t[p+2]; head[h] is the last
// position hashed to h, and the chain of p lists the positions hashed before
// it with the same value, newest first, ending at a negative value.
// Positions are 16-bit signed like the stored positions of the chains, so the
// rebase of the sliding encoder keeps its arithmetic.
//
// Each position keeps the next four links of its chain, not just one: the
// search walks the chain in runs of up to four steps, and with the four
// candidates of a run in one load their tests overlap instead of waiting on
// one another. Entry k of position p is always the (k+1)-th link of the plain
// chain, so the walk visits exactly the same candidates.
//
// The window has room for the 258 bytes a comparison may look past the data.
// It is zero-filled when a member starts; past the data it then holds what
// earlier slides and reads left there, and those bytes take part in the
// comparisons (the callers clip lengths to the data, but the stale bytes
// still decide which candidate wins).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

namespace ekv::pack {

struct LzParameters {
  int window = 31744;  // text window size
  int getsiz = 26624;  // history kept in front of the window at a refill
  int dicsiz = 26622;  // matches satisfy distance - 1 < dicsiz
  int max = 256;       // chain candidates examined per search
  int hbits = 14;      // hash width
};

// Links = 4 keeps four links per position (methods 1-3, whose long chain
// walks gain most); Links = 1 keeps one (method 4: short walks, and every
// position is inserted on each load, where a single link is cheaper).
template <int Links>
class HashChainsT {
 public:
  static constexpr int lookahead_room = 258;

  explicit HashChainsT(const LzParameters& parameters);

  // Back to the state a new HashChainsT(parameters) starts in, reusing the
  // tables: only the links that were written are set back, so a small member
  // after another costs far less than building the tables afresh.
  void restart(const LzParameters& parameters);

  uint8_t* text() { return text_.data(); }

  void clear_head() { std::fill(head_.begin(), head_.end(), int16_t{-1}); }

  // Inserts positions from .. to (inclusive); from > to inserts nothing.
  void insert(int from, int to) {
    if (from > to) return;
    links_used_ = std::max(links_used_, to + 1);
    const uint8_t* t = text_.data();
    unsigned h = ((static_cast<unsigned>(t[from]) << (2 * hash_shift_)) ^
                  (static_cast<unsigned>(t[from + 1]) << hash_shift_) ^ t[from + 2]) &
                 hash_mask_;
    Link* links = links_.data();
    int16_t* head = head_.data();
    for (int p = from;; ++p) {
      const int16_t newest = head[h];
      if constexpr (Links == 1) {
        links[p] = Link{{newest}};
      } else if (newest >= 0) {
        const Link& older = links[newest];
        links[p] = Link{{newest, older.next[0], older.next[1], older.next[2]}};
      } else {
        links[p] = Link{{newest, -1, -1, -1}};
      }
      head[h] = static_cast<int16_t>(p);
      if (p == to) break;
      h = ((h << hash_shift_) ^ t[p + 3]) & hash_mask_;
    }
  }

  // A position whose chain is cut (the last two of the data, hashed after
  // the next read).
  void cut_chain(int p) {
    if (p < 0) return;
    links_used_ = std::max(links_used_, p + 1);
    std::fill(std::begin(links_[p].next), std::end(links_[p].next), int16_t{-1});
  }

  // Moves the chains down by shift after the window slid by shift and keep
  // bytes stayed: head entries that fall below 0 become -1; the links of the
  // kept positions come from position + shift, and a link below shift
  // (compared unsigned, so a negative one never is) becomes -1.
  void rebase(int shift, int keep);

  // The match search at position c: returns the length (1..256) of the best
  // match and sets match_len; match_pos (distance - 1) changes only when a
  // candidate improves on the best so far.
  int search(int c);

  int match_len = 0;
  int match_pos = 0;
  int dicsiz;

 private:
  struct Link {
    int16_t next[Links];
  };

  int max_;
  int hash_shift_;
  unsigned hash_mask_;
  std::vector<uint8_t> text_;
  std::vector<Link> links_;
  std::vector<int16_t> head_;
  // Positions below this may hold links other than the starting -1.
  int links_used_ = 0;
};

namespace match_detail {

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

}  // namespace match_detail

template <int Links>
inline int HashChainsT<Links>::search(int c) {
  using match_detail::common_prefix_256;
  using match_detail::load16;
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

using HashChains = HashChainsT<4>;
using HashChainsSingle = HashChainsT<1>;

}  // namespace ekv::pack
