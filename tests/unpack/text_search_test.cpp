/*
 * Checks TextSearch and context_text, first the match counts and then the text shown around a
 * match. The count tests feed one stream in several splittings and compare the counts with a plain
 * std::string search or with planted copies, so a count that depends on where a piece ends shows
 * up. Recorder joins the listener's callbacks into one string, which lets the context tests check
 * their order as well as their content. A TextSearch carries state from block to block, so
 * start_member has to come between two members fed to the same object.
 */
#include "unpack/text_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ekv::unpack {
namespace {

// Equal to decode_window_size, the length of every piece a decoder hands over except a member's
// last; the boundary offsets in the tests are worked out from it.
constexpr size_t window = 26624;

// Records what the user would see.
class Recorder final : public SearchListener {
 public:
  // The marker goes into the same string as the context, so a test can see that it comes before
  // the first text shown.
  void first_match() override {
    ++first_matches;
    text += "[first]";
  }
  void show_context(std::string_view shown) override { text += shown; }
  int first_matches = 0;
  std::string text;
};

// The count by definition: every start position of the whole stream.
uint64_t reference_count(const std::string& stream, std::string s, bool ignore_case) {
  std::string data = stream;
  if (ignore_case) {
    for (char& c : data) {
      // A plain range test leaves bytes above 127 alone and does not depend on the locale, as
      // toupper would.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  uint64_t n = 0;
  // Moving on by one byte, not by the match length, counts overlapping matches: "AA" in "AAAA" is
  // found at 0, 1 and 2, giving 3.
  for (size_t p = data.find(s); p != std::string::npos; p = data.find(s, p + 1)) ++n;
  return n;
}

// Feeds the stream in pieces of the given sizes (the last size repeats).
std::vector<uint64_t> search_in_pieces(TextSearch& search, const std::string& stream,
                                       const std::vector<size_t>& sizes, Recorder& recorder) {
  // Callers reuse one TextSearch for all splittings, so the counts of the previous run must be
  // cleared here.
  search.start_member();
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
  size_t at = 0;
  for (size_t k = 0; at < stream.size(); ++k) {
    // Sizes {7, 24576} give pieces of 7, 24576, 24576 and so on, the last cut to what remains. The
    // list needs at least one entry, and its last size must be above 0 for the loop to end.
    const size_t n = std::min(sizes[std::min(k, sizes.size() - 1)], stream.size() - at);
    search.search_block(bytes + at, n, recorder);
    at += n;
  }
  return search.counts();
}

struct Splitting {
  const char* name;
  std::vector<size_t> sizes;
};

// The first size is larger than any stream used here, so that splitting is a single call.
const std::vector<Splitting> splittings = {
    {"whole", {1u << 30}},
    {"decoder windows", {window}},
    {"stored blocks after a short first block", {7, 24576}},
    {"single bytes", {1}},
    {"pieces shorter than the strings", {3, 1, 2, 5}},
};

std::string random_text(size_t size, const std::string& alphabet, unsigned seed) {
  std::mt19937 rng(seed);
  // Both bounds are inclusive, hence the minus one, and an empty alphabet would make it wrap. The
  // standard does not fix how the distribution uses the generator, so counts in such text are
  // computed, not written as constants.
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string s(size, ' ');
  for (char& c : s) c = alphabet[pick(rng)];
  return s;
}

// Small alphabets make overlapping and boundary-crossing matches common.
TEST(TextSearchCount, EqualsTheCountAtEveryStartPositionWhateverThePieces) {
  // The bytes next to the letters' ranges ('@', '[', '`', '{') and the
  // same letters above 127 must not pass for letters.
  const std::string stream = random_text(3 * window + 999, "ABab@[`{\xC1\xE1", 7);
  // The literal after \xE1 is split because A is a hex digit and would otherwise be read as part
  // of the escape.
  const std::vector<std::string> strings = {"A",
                                            "AA",
                                            "aBa",
                                            "ABABA",
                                            "\xE1"
                                            "A",
                                            "bbbbbbb",
                                            "AbAbAbAbAb",
                                            "@",
                                            "`a",
                                            "b{",
                                            "[A@",
                                            "B`"};
  for (bool ignore_case : {false, true}) {
    SearchSettings settings;
    settings.ignore_case = ignore_case;
    for (const std::string& s : strings) {
      // TextSearch is given the strings already in upper case when case is ignored;
      // reference_count gets the unfolded string and folds it itself.
      std::string stored = s;
      if (ignore_case) {
        for (char& c : stored) {
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
      }
      settings.strings.push_back(stored);
    }
    TextSearch search(settings);
    for (const Splitting& split : splittings) {
      Recorder recorder;
      const std::vector<uint64_t> counts = search_in_pieces(search, stream, split.sizes, recorder);
      for (size_t i = 0; i < strings.size(); ++i) {
        EXPECT_EQ(counts[i], reference_count(stream, strings[i], ignore_case))
            << split.name << ", ignore case " << ignore_case << ", string " << strings[i];
      }
      // The object is reused, so this also shows that start_member lets the first match be
      // announced again for each member.
      EXPECT_EQ(recorder.first_matches, 1);
    }
  }
}

// Strings at the very start and end, across window boundaries, longer than
// the 80-byte reach and longer than a whole window.
TEST(TextSearchCount, LongStringsCountAcrossEveryBoundary) {
  std::string stream = random_text(5 * window, "xyz ", 11);
  const std::string medium = random_text(81, "MN", 3);
  const std::string long_one = random_text(300, "PQ", 4);
  const std::string huge = random_text(window + 5000, "RS", 5);
  // Each replace puts in as many bytes as it takes out, so the stream stays 5 * window long and
  // the later offsets hold.
  stream.replace(0, medium.size(), medium);
  stream.replace(window - 40, medium.size(), medium);
  stream.replace(2 * window - 150, long_one.size(), long_one);
  stream.replace(window + 1000, long_one.size(), long_one);
  // Its 31624 bytes run from 78248 to 109872 and so cross the boundaries at 79872 and 106496.
  stream.replace(2 * window + 25000, huge.size(), huge);  // over three windows
  stream.replace(stream.size() - long_one.size(), long_one.size(), long_one);
  SearchSettings settings;
  settings.strings = {medium, long_one, huge, "x"};
  TextSearch search(settings);
  // The planted strings use letters absent from the "xyz " filler, so only the copies placed above
  // can match; only "x" needs a computed count.
  const std::vector<uint64_t> expected = {2, 3, 1, reference_count(stream, "x", false)};
  for (const Splitting& split : splittings) {
    Recorder recorder;
    EXPECT_EQ(search_in_pieces(search, stream, split.sizes, recorder), expected) << split.name;
  }
}

TEST(TextSearchCount, IgnoringCaseLeavesThePiecesAsDecodedAndFoldsOnlyLetters) {
  std::string piece = "Error ERROR error eRrOr \xE9rror {rror @RROR";
  const std::string before = piece;
  SearchSettings settings;
  settings.strings = {"ERROR", "RROR"};
  settings.ignore_case = true;
  settings.context_lines = 1;
  // Without this the \xE9 would be shown as '?' and the context would differ from the piece.
  settings.show_high_bytes = true;
  TextSearch search(settings);
  Recorder recorder;
  search.search_block(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), recorder);
  EXPECT_EQ(piece, before);
  // The first four words match both strings; the last three end in RROR after a byte that is not
  // an E, which makes 4 and 7.
  EXPECT_EQ(search.counts(), (std::vector<uint64_t>{4, 7}));
  // Context comes from the bytes as decoded, not the folded copy.
  EXPECT_EQ(recorder.text.substr(0, 7 + before.size() + 1), "[first]" + before + "\n");
}

TEST(TextSearchCount, AnEmptyMemberAndANewMemberStartFromNothing) {
  SearchSettings settings;
  settings.strings = {"ab"};
  TextSearch search(settings);
  Recorder recorder;
  // The trailing 'a' would pair with the 'b' that opens the next member and give 2 if anything
  // were carried over.
  search.search_block(reinterpret_cast<const uint8_t*>("xxa"), 3, recorder);
  search.start_member();
  search.search_block(reinterpret_cast<const uint8_t*>("bxab"), 4, recorder);
  EXPECT_EQ(search.counts(), std::vector<uint64_t>{1});  // no match across members
  search.start_member();
  EXPECT_EQ(search.counts(), std::vector<uint64_t>{0});
  EXPECT_FALSE(search.found_any());
}

std::string numbered(size_t size) {
  std::string s;
  // The letter tells the position modulo 26, so a context that starts one byte off gives different
  // text.
  for (size_t i = 0; i < size; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

struct ContextCase {
  const char* name;
  std::string data;
  size_t pos;
  long lines;
  bool high;
  std::string expected;
  // Bytes from pos to the end of the shown text, not the whole length: two lines centred on 200
  // cover 122 to 277, so 78.
  size_t shown_from_match;
};

TEST(TextSearchContext, ShowsTheLinesTheUserAskedFor) {
  const std::string letters = numbered(400);
  // Two lines are 156 characters, half of them before the match. At position 30 there are not 78
  // before it, so the text starts at 0 and still runs to 156, leaving 126 from the match.
  const std::vector<ContextCase> cases = {
      {"one line from the match", letters, 100, 1, false, letters.substr(100, 78) + "\n", 78},
      {"one line cut at the end", letters, 390, 1, false, letters.substr(390) + "\n", 10},
      {"two lines centred", letters, 200, 2, false,
       "----->\n" + letters.substr(122, 78) + "\n" + letters.substr(200, 78) + "\n", 78},
      {"two lines from the start", letters, 30, 2, false,
       "----->\n" + letters.substr(0, 78) + "\n" + letters.substr(78, 78) + "\n", 126},
      {"more lines than the data", letters.substr(0, 100), 50, 9, false,
       "----->\n" + letters.substr(0, 78) + "\n" + letters.substr(78, 22) + "\n", 50},
      // Data shorter than a line: no marker line, and nothing before the match.
      {"huge line counts", letters.substr(0, 10), 2, 2147483647L, false,
       letters.substr(2, 8) + "\n", 8},
      {"control and high bytes",
       std::string("a\tb\x7f"
                   "c\xff\x1b"
                   "d"),
       0, 1, false, "a?b?c??d\n", 8},
      {"high bytes with -jv",
       std::string("a\tb\x7f"
                   "c\xff\x1b"
                   "d"),
       0, 1, true,
       "a?b\x7f"
       "c\xff?d\n",
       8},
  };
  for (const ContextCase& c : cases) {
    size_t shown = 0;
    EXPECT_EQ(context_text(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), c.pos,
                           c.lines, c.high, shown),
              c.expected)
        << c.name;
    // context_text sets shown through its last argument, so it is read only after that call.
    EXPECT_EQ(shown, c.shown_from_match) << c.name;
  }
}

TEST(TextSearchContext, AMatchInsideTheTextJustShownIsCountedButNotShownAgain) {
  std::string data(300, '.');
  data.replace(10, 3, "KEY");
  data.replace(60, 3, "KEY");   // inside the 78 characters shown from 10
  data.replace(86, 3, "KEY");   // runs past them: shown
  data.replace(200, 3, "key");  // only with ignore case
  SearchSettings settings;
  settings.strings = {"KEY", "."};
  settings.context_lines = 1;
  TextSearch search(settings);
  Recorder recorder;
  search.search_block(reinterpret_cast<const uint8_t*>(data.data()), data.size(), recorder);
  // The four replacements take 12 of the 300 dots, which leaves 288; the lower-case key is not
  // counted because case matters here.
  EXPECT_EQ(search.counts(), (std::vector<uint64_t>{3, 288}));
  EXPECT_EQ(recorder.text.substr(0, 7), "[first]");
  // Each context takes 79 characters: 78 shown and a newline.
  EXPECT_EQ(recorder.text.substr(7, 79), data.substr(10, 78) + "\n");
  EXPECT_EQ(recorder.text.substr(7 + 79, 79), data.substr(86, 78) + "\n");
  // The second string's context follows the first string's, line by line
  // from its first match, one context per 78 characters.
  EXPECT_EQ(recorder.text.substr(7 + 2 * 79, 79), data.substr(0, 78) + "\n");
}

// A match across a piece boundary is shown from the 80 bytes each side.
TEST(TextSearchContext, AMatchAcrossPiecesIsShownFromTheBytesAroundTheBoundary) {
  std::string first = numbered(500);
  std::string second = numbered(500);
  first.replace(498, 2, "KE");
  second.replace(0, 1, "Y");
  SearchSettings settings;
  settings.strings = {"KEY"};
  settings.context_lines = 3;
  TextSearch search(settings);
  Recorder recorder;
  search.search_block(reinterpret_cast<const uint8_t*>(first.data()), first.size(), recorder);
  search.search_block(reinterpret_cast<const uint8_t*>(second.data()), second.size(), recorder);
  EXPECT_EQ(search.counts(), std::vector<uint64_t>{1});
  // The last 80 bytes of one piece and the first 80 of the next make 160, with the match at 78.
  const std::string carry = first.substr(420) + second.substr(0, 80);
  // Three lines would hold 234 characters, so all 160 appear, as 78, 78 and 4.
  EXPECT_EQ(recorder.text, "[first]----->\n" + carry.substr(0, 78) + "\n" + carry.substr(78, 78) +
                               "\n" + carry.substr(156) + "\n");
}

}  // namespace
}  // namespace ekv::unpack
