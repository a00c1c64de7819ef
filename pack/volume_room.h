// Multi-volume writing (-v): how much more of a member's input the volume
// being written can take. The encoders ask before every read; the answer
// shrinks step by step as the room runs out, and 0 means the volume is full
// (the member ends there and continues on the next volume).
//
// The room is what the volume has left after everything already written and
// everything produced but still waiting in the bit writer's buffer and the
// block buffer, less a fixed safety margin for what the encoders have not
// produced yet (the codes of the bytes read but not yet parsed, the last
// block's code tables, the closing bits) and the end marker, less the
// reserve of the first volume. The margin is a fixed byte count, so it can
// be too small for a member whose last blocks code poorly: the caller
// checks where the member really ended and, past the volume's end, packs it
// again with more held back (hold_back), which only ever lowers answers.
#pragma once

#include <cstdint>

#include "pack/encode.h"

namespace ekv::pack {

// Bytes every volume keeps free beyond what the limiter can see pending.
constexpr int64_t volume_safety_margin = 604;

// The answer for `request` bytes with `room` bytes left, 0 when nothing more
// fits. With a block coder (fill_limit not null) its fill limit is halved
// while twice the limit exceeds the room (never below 512), so that blocks
// go out sooner, each coded for the little the volume still takes.
unsigned limit_for_room(unsigned request, int64_t room, unsigned* fill_limit);

class VolumeRoom final : public VolumeLimiter {
 public:
  // A volume of `size` bytes, of which `reserve` stay free (-vr, on the
  // first volume only); the volume is not full and nothing is held back.
  void start_volume(int64_t size, int64_t reserve) {
    size_ = size;
    reserve_ = reserve;
    held_back_ = 0;
    full_ = false;
  }

  // volume_read_limit: 0 for a request of 0 and for every request once the
  // volume is full.
  unsigned volume_read_limit(unsigned request, PendingOutput& pending) override;

  // The room check between files: whether `request` bytes (512) could still
  // be read with the output at `position` and nothing pending. A smaller
  // answer makes the volume full.
  bool takes(unsigned request, int64_t position);

  bool full() const { return full_; }
  void set_full() { full_ = true; }
  void clear_full() { full_ = false; }

  // The member being packed went past the end of the volume by `overshoot`
  // bytes: the next attempt holds back that much more, and at least 512.
  void hold_back(int64_t overshoot) { held_back_ += overshoot > 512 ? overshoot : 512; }
  void clear_hold_back() { held_back_ = 0; }

  // No byte of the volume may lie at or past this position.
  int64_t end_position() const { return size_ - reserve_; }

 private:
  int64_t room(int64_t position) const {
    return size_ - position - volume_safety_margin - reserve_ - held_back_;
  }

  int64_t size_ = 0;
  int64_t reserve_ = 0;
  int64_t held_back_ = 0;
  bool full_ = false;
};

}  // namespace ekv::pack
