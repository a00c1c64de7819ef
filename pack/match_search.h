// The text window and the hash chains shared by all LZ77 encoders, and the
// match search over them.
//
// The hash of position p covers t[p], t[p+1], t[p+2]; head[h] is the last
// position hashed to h, and the chain of p lists the positions hashed before
// it with the same value, newest first, ending at a negative value.
// Positions are window indexes; a negative one is no position.
//
// The links do not move: each holds its position counted from the member's
// start (window index plus every slide so far) modulo 65536, in a ring
// indexed by that count modulo 32768, so a slide changes nothing in them.
// Read back, a link is its count less the slides, as a 16-bit signed
// number: the arithmetic the moved chain would have done on it, slide by
// slide. A link is only read while the position holding it is in the
// window, and it was set while its older position was too, so the two are
// less than a window (32767 bytes) apart and it reads as the older
// position's window index, negative once that has slid out: the walk ends
// where the moved chain's walk ends. An end of chain (-1 when set) reads as
// -1 less the slides since, as the moved chain has it too.
//
// The head entries hold counts the same way, so a slide moves none of them.
// An entry that has slid out reads as a negative index, which the insert
// takes as -1, as the moved head had it. Such an entry would wrap round to
// a position once 32768 slides had passed since it read -1, so the rebase
// sets every negative entry back to -1 before that many pass.
//
// Each position keeps the next eight links of its chain, not just one: the
// search walks the chain in runs of up to four steps (the unit of the chain
// limit), and with the candidates of two runs in one 16-byte load their
// tests overlap instead of waiting on one another, and the walk waits on a
// load half as often. Entry k of position p is always the (k+1)-th link of
// the plain chain, so the walk visits exactly the same candidates.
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

// Links = 8 keeps eight links per position (methods 1-3, whose long chain
// walks gain most); Links = 1 keeps one (method 4: short walks, and every
// position is inserted on each load, where a single link is cheaper).
template <int Links>
class HashChainsT {
  static_assert(Links == 1 || Links == 8);

 public:
  static constexpr int lookahead_room = 258;
  // Window sizes are at most 32767 bytes: the ring holds every position of
  // a window. The single links take a ring of 65536, indexed by the count
  // itself, so that the walk's next load waits on nothing but the last one.
  static constexpr int ring_size = Links == 1 ? 65536 : 32768;

  explicit HashChainsT(const LzParameters& parameters);

  // Back to the state a new HashChainsT(parameters) starts in, reusing the
  // tables: only the links that were written are set back, so a small member
  // after another costs far less than building the tables afresh.
  void restart(const LzParameters& parameters);

  uint8_t* text() { return text_.data(); }

  void clear_head() {
    std::fill(head_.begin(), head_.end(), static_cast<uint16_t>(slid16_ - 1));
    head_slid_ = 0;
  }

  // Inserts positions from .. to (inclusive); from > to inserts nothing.
  void insert(int from, int to) {
    if (from > to) return;
    note_ring_use(to);
    const uint8_t* t = text_.data();
    unsigned h = ((static_cast<unsigned>(t[from]) << (2 * hash_shift_)) ^
                  (static_cast<unsigned>(t[from + 1]) << hash_shift_) ^ t[from + 2]) &
                 hash_mask_;
    uint16_t* head = head_.data();
    Link* links = links_.data();
    const unsigned slid = slid16_;
    for (int p = from;; ++p) {
      // -1 or an older window index (slid as the count is read).
      const int newest =
          std::max(-1, static_cast<int>(static_cast<int16_t>(static_cast<uint16_t>(head[h] - slid))));
      const auto newest_count = static_cast<uint16_t>(static_cast<unsigned>(newest) + slid);
      Link& link = links[ring_index(static_cast<uint16_t>(static_cast<unsigned>(p) + slid))];
      if constexpr (Links == 1) {
        link = Link{{newest_count}};
      } else if (newest >= 0) {
        // The older position's links were set up to seven chain steps
        // before it, with smaller slides. One that reads negative now (slid
        // out, or an end of chain) is stored as an end of chain as of now:
        // kept as it was, it would go on drifting with every slide, further
        // than 16 bits tell apart (with large windows and dictionaries), and
        // come back as a position. All eight lanes at once (the compilers
        // make plain vector code of this): what each reads as now, the
        // negative ones replaced, moved up one place behind the newest; the
        // older position's last link drops out.
        using Lanes = uint16_t __attribute__((vector_size(16)));
        using SignedLanes = int16_t __attribute__((vector_size(16)));
        static_assert(sizeof(Lanes) == sizeof(Link));
        Lanes older;
        std::memcpy(&older, links[ring_index(newest_count)].count, sizeof older);
        const auto slides = Lanes{} + static_cast<uint16_t>(slid);
        const auto ended = Lanes{} + static_cast<uint16_t>(slid - 1);
        const auto gone =
            reinterpret_cast<Lanes>(reinterpret_cast<SignedLanes>(older - slides) < SignedLanes{});
        const Lanes live = (older & ~gone) | (ended & gone);
        Lanes fresh = __builtin_shufflevector(Lanes{}, live, 0, 8, 9, 10, 11, 12, 13, 14);
        fresh[0] = newest_count;
        std::memcpy(link.count, &fresh, sizeof fresh);
      } else {
        std::fill(std::begin(link.count), std::end(link.count), newest_count);
      }
      head[h] = static_cast<uint16_t>(static_cast<unsigned>(p) + slid);
      if (p == to) break;
      h = ((h << hash_shift_) ^ t[p + 3]) & hash_mask_;
    }
  }

