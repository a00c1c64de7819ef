// File contents for end-to-end tests, the same for the same seed: words
// that pack well but not trivially, and bytes that do not pack at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ekv::test {

// Words and line ends ("\n", or "\r\n" for DOS text; a cut never leaves a
// lone CR at the end).
inline std::string prose(size_t size, unsigned seed = 1, const char* line_end = "\n") {
  const char* words[] = {"archive ", "member ", "header ", "volume ", "the ",
                         "of ",      "packed ", "file ",   line_end, "data "};
  std::string s;
  uint32_t x = seed;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 10];
  }
  s.resize(size);
  if (!s.empty() && s.back() == '\r') s.back() = '.';
  return s;
}

inline std::string noise(size_t size, unsigned seed = 7) {
  std::string s(size, '\0');
  uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace ekv::test
