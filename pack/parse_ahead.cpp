#include "pack/parse_ahead.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

namespace ekv::pack {

struct ParseAhead::Shared {
  std::atomic<bool> cancelled{false};
};

struct ParseAhead::Segment {
  int64_t index = 0;
  uint32_t from = 0;   // the helper's parse starts here
  uint32_t to = 0;     // and records steps until it reaches this position
  int64_t first = 0;   // member position of bytes[0]
  std::vector<uint8_t> bytes;
  // The state before each step, then the state after the last one.
  std::unique_ptr<LazyState[]> states;
  size_t count = 0;
  // 0 waiting, 1 a helper has it, 2 recorded, 3 the encoder's own.
  std::atomic<int> stage{0};
};

namespace {

// A helper's parse of one segment: the windows the encoder would take its
// steps in, loaded from the segment's bytes, and the state before each
// step from `from` until a step starts at or beyond `to`, or the bytes
// hold no further whole window.
void parse_segment(ParseAhead::Segment& segment, const LzParameters& p,
                   const std::atomic<bool>& cancelled) {
  const WindowPlan plan{p.window, p.window - p.getsiz};
  const int64_t bytes_end = segment.first + static_cast<int64_t>(segment.bytes.size());
  int64_t start = plan.start_for(segment.from);
  if (start < segment.first || start + p.window > bytes_end) return;
  segment.states = std::make_unique_for_overwrite<LazyState[]>(segment.to - segment.from + 2);
  HashChains chains(p);
  uint8_t* t = chains.text();
  std::memcpy(t, segment.bytes.data() + (start - segment.first), static_cast<size_t>(p.window));
  chains.reload(p.window);
  int c = static_cast<int>(segment.from - start);
  int remaining = p.window - c;
  chains.match_len = std::min(chains.search(c), remaining);
  LazyState* states = segment.states.get();
  size_t count = 0;
  const auto nothing = [](auto...) {};
  for (;;) {
    while (remaining > full_reserve) {
      const auto at = static_cast<uint32_t>(start + c);
      if (at >= segment.to) goto done;
      states[count++] = lazy_state(at, chains);
      lazy_step(chains, c, remaining, nothing, nothing);
    }
    if (cancelled.load(std::memory_order_relaxed)) break;
    const int slide = p.window - p.getsiz;
    if (start + slide + p.window > bytes_end) break;
    std::memmove(t, t + slide, static_cast<size_t>(p.getsiz));
    std::memcpy(t + p.getsiz, segment.bytes.data() + (start + p.window - segment.first),
                static_cast<size_t>(slide));
    chains.rebase(slide, p.getsiz);
    chains.insert(p.getsiz - 2, p.window - 3);
    chains.cut_chain(p.window - 2);
    chains.cut_chain(p.window - 1);
    start += slide;
    c -= slide;
    remaining += slide;
  }
done:
  states[count++] = lazy_state(static_cast<uint32_t>(start + c), chains);
  segment.count = count;
}

// Parses the segment unless a thread has begun it or the encoder has taken
// it over: a helper's task, or the encoder's own while the segment it has
// reached is being parsed.
bool record(ParseAhead::Segment& segment, const LzParameters& p,
            const std::atomic<bool>& cancelled) {
  int waiting = 0;
  if (!segment.stage.compare_exchange_strong(waiting, 1)) return false;
  try {
    parse_segment(segment, p, cancelled);
  } catch (const std::bad_alloc&) {
    segment.count = 0;
  }
  segment.bytes = {};
  segment.stage.store(2, std::memory_order_release);
  return true;
}

}  // namespace

ParseAhead::ParseAhead(format::ByteSource& source, const LzParameters& parameters,
                       TaskRunner& helpers, const SplitTuning& tuning)
    : source_(source), parameters_(parameters), helpers_(helpers), tuning_(tuning),
      plan_{parameters.window, parameters.window - parameters.getsiz},
      shared_(std::make_shared<Shared>()) {
  // A segment a helper ahead of the encoder and two more, and the windows
  // the last of them reaches into. The helpers take segments before whole
  // files and the encoder records one itself rather than wait, so more
  // would only hold more records (the corpus on 8 threads: the same time
  // with twice as many, and 10% more memory).
  const int64_t segments = static_cast<int64_t>(std::max(1, helpers.threads())) + 2;
  ahead_bytes_ = segments * tuning_.segment + tuning_.overlap + 2 * parameters.window;
}

ParseAhead::~ParseAhead() { shared_->cancelled.store(true, std::memory_order_relaxed); }

size_t ParseAhead::read(uint8_t* buffer, size_t count) {
  read_ahead(handed_ + static_cast<int64_t>(count));
  const auto n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), buffer_end_ - handed_));
  copy_out(handed_, n, buffer);
  handed_ += static_cast<int64_t>(n);
  // Chunks before both the encoder's reads and the next segment's windows
  // are dropped.
  const int64_t keep_from = std::min(handed_, plan_.start_for(next_post_ * tuning_.segment));
  while (!chunks_.empty() && buffer_start_ + static_cast<int64_t>(chunks_.front().size()) <= keep_from) {
    buffer_start_ += static_cast<int64_t>(chunks_.front().size());
    chunks_.pop_front();
  }
  return n;
}

