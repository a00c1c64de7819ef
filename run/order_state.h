// Command O's state in the run state (commands/order_join.h orders the
// members with it).
#pragma once

#include <cstdint>
#include <vector>

namespace ekv::driver {

// Command O's record of one archive: where each member's header was read.
struct OrderState {
  // Per file_list entry: the header position of the member it selected
  // (0 for none).
  std::vector<uint32_t> member_positions;
  // Per member read, in archive order: its header position, or 0 when an
  // entry selected it.
  std::vector<uint32_t> other_members;
};

}  // namespace ekv::driver
