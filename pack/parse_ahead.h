// The lazy parse of a large member shared with helper threads, the output
// left exactly as one thread makes it.
//
// A step of the parse (pack/lazy_step.h) depends on nothing but the state
// before it (position, match length and position) and the window it is
// taken in; while every read fills its request, which window that is
// follows from the position alone (WindowPlan), and chains built afresh
// from a window's bytes give the searches there what the chains built up
// over the member give (HashChains::reload). So a helper can start a parse
// anywhere: it loads the window that position is parsed in, starts from
// some state and records the state before each step. Two parses that reach
// the same state at the same position go on alike, and lazy parses from
// different starts meet again within a few matches.
//
// The member is cut into segments. The encoder's reads come through this
// reader, which reads the member ahead in segment-sized chunks and posts
// each segment to the helpers with a copy of the bytes its windows hold.
// The encoder parses the first segment itself. Past the start of segment j
// it compares its state before each step with the states helper j
// recorded at the same position; from the first that is equal it takes
// helper j's steps instead of its own searches, to the end of what was
// recorded (overlap bytes into segment j + 1, where it looks for helper
// j + 1's parse the same way). Where no recorded state meets its own it
// parses itself, from chains it reloads from its window, as it does in the
// last windows of the member and wherever a read came short. The block
// coder, the CRC, the progress and giving up stay with the encoder, in
// order.
//
// A segment that no helper has begun when the encoder reaches it is the
// encoder's own: it never waits for a task that has not started, and a
// task that starts later finds the segment taken and does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "format/byte_stream.h"
#include "pack/encode.h"
#include "pack/lazy_step.h"
#include "pack/match_search.h"

namespace ekv::pack {

class ParseAhead final : public format::ByteSource {
 public:
  // Segments go to `helpers`; reads come from `source`.
  ParseAhead(format::ByteSource& source, const LzParameters& parameters, TaskRunner& helpers,
             const SplitTuning& tuning);
  // Tells the helpers still at work to stop; they hold what they use.
  ~ParseAhead() override;
  ParseAhead(const ParseAhead&) = delete;
  ParseAhead& operator=(const ParseAhead&) = delete;

  size_t read(uint8_t* buffer, size_t count) override;

  // The steps from state `now`, taken in the window that starts at member
  // position `window_start`, as a helper recorded them from that same
  // state in that window: `run` gets the states from `now` on, each the
  // state after a step from the one before, and the count of states is
  // returned (at least 2), or 0 when the encoder takes the step itself.
  // The encoder then says how many of the steps it took.
  size_t steps(const LazyState& now, int64_t window_start, const LazyState*& run);
  void taken(size_t steps);

  // Steps taken from the helpers' records so far.
  uint64_t steps_taken() const { return steps_taken_; }

  struct Segment;
  struct Shared;

 private:
  void read_ahead(int64_t needed);
  void post_ready();
  Segment* segment(int64_t index);
  void drop_passed();
  bool record_ahead();

  format::ByteSource& source_;
  LzParameters parameters_;
  TaskRunner& helpers_;
  SplitTuning tuning_;
  WindowPlan plan_;
  std::shared_ptr<Shared> shared_;

  // The member's bytes read and not yet handed out or posted, in chunks of
  // one segment's size (the last may be shorter): the first chunk starts at
  // member position buffer_start_, and buffer_end_ is where the last ends.
  std::deque<std::vector<uint8_t>> chunks_;
  int64_t buffer_start_ = 0;
  int64_t buffer_end_ = 0;
  void copy_out(int64_t from, size_t count, uint8_t* to) const;
  int64_t handed_ = 0;  // bytes the encoder has read
  bool at_end_ = false;
  int64_t ahead_bytes_;

  // Segments posted and not yet passed: indexes first_posted_ on.
  std::deque<std::shared_ptr<Segment>> posted_;
  int64_t first_posted_ = 1;
  int64_t next_post_ = 1;

  // The record whose steps the encoder follows, and where it stands in it.
  std::shared_ptr<Segment> following_;
  size_t follow_at_ = 0;
  // The next segment whose record the encoder looks for: its index, and
  // once it is known to have a record, that record and the place reached.
  int64_t meet_index_ = 1;
  std::shared_ptr<Segment> meeting_;
  size_t meet_at_ = 0;
  uint64_t steps_taken_ = 0;
};

}  // namespace ekv::pack
