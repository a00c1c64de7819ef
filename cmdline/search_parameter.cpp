// Command W's parameter text: "+2,ERROR,warning" is two context lines and
// the strings ERROR and warning, compared without regard to case.
#include <climits>
#include <cstdlib>
#include <string>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "cmdline/options.h"

namespace ekv::cmdline {
namespace {
constexpr std::size_t kMaxSearchStrings = 20;
}

SearchParameters parse_search_parameter(const std::string& text) {
  if (text.empty() || (text[0] != '+' && text[0] != '-'))
    fatal_error(fatal::invalid_parameter, text.c_str());
  SearchParameters result;
  result.ignore_case = text[0] == '+';
  const char* start = text.c_str() + 1;
  char* end = nullptr;
  // The base follows the prefix: decimal, 0x hexadecimal, leading 0 octal.
  long lines = std::strtol(start, &end, 0);
  if (lines > INT_MAX) lines = INT_MAX;
  if (lines < INT_MIN) lines = INT_MIN;
  result.context_lines = static_cast<int>(lines);
  std::size_t pos = static_cast<std::size_t>(end - text.c_str());
  if (pos >= text.size()) return result;
  char separator = text[pos];
  ++pos;
  while (pos <= text.size() && result.strings.size() < kMaxSearchStrings) {
    std::size_t next = text.find(separator, pos);
    if (next == std::string::npos) next = text.size();
    if (next > pos) result.strings.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  return result;
}

}  // namespace ekv::cmdline