void ParseAhead::copy_out(int64_t from, size_t count, uint8_t* to) const {
  const auto chunk = static_cast<int64_t>(tuning_.segment);
  while (count > 0) {
    // Every chunk but the last is whole, so the one holding `from` is found
    // by division.
    const auto index = static_cast<size_t>((from - buffer_start_) / chunk);
    const auto offset = static_cast<size_t>((from - buffer_start_) % chunk);
    const std::vector<uint8_t>& bytes = chunks_[index];
    const size_t n = std::min(count, bytes.size() - offset);
    std::memcpy(to, bytes.data() + offset, n);
    to += n;
    from += static_cast<int64_t>(n);
    count -= n;
  }
}

void ParseAhead::read_ahead(int64_t needed) {
  bool grew = false;
  while (!at_end_ && (buffer_end_ < needed || buffer_end_ < handed_ + ahead_bytes_)) {
    std::vector<uint8_t> bytes(tuning_.segment);
    size_t got = 0;
    while (got < bytes.size()) {
      const size_t n = source_.read(bytes.data() + got, bytes.size() - got);
      if (n == 0) {
        at_end_ = true;
        break;
      }
      got += n;
    }
    if (got == 0) break;
    bytes.resize(got);
    buffer_end_ += static_cast<int64_t>(got);
    chunks_.push_back(std::move(bytes));
    grew = true;
  }
  if (grew || at_end_) post_ready();
}

void ParseAhead::post_ready() {
  const int64_t buffer_end = buffer_end_;
  for (;; ++next_post_) {
    const int64_t from = next_post_ * tuning_.segment;
    const int64_t to = from + tuning_.segment + tuning_.overlap;
    const int64_t first = plan_.start_for(from);
    const int64_t last = std::min(plan_.start_for(to) + parameters_.window, buffer_end);
    if (!at_end_ && last < plan_.start_for(to) + parameters_.window) return;
    // Positions past 4 GB are not counted in a member.
    if (to > UINT32_MAX) return;
    // No whole window to parse in: none further either.
    if (first < buffer_start_ || first + parameters_.window > last) return;
    auto segment = std::make_shared<Segment>();
    segment->index = next_post_;
    segment->from = static_cast<uint32_t>(from);
    segment->to = static_cast<uint32_t>(to);
    segment->first = first;
    segment->bytes.resize(static_cast<size_t>(last - first));
    copy_out(first, segment->bytes.size(), segment->bytes.data());
    posted_.push_back(segment);
    helpers_.post(
        [segment, shared = shared_, parameters = parameters_] {
          record(*segment, parameters, shared->cancelled);
        },
        next_post_);
  }
}

ParseAhead::Segment* ParseAhead::segment(int64_t index) {
  if (index < first_posted_ || index >= first_posted_ + static_cast<int64_t>(posted_.size())) {
    return nullptr;
  }
  return posted_[static_cast<size_t>(index - first_posted_)].get();
}

bool ParseAhead::record_ahead() {
  for (size_t i = static_cast<size_t>(meet_index_ - first_posted_) + 1; i < posted_.size(); ++i) {
    if (record(*posted_[i], parameters_, shared_->cancelled)) return true;
  }
  return false;
}

void ParseAhead::drop_passed() {
  while (!posted_.empty() && first_posted_ < meet_index_) {
    posted_.pop_front();
    ++first_posted_;
  }
}

size_t ParseAhead::steps(const LazyState& now, int64_t window_start, const LazyState*& run) {
  if (window_start != plan_.start_for(now.at)) {
    following_ = nullptr;
    return 0;
  }
  const auto follows = [&] {
    return following_ && follow_at_ + 1 < following_->count;
  };
  // Where the next segment's record meets this parse, it is followed from
  // there on.
  for (;;) {
    if (!meeting_) {
      if (now.at < meet_index_ * tuning_.segment) break;
      Segment* segment = this->segment(meet_index_);
      int waiting = 0;
      if (segment == nullptr || segment->stage.compare_exchange_strong(waiting, 3)) {
        // Not begun: this segment is parsed here.
        ++meet_index_;
        next_post_ = std::max(next_post_, meet_index_);
        drop_passed();
        continue;
      }
      if (segment->stage.load(std::memory_order_acquire) != 2) {
        // Begun and not yet recorded: meanwhile this thread records the
        // nearest later segment that no helper has begun, as a helper
        // would; when there is none, the parse goes on here.
        if (record_ahead()) continue;
        break;
      }
      meeting_ = posted_[static_cast<size_t>(meet_index_ - first_posted_)];
      meet_at_ = 0;
    }
    const Segment& record = *meeting_;
    while (meet_at_ < record.count && record.states[meet_at_].at < now.at) ++meet_at_;
    if (meet_at_ + 1 >= record.count) {
      // Passed its last step without meeting it.
      meeting_ = nullptr;
      ++meet_index_;
      drop_passed();
      continue;
    }
    if (record.states[meet_at_] == now) {
      following_ = std::move(meeting_);
      follow_at_ = meet_at_;
      meeting_ = nullptr;
      ++meet_index_;
      drop_passed();
      continue;
    }
    break;
  }
  if (follows() && following_->states[follow_at_] == now) {
    // Up to the first state where the next segment's record is looked at.
    const LazyState* begin = following_->states.get() + follow_at_;
    const LazyState* end = following_->states.get() + following_->count;
    const int64_t meet_from = meet_index_ * static_cast<int64_t>(tuning_.segment);
    const LazyState* last = std::lower_bound(
        begin + 1, end, meet_from, [](const LazyState& s, int64_t at) { return s.at < at; });
    run = begin;
    return static_cast<size_t>((last == end ? last - 1 : last) - begin) + 1;
  }
  following_ = nullptr;
  return 0;
}

void ParseAhead::taken(size_t steps) {
  follow_at_ += steps;
  steps_taken_ += steps;
}

}  // namespace ekv::pack
