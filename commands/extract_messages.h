// Message helpers of the extraction files (extract.cpp, output_file.cpp).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "run/context.h"

namespace ekv::unpack {

// Writes a text on the message stream as it is.
inline void print(driver::Context& ctx, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), ctx.run.message_stream);
}

}  // namespace ekv::unpack
