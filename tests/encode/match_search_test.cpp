// The chain limit of the match search: the counter starts at max - 1, drops
// with every chain step after the first candidate and is looked at only
// before each run of up to four steps; a candidate that passes the quick
// test ends its run.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace ekv::pack
