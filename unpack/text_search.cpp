#include "unpack/text_search.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ekv::unpack {
namespace {

// Bytes kept on each side of a piece boundary for a string of up to this
// length plus one: the context of a match across the boundary is shown from
// these bytes alone.
constexpr size_t boundary_reach = 80;

size_t reach_for(size_t length) { return std::max(boundary_reach, length - 1); }

char shown_char(uint8_t byte, bool show_high_bytes) {
  if (byte >= 32 && (byte <= 126 || show_high_bytes)) return static_cast<char>(byte);
  return '?';
}

bool is_capital(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// a..z as A..Z, the case rule of names (bytes from 128 up stay as they are).
uint8_t folded(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// The positions of one byte in [from, end), found with memchr as they are
// asked for in order.
class ByteFinder {
 public:
  ByteFinder(const uint8_t* from, const uint8_t* end, uint8_t byte) : end_(end), byte_(byte) {
    find(from);
  }
  const uint8_t* next() const { return next_; }
  void find(const uint8_t* from) {
    next_ = from < end_ ? static_cast<const uint8_t*>(
                              std::memchr(from, byte_, static_cast<size_t>(end_ - from)))
                        : nullptr;
  }

 private:
  const uint8_t* end_;
  uint8_t byte_;
  const uint8_t* next_ = nullptr;
};

// Calls found(p) for every p in [first, last] where `text` occurs at
// data + p; with `fold` a..z in the data count as A..Z (the text is in
// capitals then), so the data are only read, never converted. A block of 16
// start positions is tested at once on the text's first and last bytes
// (a letter's case bit masked off when folding); only the positions where
// both agree are compared in full. The caller guarantees last + length <=
// the data's size.
template <bool fold, class Found>
void find_all(const uint8_t* data, size_t first, size_t last, const uint8_t* text, size_t length,
              Found&& found) {
  const uint8_t head = text[0];
  const uint8_t tail = text[length - 1];
  const uint8_t head_bit = fold && is_capital(head) ? 0x20 : 0;
  const uint8_t tail_bit = fold && is_capital(tail) ? 0x20 : 0;
  const size_t middle_length = length > 2 ? length - 2 : 0;
  auto middle_matches = [&](size_t p) {
    if constexpr (fold) {
      for (size_t k = 1; k <= middle_length; ++k) {
        if (folded(data[p + k]) != text[k]) return false;
      }
      return true;
    } else {
      return middle_length == 0 || std::memcmp(data + p + 1, text + 1, middle_length) == 0;
    }
  };
  size_t i = first;
#if defined(__SSE2__)
  const __m128i heads = _mm_set1_epi8(static_cast<char>(head | head_bit));
  const __m128i tails = _mm_set1_epi8(static_cast<char>(tail | tail_bit));
  const __m128i head_bits = _mm_set1_epi8(static_cast<char>(head_bit));
  const __m128i tail_bits = _mm_set1_epi8(static_cast<char>(tail_bit));
  while (i <= last && last - i >= 15) {
    const __m128i at_head =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), head_bits);
    const __m128i at_tail = _mm_or_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + length - 1)), tail_bits);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(at_head, heads), _mm_cmpeq_epi8(at_tail, tails))));
    while (mask != 0) {
      const size_t p = i + static_cast<size_t>(__builtin_ctz(mask));
      if (middle_matches(p)) found(p);
      mask &= mask - 1;
    }
    i += 16;
  }
#endif
  // The last positions, or all of them without SSE2: each spelling of the
  // first byte found with memchr.
  if (i > last) return;
  const uint8_t* end = data + last + 1;
  ByteFinder exact(data + i, end, head);
  ByteFinder other(data + i, end, static_cast<uint8_t>(head | head_bit));
  const bool two_spellings = head_bit != 0;
  for (;;) {
    const uint8_t* hit = exact.next();
    if (two_spellings && other.next() != nullptr && (hit == nullptr || other.next() < hit)) {
      hit = other.next();
    }
    if (hit == nullptr) return;
    const size_t p = static_cast<size_t>(hit - data);
    if ((data[p + length - 1] | tail_bit) == (tail | tail_bit) && middle_matches(p)) found(p);
    if (hit == exact.next()) exact.find(hit + 1);
    if (two_spellings && hit == other.next()) other.find(hit + 1);
  }
}

}  // namespace

