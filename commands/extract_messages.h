// Message helpers of the extraction files (extract.cpp, output_file.cpp).
#pragma once

#include <string>
#include <string_view>

#include "run/context.h"
#include "run/run_output.h"

namespace ekv::unpack {

// Writes a text on the message stream as it is.
inline void print(driver::Context& ctx, std::string_view text) { driver::print_message(ctx, text); }

}  // namespace ekv::unpack
