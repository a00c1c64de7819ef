#include "commands/pack_ahead.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "dos/dos_workers.h"

namespace ekv::pack {
namespace {

// The worker's view of the file: plain reads that stop once the run is
// being left.
class AheadSource final : public format::ByteSource {
 public:
  AheadSource(dos::PlainInput& input, const WorkerPool& pool) : input_(input), pool_(pool) {}
  size_t read(uint8_t* buffer, size_t count) override {
    if (pool_.cancelled()) {
      cancelled_ = true;
      return 0;
    }
    return input_.read(buffer, count);
  }
  bool cancelled() const { return cancelled_; }

 private:
  dos::PlainInput& input_;
  const WorkerPool& pool_;
  bool cancelled_ = false;
};

// The places of the pool's tasks: every file in the main thread's order,
// then the segments of the large ones, those of earlier files first and of
// each file from its start (a file waiting for a worker would keep the
// whole of it to one thread, the last).
int64_t file_rank(int64_t key) { return key; }
constexpr int64_t segment_ranks = int64_t{1} << 20;
int64_t segment_rank(int64_t key, int64_t index) {
  return (int64_t{1} << 60) + key * segment_ranks + std::clamp<int64_t>(index, 0, segment_ranks - 1);
}
int64_t main_segment_rank(int64_t index) {
  return -(int64_t{1} << 60) + std::clamp<int64_t>(index, 0, segment_ranks - 1);
}

}  // namespace

PackAhead::PackAhead(int threads, int most_threads)
    : in_flight_(4 * threads + 1), window_(32 * static_cast<size_t>(threads) + 1),
      budget_(threads * budget_per_thread),
      pool_(threads, WorkerPool::Wake::when_behind, most_threads) {}

PackAhead::~PackAhead() = default;

void PackAhead::start(int64_t key, int entry, std::string host_name,
                      const EncodeParams& params) {
  auto job = std::make_shared<PackedAhead>();
  job->key = key;
  job->entry = entry;
  job->host_name = std::move(host_name);
  job->params = params;
  job->params.scratch = nullptr;
  job->params.observer = nullptr;
  job->params.volume = nullptr;
  job->params.garble = nullptr;
  queue_.push_back(job);
  unfinished_.fetch_add(1, std::memory_order_relaxed);
  pool_.submit_ranked([this, job] {
    int waiting = 0;
    if (!job->stage.compare_exchange_strong(waiting, 1)) return;
    try {
      pack(*job);
    } catch (const std::bad_alloc&) {
      // Out of memory on the worker: the main thread packs the file itself.
      job->usable = false;
    }
    unfinished_.fetch_sub(1, std::memory_order_seq_cst);
    pool_.mark_done(job->done);
  }, file_rank(key), WorkerPool::Wake::when_behind);
}

void PackAhead::Helpers::post(std::function<void()> task, int64_t rank) {
  const int64_t place = main_thread_ ? main_segment_rank(rank) : segment_rank(key_, rank);
  pool_.submit_ranked(std::move(task), place, WorkerPool::Wake::every_task);
}

void PackAhead::pack(PackedAhead& job) {
  const std::unique_ptr<dos::PlainInput> input = dos::PlainInput::open(job.host_name);
  if (!input) return;
  job.state = input->state();
  if (!job.state.valid || !job.state.regular || job.state.size > largest_file) return;
  const int64_t held = held_.fetch_add(job.state.size, std::memory_order_relaxed);
  job.budget = &held_;
  job.reserved = job.state.size;
  if (held > 0 && held + job.state.size > budget_) return;
  std::unique_ptr<EncodeScratch> tables = scratch();
  EncodeParams params = job.params;
  params.bytes_to_pack = job.state.size;
  params.scratch = tables.get();
  Helpers helpers(pool_, job.key, false);
  params.helpers = &helpers;
  AheadSource source(*input, pool_);
  encode_ahead(source, params, static_cast<size_t>(largest_file), job.record);
  give_back(std::move(tables));
  job.usable = job.record.status == EncodeStatus::packed && !source.cancelled() &&
               !input->error() && job.record.original_size == job.state.size &&
               input->state() == job.state;
  if (!job.usable) job.record = AheadRecord{};
  const auto holds = static_cast<int64_t>(job.record.bytes.capacity());
  held_.fetch_sub(job.reserved - holds, std::memory_order_relaxed);
  job.reserved = holds;
}

const std::shared_ptr<PackedAhead>* PackAhead::queued(int64_t key) const {
  for (const std::shared_ptr<PackedAhead>& job : queue_) {
    if (job->key > key) break;
    if (job->key == key) return &job;
  }
  return nullptr;
}

const std::string* PackAhead::host_name_of(int64_t key) const {
  const std::shared_ptr<PackedAhead>* job = queued(key);
  return job != nullptr ? &(*job)->host_name : nullptr;
}

std::shared_ptr<PackedAhead> PackAhead::finished(int64_t key) const {
  const std::shared_ptr<PackedAhead>* job = queued(key);
  // The worker's results are written before it marks the file done.
  if (job == nullptr || (*job)->stage.load(std::memory_order_acquire) != 1 ||
      !(*job)->done.load(std::memory_order_acquire) || !(*job)->usable) {
    return nullptr;
  }
  return *job;
}

void PackAhead::pass(int64_t key) {
  while (!queue_.empty() && queue_.front()->key < key) {
    // Passed over (skipped, declined, kept, not a file): a worker that has
    // it finishes on its own; one that has not started never will.
    claim_unstarted(*queue_.front());
    last_key_ = queue_.front()->key;
    queue_.pop_front();
  }
}

std::shared_ptr<PackedAhead> PackAhead::take(int64_t key, void (*poll)()) {
  pass(key);
  if (queue_.empty() || queue_.front()->key != key) return nullptr;
  std::shared_ptr<PackedAhead> job = queue_.front();
  queue_.pop_front();
  last_key_ = key;
  // Not started: the main thread packs the file sooner itself.
  if (claim_unstarted(*job)) return nullptr;
  for (;;) {
    const uint64_t seen = pool_.marks();
    if (refill_) refill_();
    if (pool_.wait_done_or_marked(job->done, seen, std::chrono::milliseconds(50))) break;
    poll();
  }
  if (!job->usable) return nullptr;
  return job;
}

bool PackAhead::claim_unstarted(PackedAhead& job) {
  int waiting = 0;
  if (!job.stage.compare_exchange_strong(waiting, 2)) return false;
  unfinished_.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

std::unique_ptr<EncodeScratch> PackAhead::scratch() {
  std::lock_guard<std::mutex> lock(scratch_mutex_);
  if (scratches_.empty()) return std::make_unique<EncodeScratch>();
  std::unique_ptr<EncodeScratch> tables = std::move(scratches_.back());
  scratches_.pop_back();
  return tables;
}

void PackAhead::give_back(std::unique_ptr<EncodeScratch> tables) {
  std::lock_guard<std::mutex> lock(scratch_mutex_);
  scratches_.push_back(std::move(tables));
}

}  // namespace ekv::pack