std::string context_text(const uint8_t* data, size_t end, size_t pos, long lines,
                         bool show_high_bytes, size_t& shown_from_match) {
  // More lines than the data can fill all give the whole data.
  const size_t most_lines = end / context_width + 1;
  const size_t width = std::min(end, static_cast<size_t>(std::min<unsigned long>(
                                         static_cast<unsigned long>(lines), most_lines)) *
                                         context_width);
  std::string text;
  size_t start = pos;
  if (width > context_width) {
    text += "----->\n";
    start = width / 2 >= pos ? 0 : pos - width / 2;
  }
  const size_t stop = std::min(start + width, end);
  text.reserve(text.size() + (stop - start) + (stop - start) / context_width + 1);
  for (size_t i = start; i < stop; ++i) {
    if (i > start && (i - start) % context_width == 0) text += '\n';
    text += shown_char(data[i], show_high_bytes);
  }
  text += '\n';
  shown_from_match = stop > pos ? stop - pos : 0;
  return text;
}

TextSearch::TextSearch(SearchSettings settings) : settings_(std::move(settings)) {
  size_t longest = 1;
  for (std::string& s : settings_.strings) {
    if (settings_.ignore_case) {
      for (char& c : s) c = static_cast<char>(folded(static_cast<uint8_t>(c)));
    }
    longest = std::max(longest, s.size());
  }
  carry_limit_ = reach_for(longest);
  start_member();
}

void TextSearch::start_member() {
  counts_.assign(settings_.strings.size(), 0);
  shown_end_.assign(settings_.strings.size(), -1);
  found_any_ = false;
  stream_pos_ = 0;
  carry_.clear();
}

void TextSearch::count_match(size_t index, const uint8_t* shown, size_t length, size_t pos,
                             uint64_t stream_pos, SearchListener& listener) {
  if (!found_any_) {
    listener.first_match();
    found_any_ = true;
  }
  ++counts_[index];
  if (settings_.context_lines <= 0 || static_cast<int64_t>(stream_pos) <= shown_end_[index]) {
    return;
  }
  size_t shown_from_match = 0;
  const std::string text = context_text(shown, length, pos, settings_.context_lines,
                                        settings_.show_high_bytes, shown_from_match);
  shown_end_[index] = static_cast<int64_t>(stream_pos + shown_from_match) -
                      static_cast<int64_t>(settings_.strings[index].size());
  listener.show_context(text);
}

void TextSearch::scan(size_t index, const uint8_t* data, size_t length, size_t first, size_t last,
                      uint64_t stream_start, SearchListener& listener) {
  const std::string& s = settings_.strings[index];
  const auto* text = reinterpret_cast<const uint8_t*>(s.data());
  auto found = [&](size_t p) { count_match(index, data, length, p, stream_start + p, listener); };
  if (settings_.ignore_case) {
    find_all<true>(data, first, last, text, s.size(), found);
  } else {
    find_all<false>(data, first, last, text, s.size(), found);
  }
}

void TextSearch::search_block(const uint8_t* data, size_t count, SearchListener& listener) {
  if (count == 0) return;
  const size_t held = carry_.size();
  if (held > 0) {
    joined_.assign(carry_.begin(), carry_.end());
    joined_.insert(joined_.end(), data, data + std::min(count, carry_limit_));
  }
  for (size_t i = 0; i < settings_.strings.size(); ++i) {
    const size_t m = settings_.strings[i].size();
    if (m == 0) continue;
    if (held > 0 && m > 1) {
      // Matches that begin in the carry and end in this piece, seen through
      // as many bytes on each side as the string needs.
      const size_t reach = reach_for(m);
      const size_t from = held > reach ? held - reach : 0;
      const size_t to = held + std::min(joined_.size() - held, reach);
      const size_t before = held - from;
      const size_t length = to - from;
      const size_t first = before >= m - 1 ? before - (m - 1) : 0;
      if (length >= m) {
        const size_t last = std::min(before - 1, length - m);
        if (first <= last) {
          scan(i, joined_.data() + from, length, first, last, stream_pos_ - before, listener);
        }
      }
    }
    if (count >= m) scan(i, data, count, 0, count - m, stream_pos_, listener);
  }
  keep_carry(data, count);
  stream_pos_ += count;
}

void TextSearch::keep_carry(const uint8_t* data, size_t count) {
  if (count >= carry_limit_) {
    carry_.assign(data + count - carry_limit_, data + count);
    return;
  }
  carry_.insert(carry_.end(), data, data + count);
  if (carry_.size() > carry_limit_) {
    carry_.erase(carry_.begin(),
                 carry_.begin() + static_cast<ptrdiff_t>(carry_.size() - carry_limit_));
  }
}

}  // namespace ekv::unpack
