// The volume limiter: its answers as the room runs out, the block buffer's
// fill limit it lowers, and a full volume that stays full until the next.
#include <gtest/gtest.h>

#include "pack/volume_room.h"

namespace ekv::pack {
namespace {

struct AnswerCase {
  const char* what;
  unsigned request;
  // Signed, because what is waiting and reserved can exceed what is left: the -5000 row must
  // answer 0, not wrap to a huge room.
  int64_t room;
  unsigned answer;
};

// In the third row 30999 is less than twice 31744, so the room is cut to 30500 and halved to
// 15250. A room of 700 gives 350, so a room that small is not cut to a step first.
constexpr AnswerCase kAnswers[] = {
    {"plenty of room grants the request", 31744, 100000, 31744},
    {"less than twice the request: half the room, in steps of 500", 31744, 30000, 15000},
    {"the room is rounded down to 500 before halving", 31744, 30999, 15250},
    {"a request near the room gets half of it", 1000, 1500, 500},
    {"a small request is granted while it fits", 512, 600, 512},
    {"below 512 the room itself is the answer", 512, 300, 300},
    {"a room just above 512 is halved", 31744, 700, 350},
    {"no room: nothing", 31744, 0, 0},
    {"less than none: nothing", 512, -5000, 0},
};

TEST(VolumeLimit, AnswersShrinkAsTheRoomRunsOut) {
  for (const AnswerCase& c : kAnswers) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(limit_for_room(c.request, c.room, nullptr), c.answer);
  }
}

struct FillCase {
  const char* what;
  unsigned limit;
  int64_t room;
  unsigned lowered;
};

// Halving goes on until twice the limit fits the room: 16354, 8177, 4088, then 2044, since 2 *
// 2044 = 4088 is within 5000 while 2 * 4088 = 8176 is not.
constexpr FillCase kFillLimits[] = {
    {"room for two blocks keeps the limit", 16354, 100000, 16354},
    {"halved until two blocks fit", 16354, 5000, 2044},
    {"never below 512", 16354, 100, 512},
    {"a limit halved below 512 is raised to it", 600, 100, 512},
};

TEST(VolumeLimit, BlocksGoOutSoonerNearTheEnd) {
  for (const FillCase& c : kFillLimits) {
    SCOPED_TRACE(c.what);
    unsigned limit = c.limit;
    limit_for_room(1000, c.room, &limit);
    EXPECT_EQ(limit, c.lowered);
  }
}

TEST(VolumeLimit, RoomCountsWhatIsWrittenWaitingHeldBackAndReserved) {
  VolumeRoom volume;
  volume.start_volume(50000, 5000);
  PendingOutput pending;
  pending.output_position = 20000;
  pending.putbit_pos = 100;
  pending.block_fill = 300;
  pending.fill_limit = 16354;
  // 50000 - 20000 - 100 - 300 - 604 - 5000 = 23996, rounded to 23500, halved.
  EXPECT_EQ(volume.volume_read_limit(31744, pending), 11750u);
  // Two blocks of 16354 need 32708 bytes, more than 23996, so the limit is halved once, in the
  // caller's own PendingOutput.
  EXPECT_EQ(pending.fill_limit, 8177u);
  volume.hold_back(100);  // at least 512: 23484, rounded to 23000
  EXPECT_EQ(volume.volume_read_limit(31744, pending), 11500u);
  // 50000 - 5000: neither the 604 bytes counted in the room nor the bytes held back are taken off
  // here.
  EXPECT_EQ(volume.end_position(), 45000);
  EXPECT_FALSE(volume.full());
}

TEST(VolumeLimit, AFullVolumeStaysFullUntilTheNextStarts) {
  VolumeRoom volume;
  volume.start_volume(10000, 0);
  PendingOutput pending;
  pending.output_position = 9500;
  // 10000 - 9500 - 604 is below zero, so nothing is granted and the volume becomes full.
  EXPECT_EQ(volume.volume_read_limit(1000, pending), 0u);
  EXPECT_TRUE(volume.full());
  // Position 0 would leave 9396 bytes, yet the answer stays 0: the full state lasts until
  // start_volume.
  pending.output_position = 0;
  EXPECT_EQ(volume.volume_read_limit(1000, pending), 0u);
  volume.start_volume(10000, 0);
  EXPECT_EQ(volume.volume_read_limit(1000, pending), 1000u);
  EXPECT_EQ(volume.volume_read_limit(0, pending), 0u);  // a request of 0 fills it
  EXPECT_TRUE(volume.full());
}

TEST(VolumeLimit, TheRoomCheckBetweenFilesWantsAWholeRequest) {
  VolumeRoom volume;
  volume.start_volume(10000, 0);
  // 10000 - 604 - position leaves 600 bytes: 512 are granted.
  EXPECT_TRUE(volume.takes(512, 8796));
  EXPECT_FALSE(volume.full());
  // 300 bytes left: fewer than asked, and the volume is full.
  EXPECT_FALSE(volume.takes(512, 9096));
  EXPECT_TRUE(volume.full());
}

}  // namespace
}  // namespace ekv::pack