  // A position whose chain is cut (the last two of the data, hashed after
  // the next read).
  void cut_chain(int p) {
    if (p < 0) return;
    note_ring_use(p);
    Link& link = links_[ring_index(static_cast<uint16_t>(static_cast<unsigned>(p) + slid16_))];
    std::fill(std::begin(link.count), std::end(link.count), static_cast<uint16_t>(slid16_ - 1));
  }

  // The links and head set afresh for the window's first e bytes as they
  // stand, as if the member had begun with them (the slides, the match
  // state and dicsiz stay). A search then finds what it finds on the
  // chains built up over the member: the links of both read the same window
  // indexes for every position still in the window, and one that has slid
  // out reads negative in both, which ends the walk either way.
  void reload(int e);

  // After the window slid by shift and keep bytes stayed: nothing moves,
  // head and links are read back from now on with the larger slide.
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
    uint16_t count[Links];  // positions counted from the member's start, modulo 65536
  };

  static unsigned ring_index(uint16_t count) { return count & (ring_size - 1); }
  // The window index a link's count stands for now.
  int window_index(uint16_t count) const {
    return static_cast<int16_t>(static_cast<uint16_t>(count - slid16_));
  }
  void note_ring_use(int p) {
    ring_used_ = std::max<int64_t>(ring_used_, std::min<int64_t>(ring_size, slid_ + p + 1));
  }

  int max_;
  int hash_shift_;
  unsigned hash_mask_;
  std::vector<uint8_t> text_;
  std::vector<Link> links_;
  std::vector<uint16_t> head_;  // counts, as the links
  int head_slid_ = 0;            // the slides since every head entry read as -1 or more
  int64_t slid_ = 0;      // every slide of this member so far
  uint16_t slid16_ = 0;   // the same modulo 65536
  // Ring entries below this may hold links other than the starting ones.
  int64_t ring_used_ = 0;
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
  const uint16_t slid = slid16_;
  const uint8_t* cur = t + c;
  int best = 1;
  // Chains run towards older positions, so once a candidate lies beyond the
  // dictionary every later one does too: a longer one would end the search
  // unused, a shorter one is passed over. Stopping at the first such
  // candidate gives the same result, sooner.
  const int nearest_allowed = std::max(0, c - dicsiz);
  // q is a window index, q_count its position count (which finds its links).
  // A position past the data (a match that ended where the load ends) was
  // never inserted: its ring entry is stale, and may read as any index,
  // even one past the window. Only an older position starts a chain.
  uint16_t q_count = links[ring_index(static_cast<uint16_t>(c + slid))].count[0];
  int q = window_index(q_count);
  if (q < nearest_allowed || q >= c || max_ < 1) {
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
          q_count = links[ring_index(q_count)].count[0];
          q = window_index(q_count);
          --chain_left;
          if (q < nearest_allowed) goto done;
          if (load16(quick_at + q) == quick_pair) break;
        }
        if (step < 4) break;
        continue;
      } else {
        const Link run = links[ring_index(q_count)];
        // The next load of the walk, when no candidate of this one passes:
        // asked for now, it is not lost when a test's branch goes the way
        // the processor did not expect.
        __builtin_prefetch(&links[ring_index(run.count[Links - 1])]);
        // The eight candidates of the load as two runs of four, the limit
        // looked at before each; the tests of a run are independent loads.
        int passed = -1;
        for (int group = 0; group < 2; ++group) {
          if (group > 0 && chain_left < 0) goto done;
          chain_left -= 4;
          int k = 4 * group;
          for (int step = 0; step < 4; ++step, ++k) {
            const int qk = window_index(run.count[k]);
            if (qk < nearest_allowed) goto done;
            if (load16(quick_at + qk) == quick_pair) {
              chain_left += 3 - step;
              passed = k;
              break;
            }
          }
          if (passed >= 0) break;
        }
        const int last = passed >= 0 ? passed : 7;
        q_count = run.count[last];
        q = window_index(q_count);
        if (passed >= 0) break;
      }
    }
  }
done:
  best = std::min(best, 256);
  match_len = best;
  return best;
}

using HashChains = HashChainsT<8>;
using HashChainsSingle = HashChainsT<1>;

}  // namespace ekv::pack
