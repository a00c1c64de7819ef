#include "pack/volume_room.h"

namespace ekv::pack {

namespace {

// The block buffer's fill limit never goes below this.
constexpr unsigned least_fill_limit = 512;

}  // namespace

unsigned limit_for_room(unsigned request, int64_t room, unsigned* fill_limit) {
  if (fill_limit != nullptr) {
    unsigned limit = *fill_limit;
    while (2 * static_cast<int64_t>(limit) > room && limit > least_fill_limit) limit /= 2;
    if (limit < least_fill_limit) limit = least_fill_limit;
    *fill_limit = limit;
  }
  const int64_t asked = request;
  if (asked + 1000 < room && 2 * asked < room) return request;
  const int64_t t = room > asked ? asked : room > 0 ? room : 0;
  if (t == 0) return 0;
  // Half of what is left, in steps of 500, while the request is large.
  if (2 * asked > room && t > 1000) return static_cast<unsigned>((t - t % 500) / 2);
  // Here t is at most 1000: a request that is granted whole needs twice its
  // size in room, one that is not is cut to the room.
  if (t > 512) return static_cast<unsigned>(t / 2);
  return static_cast<unsigned>(t);
}

unsigned VolumeRoom::volume_read_limit(unsigned request, PendingOutput& pending) {
  if (request == 0 || full_) {
    full_ = true;
    return 0;
  }
  const int64_t waiting = static_cast<int64_t>(pending.putbit_pos) + pending.block_fill;
  unsigned* fill_limit = pending.fill_limit != 0 ? &pending.fill_limit : nullptr;
  const unsigned answer = limit_for_room(request, room(pending.output_position) - waiting, fill_limit);
  if (answer == 0) full_ = true;
  return answer;
}

bool VolumeRoom::takes(unsigned request, int64_t position) {
  PendingOutput nothing_pending;
  nothing_pending.output_position = static_cast<uint32_t>(position < 0 ? 0 : position);
  if (volume_read_limit(request, nothing_pending) >= request) return true;
  full_ = true;
  return false;
}

}  // namespace ekv::pack
