// The chain limit of the match search: the counter starts at max - 1, drops
// with every chain step after the first candidate and is looked at only
// before each run of up to four steps; a candidate that passes the quick
// test ends its run.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "pack/match_search.h"

namespace ekv::pack {
namespace {

// Candidates for "abcdefgh" at the end: the oldest is the full match, the
// `decoys` newer ones share only "abc" (so they fail the quick test once a
// length of 3 is known).
int longest_found(int max, int decoys) {
  std::string text = "abcdefgh";
  const char tails[] = "QRSTUVWXYZ";
  for (int i = 0; i < decoys; ++i) text += std::string("!abc") + tails[i];
  text += "!abcdefgh";
  LzParameters p;
  p.window = 1024;
  p.max = max;
  HashChains chains(p);
  std::copy(text.begin(), text.end(), chains.text());
  int c = static_cast<int>(text.size()) - 8;
  chains.insert(0, c);
  return chains.search(c);
}

TEST(MatchSearch, ChainLimitCountsRunsOfFourSteps) {
  struct Case {
    int max;
    int decoys;
    int length;
  };
  const Case cases[] = {
      // max 1: the first candidate, then one run of four steps reaches the
      // fifth candidate.
      {1, 4, 8},
      {1, 5, 3},
      // max 4: still one run (the counter is 3 before it, -1 after).
      {4, 4, 8},
      {4, 5, 3},
      // max 5: two runs, up to nine candidates.
      {5, 8, 8},
      {5, 9, 3},
      {0, 0, 1},  // no candidates examined at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "max " << c.max << ", decoys " << c.decoys);
    EXPECT_EQ(longest_found(c.max, c.decoys), c.length);
  }
}

TEST(MatchSearch, FarCandidatesStopTheSearch) {
  // The first longer candidate beyond dicsiz ends the search.
  std::string text = "abcdefgh" + std::string(40, '.') + "abcd!" + std::string(10, ',') + "abcdefgh";
  LzParameters p;
  p.window = 1024;
  for (int dicsiz : {100, 30}) {
    HashChains chains(p);
    chains.dicsiz = dicsiz;
    std::copy(text.begin(), text.end(), chains.text());
    int c = static_cast<int>(text.size()) - 8;
    chains.insert(0, c);
    EXPECT_EQ(chains.search(c), dicsiz == 100 ? 8 : 4);
  }
}

// The search as the rules state it, over one link per position: the walk of
// HashChains (eight links per position, or one) must visit the same candidates and
// give the same length and position, before and after rebases.
class ReferenceChains {
 public:
  explicit ReferenceChains(const LzParameters& p)
      : p_(p), text_(p.window + 2 + 258, 0), prev_(p.window + 16, -1), head_(1 << p.hbits, -1) {}
  std::vector<uint8_t>& text() { return text_; }
  unsigned hash(int at) const {
    int s = (p_.hbits + 2) / 3;
    return ((text_[at] << (2 * s)) ^ (text_[at + 1] << s) ^ text_[at + 2]) & ((1u << p_.hbits) - 1);
  }
  void insert(int from, int to) {
    for (int at = from; at <= to; ++at) {
      prev_[at] = head_[hash(at)];
      head_[hash(at)] = static_cast<int16_t>(at);
    }
  }
  void cut(int at) { prev_[at] = -1; }
  void rebase(int shift, int keep) {
    for (auto& h : head_) h = h - shift < 0 ? -1 : static_cast<int16_t>(h - shift);
    for (int at = 0; at < keep; ++at) {
      uint16_t v = static_cast<uint16_t>(prev_[at + shift]);
      prev_[at] = v < shift ? -1 : static_cast<int16_t>(static_cast<uint16_t>(v - shift));
    }
  }
  // Returns length * 65536 + position (position -1 when none improved).
  long search(int c) const {
    const uint8_t* t = text_.data();
    int best = 1, pos = -1;
    int q = prev_[c];
    if (q < 0 || p_.max < 1) return 65536L * 1 - 1;
    int counter = p_.max - 1;
    bool examine = true;
    for (;;) {
      if (examine) {
        bool quick = t[q + best - 1] == t[c + best - 1] && t[q + best] == t[c + best];
        if (quick && t[q] == t[c] && t[q + 1] == t[c + 1]) {
          int pairs = 0;
          while (pairs < 128 && t[q + 2 + 2 * pairs] == t[c + 2 + 2 * pairs] &&
                 t[q + 3 + 2 * pairs] == t[c + 3 + 2 * pairs]) {
            ++pairs;
          }
          int length = pairs == 128 ? 257 : 2 + 2 * pairs + (t[q + 2 + 2 * pairs] == t[c + 2 + 2 * pairs]);
          if (length > best) {
            if (c - q - 1 >= dicsiz) break;
            best = length;
            pos = c - q - 1;
            if (best >= 256) break;
          }
        }
      }
      if (counter < 0) break;
      bool passed = false;
      for (int step = 0; step < 4 && !passed; ++step) {
        q = prev_[q];
        --counter;
        if (q < 0) return 65536L * std::min(best, 256) + pos;
        passed = t[q + best - 1] == t[c + best - 1] && t[q + best] == t[c + best];
      }
      examine = passed;
    }
    return 65536L * std::min(best, 256) + pos;
  }
  int dicsiz = 0;

