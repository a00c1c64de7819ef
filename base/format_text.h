// printf into a string: the one formatter of the program's messages and
// lines.
#pragma once

#include <cstdarg>
#include <string>

namespace ekv {

std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformat_text(const char* format, va_list args);

}  // namespace ekv
