#include "commands/decode_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/fatal_error.h"
#include "base/fatal_messages.h"
#include "base/worker_pool.h"
#include "dos/dos_file.h"
#include "dos/dos_signals.h"
#include "dos/dos_workers.h"
#include "format/header.h"
#include "format/header_scan.h"

namespace ekv::unpack {

namespace {

constexpr size_t member_cap = size_t{16} << 20;      // packed or unpacked
constexpr uint64_t bytes_per_thread = uint64_t{16} << 20;
constexpr size_t members_per_thread = 16;            // decoded or waiting
constexpr size_t members_passed_over = 64;            // looked at, not decoded
constexpr size_t batch_members = 16;                  // handed to a worker at once
constexpr uint64_t batch_weight = 512 * 1024;         // or packed and unpacked bytes
constexpr size_t compare_piece = 65536;
constexpr std::chrono::milliseconds wait_slice{20};

MemberCoding coding_of(const format::Header& h) {
  return MemberCoding{h.method, h.compressed_size, h.original_size, h.garbled, h.garble_modifier};
}

// One member decoded ahead. The main thread fills the first fields before
// the job is handed out and reads the worker's fields only once `done` is
// set; `abandoned` tells the worker the result is no longer wanted. Whoever
// sets `started` first decodes the member: a worker, or the main thread
// when it reaches a member no worker has begun (it decodes it itself, as
// one thread does, rather than wait).
struct Job {
  int64_t data_start = 0;
  MemberCoding coding;
  std::vector<uint8_t> packed;  // the worker's read of the member's data
  DecodedMember decoded;
  std::atomic<bool> abandoned{false};
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};

  uint64_t weight() const { return uint64_t{coding.compressed_size} + coding.original_size; }
};

// A member of the header chain looked at ahead: decoded ahead, or passed
// over (job null).
struct ScannedMember {
  int64_t data_start = 0;
  long sequence = 0;
  std::shared_ptr<Job> job;
};

}  // namespace

struct DecodeAhead::Impl {
  Impl(driver::Context& ctx, std::unique_ptr<dos::PlainInput> input, Wanted wanted, int threads,
       bool keep_bytes)
      : ctx(ctx),
        archive(ctx.files.input_archive.get()),
        input(std::move(input)),
        headers(*this->input),
        wanted(std::move(wanted)),
        password(ctx.options.garble_password),
        keep_bytes(keep_bytes),
        max_jobs(members_per_thread * (static_cast<size_t>(threads) + 2)),
        max_scanned(max_jobs + members_passed_over),
        max_bytes(bytes_per_thread * static_cast<uint64_t>(threads)),
        cursor(archive->tell()) {
    // The main thread is one of the run's threads: it writes the members
    // out and decodes those no worker has begun.
    pool = std::make_unique<WorkerPool>(threads - 1);
  }

  ~Impl() {
    for (ScannedMember& member : chain) {
      if (member.job) member.job->abandoned.store(true, std::memory_order_relaxed);
    }
    if (current) current->abandoned.store(true, std::memory_order_relaxed);
    // Joins the workers while everything they use is still here.
    pool.reset();
    std::fill(password.begin(), password.end(), '\0');
  }

  // Whether a member found ahead is one a worker may decode.
  bool worth_decoding(const format::Header& h, long sequence) const {
    const bool data = h.file_type == format::type_binary || h.file_type == format::type_text;
    return data && h.method >= 1 && h.method <= 4 && h.version_needed <= 5 &&
           !(h.method == 4 && h.version_made == 1) && !h.is_continuation && !h.continues_next &&
           (!h.garbled || !password.empty()) && h.compressed_size <= member_cap &&
           h.original_size <= member_cap && wanted(h, sequence);
  }

  void drop_front() {
    ScannedMember& member = chain.front();
    if (member.job) {
      member.job->abandoned.store(true, std::memory_order_relaxed);
      --jobs;
      bytes -= member.job->weight();
    }
    chain.pop_front();
  }

