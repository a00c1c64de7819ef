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

  uint8_t* text() { return text_.data(); }

  void clear_head() { std::fill(head_.begin(), head_.end(), int16_t{-1}); }

  // Inserts positions from .. to (inclusive); from > to inserts nothing.
  void insert(int from, int to) {
    if (from > to) return;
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
    if (p >= 0) std::fill(std::begin(links_[p].next), std::end(links_[p].next), int16_t{-1});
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
};

using HashChains = HashChainsT<4>;
using HashChainsSingle = HashChainsT<1>;

}  // namespace ekv::pack