 private:
  LzParameters p_;
  std::vector<uint8_t> text_;
  std::vector<int16_t> prev_;
  std::vector<int16_t> head_;
};

template <typename Chains>
void compare_with_reference() {
  std::mt19937 gen(5);
  for (int max : {1, 3, 4, 7, 32, 256}) {
    LzParameters p;
    p.window = 4096;
    p.getsiz = 3000;
    p.dicsiz = 2500;
    p.max = max;
    p.hbits = 8;  // many collisions
    Chains chains(p);
    chains.dicsiz = p.dicsiz;
    ReferenceChains reference(p);
    reference.dicsiz = p.dicsiz;
    int e = 0;
    // Enough loads for the slides to pass the links' ring size twice.
    for (int load = 0; load < 70; ++load) {
      int keep = 0, shift = 0;
      if (e > 0) {
        keep = p.getsiz;
        shift = e - keep;
        std::memmove(chains.text(), chains.text() + shift, keep);
        std::memmove(reference.text().data(), reference.text().data() + shift, keep);
      }
      for (int at = keep; at < p.window; ++at) {
        // Few symbols and repeated stretches: long chains and long matches.
        uint8_t b = (gen() % 4 == 0) ? static_cast<uint8_t>(gen() % 6)
                                     : chains.text()[std::max(0, at - 1 - static_cast<int>(gen() % 40))];
        chains.text()[at] = b;
        reference.text()[at] = b;
      }
      // A trigram that only loads 0 and 57 hold (no other one shares its
      // hash): its head entry slides out after load 0 and must read as no
      // position in load 57, 62472 slides later, where a count kept as it
      // was would read as index 3164, which holds a two-byte match.
      auto put = [&](int at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) {
          chains.text()[at] = b;
          reference.text()[at++] = b;
        }
      };
      if (load == 0) put(100, {0, 1, 7});
      if (load == 57) {
        put(3164, {0, 1, 2});
        put(3500, {0, 1, 7});
      }
      e = p.window;
      if (shift == 0) {
        chains.insert(0, e - 3);
        reference.insert(0, e - 3);
      } else {
        chains.rebase(shift, keep);
        reference.rebase(shift, keep);
        chains.insert(keep - 2, e - 3);
        reference.insert(keep - 2, e - 3);
      }
      chains.cut_chain(e - 2);
      chains.cut_chain(e - 1);
      reference.cut(e - 2);
      reference.cut(e - 1);
      for (int c = keep; c < e; ++c) {
        chains.match_pos = -1;
        int length = chains.search(c);
        long expected = reference.search(c);
        ASSERT_EQ(65536L * length + chains.match_pos, expected)
            << "max " << max << " load " << load << " position " << c;
      }
    }
  }
}

TEST(MatchSearch, SameCandidatesAsTheOneLinkChainAcrossRebases) {
  compare_with_reference<HashChains>();
  compare_with_reference<HashChainsSingle>();
}

}  // namespace
}  // namespace ekv::pack
