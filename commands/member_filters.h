// The date and exclusion filters every selected member must pass.
#pragma once

#include "run/context.h"

namespace ekv::driver {

// True when the current member passes -o / -od (dated on or after the
// limit), -ob (dated before the limit) and the exclusion list. For adding
// commands with -e1 the base directory's length is cut from the front of
// the name before the exclusion test.
bool member_passes_filters(const Context& ctx);
// The same for the member of header h (one read ahead of the current one).
bool member_passes_filters(const Context& ctx, const format::Header& h);

}  // namespace ekv::driver
