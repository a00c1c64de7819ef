// The text search of command W over one member's decoded bytes: counts every
// occurrence of up to 20 strings (at every start position, so AA occurs twice
// in AAA) and makes the context text shown around a match.
//
// The member arrives in pieces (the decoder's window, stored data in file
// blocks). Matches that cross pieces are found through a carry of the last
// bytes of the stream, as many as the longest string needs (at least 80), so
// every string counts everywhere whatever the piece sizes. The pieces are
// only read (the decoder's window is one of them): case is ignored in the
// comparison itself, and context is shown from the bytes as decoded. No I/O,
// no program-wide state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ekv::unpack {

// The most strings one search takes.
inline constexpr size_t max_search_strings = 20;
// Characters per context line.
inline constexpr size_t context_width = 78;

struct SearchSettings {
  // The strings in the order entered (kept in capitals with ignore_case).
  std::vector<std::string> strings;
  bool ignore_case = false;      // a..z match A..Z (the case rule of names)
  long context_lines = 0;        // lines of context per shown match; 0 shows none
  bool show_high_bytes = false;  // -jv: bytes from 127 up are shown as they are
};

// Where a search reports what the user sees while a member is searched.
class SearchListener {
 public:
  virtual ~SearchListener() = default;
  // The member's first occurrence is about to be counted.
  virtual void first_match() = 0;
  // Context text of one match: "----->\n" (for more than one line) and the
  // lines, each ending in '\n'.
  virtual void show_context(std::string_view text) = 0;
};

class TextSearch {
 public:
  explicit TextSearch(SearchSettings settings);

  const SearchSettings& settings() const { return settings_; }

  // Clears the counts, the carry and the found flag for a new member.
  void start_member();
  // Searches the member's next piece.
  void search_block(const uint8_t* data, size_t count, SearchListener& listener);

  // Occurrences of each string in the member so far, in list order.
  const std::vector<uint64_t>& counts() const { return counts_; }
  bool found_any() const { return found_any_; }

 private:
  // One string's scan of data[0, length) at the start positions [first,
  // last]; `stream_start` is the stream position of data[0].
  void scan(size_t index, const uint8_t* data, size_t length, size_t first, size_t last,
            uint64_t stream_start, SearchListener& listener);
  void count_match(size_t index, const uint8_t* shown, size_t length, size_t pos,
                   uint64_t stream_pos, SearchListener& listener);
  void keep_carry(const uint8_t* data, size_t count);

  SearchSettings settings_;
  size_t carry_limit_ = 0;  // bytes of the stream kept for matches across pieces

  std::vector<uint64_t> counts_;
  // Per string: stream position past which a match shows its context again
  // (a match inside the text just shown is only counted).
  std::vector<int64_t> shown_end_;
  bool found_any_ = false;
  uint64_t stream_pos_ = 0;  // stream position of the next piece's first byte

  std::vector<uint8_t> carry_;   // the last bytes of the stream
  std::vector<uint8_t> joined_;  // the carry and the head of the new piece
};

// The context of the match at `pos` in data[0, end): with one line the
// context_width characters from the match on, with more the "----->" line and
// lines × context_width characters centred on the match, never beyond the
// data; bytes outside 32..126 (32 up with show_high_bytes) shown as '?'.
// Returns the text and sets `shown_from_match` to the characters shown from
// pos onward.
std::string context_text(const uint8_t* data, size_t end, size_t pos, long lines,
                         bool show_high_bytes, size_t& shown_from_match);

}  // namespace ekv::unpack