  // Looks further along the header chain and hands out decodes while the
  // window has room. Work goes out in batches of consecutive members, and
  // only once the window has half emptied: waking a sleeping worker costs
  // the main thread more than decoding a small member does.
  void top_up() {
    if (jobs > max_jobs / 2) return;
    std::vector<std::shared_ptr<Job>> batch;
    uint64_t batch_bytes = 0;
    format::Header h;
    while (!scan_ended && jobs < max_jobs && chain.size() < max_scanned) {
      size_t length = 0;
      if (headers.read(cursor, h, length) != format::ScanKind::member) {
        scan_ended = true;
        break;
      }
      ScannedMember member{cursor + static_cast<int64_t>(length), cursor_sequence, nullptr};
      if (worth_decoding(h, cursor_sequence)) {
        auto job = std::make_shared<Job>();
        job->data_start = member.data_start;
        job->coding = coding_of(h);
        // Room for it first; one member is always let in.
        if (jobs > 0 && bytes + job->weight() > max_bytes) break;
        ++jobs;
        bytes += job->weight();
        member.job = job;
        batch_bytes += job->weight();
        batch.push_back(std::move(job));
        if (batch.size() == batch_members || batch_bytes >= batch_weight) {
          hand_out(std::move(batch));
          batch.clear();
          batch_bytes = 0;
        }
      }
      chain.push_back(std::move(member));
      cursor = chain.back().data_start + h.compressed_size;
      ++cursor_sequence;
    }
    if (!batch.empty()) hand_out(std::move(batch));
  }

  // One task decodes the batch's members, each marked done as it is
  // finished, from the last one back: the main thread, which needs the
  // first one first, then finds the front of the batch not begun and
  // decodes those members itself rather than wait behind the worker.
  void hand_out(std::vector<std::shared_ptr<Job>> batch) {
    // The task reaches the pool through its own pointer: `pool` itself is
    // the main thread's.
    WorkerPool* workers = pool.get();
    workers->submit([this, workers, batch = std::move(batch)]() mutable {
      for (auto at = batch.rbegin(); at != batch.rend(); ++at) {
        // Let go of each member once done with it: its memory goes as soon
        // as the main thread is done with it too.
        const std::shared_ptr<Job> job = std::move(*at);
        if (job->started.exchange(true, std::memory_order_acq_rel)) continue;
        try {
          decode(*job);
        } catch (...) {
          // Out of memory: the main thread decodes the member itself.
          job->decoded.clean = false;
        }
        workers->mark_done(job->done);
      }
    });
  }

  // On a worker thread (or on the main thread while it waits, with a break
  // poll): touches only the job, the plain input and the password, which
  // stay unchanged while workers run.
  void decode(Job& job, void (*poll)() = nullptr) {
    if (job.abandoned.load(std::memory_order_relaxed)) return;
    job.packed.resize(job.coding.compressed_size);
    if (input->read_at(job.data_start, job.packed.data(), job.packed.size()) != job.packed.size()) {
      return;
    }
    job.decoded = decode_to_memory(job.coding, job.packed, password, member_cap, job.abandoned,
                                   keep_bytes, poll);
  }

  // While the main thread waits for a worker: the nearest member ahead that
  // no worker has begun, decoded here into memory as a worker would, so that
  // the wait is not idle. False when there is none.
  bool decode_one_ahead() {
    for (ScannedMember& member : chain) {
      const std::shared_ptr<Job> job = member.job;
      if (!job || job->started.exchange(true, std::memory_order_acq_rel)) continue;
      try {
        decode(*job, dos::check_break);
      } catch (const std::bad_alloc&) {
        job->decoded.clean = false;
      }
      pool->mark_done(job->done);
      return true;
    }
    return false;
  }

  // Reads the member's packed bytes from the main thread's archive and
  // compares them with the worker's; on any difference the archive goes
  // back to data_start.
  bool same_packed_bytes(dos::File& file, const Job& job) {
    const bool had_error = file.error();
    size_t done = 0;
    const size_t total = job.packed.size();
    compare_buffer.resize(std::min(total, compare_piece));
    while (done < total) {
      const size_t n = std::min(total - done, compare_buffer.size());
      if (file.read(compare_buffer.data(), n) != n ||
          std::memcmp(compare_buffer.data(), job.packed.data() + done, n) != 0) {
        // The main thread's own decode meets the same bytes again.
        if (!had_error) file.clear_error();
        if (!file.seek(job.data_start)) fatal_error(fatal::read_failed);
        return false;
      }
      done += n;
    }
    return true;
  }

