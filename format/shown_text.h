// Pure helpers for what the program shows of archive data: the rounded
// thousandths behind every ratio and percentage, and names and texts from an
// archive made safe to print on a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ekv::format {

// The rounded thousandths of compressed / original in the program's 32-bit
// arithmetic (wrapping as its longs do, without undefined behaviour); 0 when
// original is 0.
int32_t rounded_permille(int32_t compressed, int32_t original);

// The text with every control character (below 32, and 127) shown as '?',
// so that a stored name cannot move the cursor or start a terminal sequence.
std::string with_controls_shown(std::string_view text);

}  // namespace ekv::format