  driver::Context& ctx;
  dos::File* const archive;
  std::unique_ptr<dos::PlainInput> input;
  format::HeaderChainReader headers;
  Wanted wanted;
  std::string password;
  const bool keep_bytes;
  const size_t max_jobs;
  const size_t max_scanned;
  const uint64_t max_bytes;

  std::deque<ScannedMember> chain;  // looked at ahead, in archive order
  size_t jobs = 0;                  // decodes in chain
  uint64_t bytes = 0;               // their packed and unpacked sizes
  int64_t cursor;                   // the next header to look at
  long cursor_sequence = 1;
  bool scan_ended = false;
  std::shared_ptr<Job> current;  // the decode of the member last reached
  std::vector<uint8_t> compare_buffer;

  std::unique_ptr<WorkerPool> pool;
};

std::unique_ptr<DecodeAhead> DecodeAhead::start(driver::Context& ctx, Wanted wanted,
                                               bool keep_bytes) {
  const cmdline::Options& o = ctx.options;
  const int threads = ctx.run.worker_threads;
  dos::File* archive = ctx.files.input_archive.get();
  if (threads <= 1 || archive == nullptr || o.debug_on || o.start_pos_on) return nullptr;
  // The worker reads the archive through a descriptor of its own (the
  // comparison of the packed bytes covers a file changed since).
  std::unique_ptr<dos::PlainInput> input = format::open_for_scanning(*archive);
  if (!input) return nullptr;
  auto impl = std::make_unique<Impl>(ctx, std::move(input), std::move(wanted), threads, keep_bytes);
  if (impl->cursor < 0) return nullptr;
  impl->top_up();
  std::unique_ptr<DecodeAhead> ahead(new DecodeAhead(std::move(impl)));
  ctx.run.decode_ahead = ahead.get();
  return ahead;
}

DecodeAhead::DecodeAhead(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DecodeAhead::~DecodeAhead() {
  if (impl_->ctx.run.decode_ahead == this) impl_->ctx.run.decode_ahead = nullptr;
}

void DecodeAhead::reached(const format::Header& h, int64_t data_start, long sequence) {
  Impl& d = *impl_;
  if (d.current) d.current->abandoned.store(true, std::memory_order_relaxed);
  d.current.reset();
  while (!d.chain.empty() && d.chain.front().data_start < data_start) d.drop_front();
  if (!d.chain.empty() && d.chain.front().data_start == data_start &&
      d.chain.front().sequence == sequence) {
    d.current = d.chain.front().job;
    if (d.current) {
      // Out of the window's count: the next member may take its room.
      --d.jobs;
      d.bytes -= d.current->weight();
      d.chain.front().job.reset();
    }
    d.chain.pop_front();
  } else {
    // The loop is not where the look ahead thought (the first member, or a
    // chain read otherwise): start again behind this member.
    while (!d.chain.empty()) d.drop_front();
    d.cursor = data_start + h.compressed_size;
    d.cursor_sequence = sequence + 1;
    d.scan_ended = false;
  }
  d.top_up();
}

std::shared_ptr<const DecodedMember> DecodeAhead::take(dos::File& archive, const format::Header& h,
                                                      int64_t data_start, bool need_bytes) {
  Impl& d = *impl_;
  std::shared_ptr<Job> job = std::move(d.current);
  if (!job || &archive != d.archive || job->data_start != data_start ||
      !(job->coding == coding_of(h)) || (need_bytes && !d.keep_bytes)) {
    return nullptr;
  }
  // No worker has begun it: decoding it here costs no more than waiting.
  if (!job->started.exchange(true, std::memory_order_acq_rel)) return nullptr;
  while (!job->done.load(std::memory_order_acquire)) {
    if (d.decode_one_ahead()) continue;
    if (!d.pool->wait_done(job->done, wait_slice)) dos::check_break();
  }
  if (!job->decoded.clean || job->decoded.crc != h.file_crc) return nullptr;
  if (!d.same_packed_bytes(archive, *job)) return nullptr;
  job->packed = std::vector<uint8_t>();
  return std::shared_ptr<const DecodedMember>(job, &job->decoded);
}

}  // namespace ekv::unpack
