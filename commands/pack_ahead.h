// Files of the adding commands packed on worker threads ahead of the main
// thread, which still does everything a run without workers does, in the
// same order: it decides each file, opens it, writes its header and
// messages, and only where it would run the encoder does it take a worker's
// packing instead, once that is known to be what the encoder would have
// written there (see pack/encode_ahead.h) and the file it opened is the one
// the worker read, unchanged. A file whose packing a worker has finished,
// and which the main thread's look at it finds as the worker read it, is
// not opened at all: the open would find that same file. Anything else is
// packed by the main thread as always; a worker's result is only ever a
// shortcut to the same bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "dos/file_identity.h"
#include "pack/encode.h"
#include "pack/encode_ahead.h"

namespace ekv::pack {

// One file as a worker packed it.
struct PackedAhead {
  PackedAhead() = default;
  PackedAhead(const PackedAhead&) = delete;
  PackedAhead& operator=(const PackedAhead&) = delete;
  // Gives back the file's share of the memory budget.
  ~PackedAhead() {
    if (budget != nullptr) budget->fetch_sub(reserved, std::memory_order_relaxed);
  }

  int64_t key = -1;            // where the main thread reaches it (PackAhead::start)
  int entry = -1;              // its file-list entry
  std::string host_name;
  EncodeParams params;         // method, -jm, -jh as the main thread would pack it
  dos::FileState state;        // the file when the worker opened it, unchanged to the end
  AheadRecord record;
  bool usable = false;         // read whole and unchanged, and packed
  // 0 waiting, 1 a worker has it, 2 the main thread took it back unstarted.
  std::atomic<int> stage{0};
  std::atomic<bool> done{false};
  // The bytes of the budget this file holds while it is packed and waits.
  std::atomic<int64_t>* budget = nullptr;
  int64_t reserved = 0;
};

class PackAhead {
 public:
  // Files larger than this are never packed ahead: the main thread streams
  // them as always. It bounds the packed bytes a finished file holds.
  static constexpr int64_t largest_file = 16 * 1024 * 1024;

  // `threads` workers to begin with (the main thread mostly waits for
  // them, and packs a file itself when it reaches one no worker has
  // begun), up to `most_threads` in all: the ones beyond start when the
  // segments of a large file wait with every worker busy. Files are
  // started ahead of the main thread while fewer than 4 * threads + 1 of
  // them are still waiting or being packed, and up to 32 * threads + 1
  // files in all, packed or not, so that the workers go on with later
  // files while the main thread waits for a large one. Memory: a worker
  // begins a file only while the files begun and not yet taken hold less
  // than budget_per_thread a thread (a file being packed counts its size,
  // an upper bound of what it packs to; a packed one what it holds), or
  // when none is held; otherwise the main thread packs it when it gets
  // there.
  static constexpr int64_t budget_per_thread = largest_file;
  PackAhead(int threads, int most_threads);
  ~PackAhead();
  PackAhead(const PackAhead&) = delete;
  PackAhead& operator=(const PackAhead&) = delete;

  // Whether another file may be started now.
  bool has_room() const {
    return unfinished_.load(std::memory_order_relaxed) < in_flight_ && queue_.size() < window_;
  }
  // Starts further files (as far as has_room allows) while take() waits
  // for a worker: the owner's own way of choosing them.
  void set_refill(std::function<void()> refill) { refill_ = std::move(refill); }
  // The key of the last file started or passed, -1 none.
  int64_t last_key() const { return queue_.empty() ? last_key_ : queue_.back()->key; }
  // Starts packing the file of file-list entry `entry`. Keys increase from
  // one file to the next in the order the main thread reaches them: the
  // entry itself for the files added in list order, the replaced member's
  // place in the archive for those the walk over the archive replaces.
  // params.scratch and every hook are the worker's own.
  void start(int64_t key, int entry, std::string host_name, const EncodeParams& params);
  // The host name a file under `key` was started with, null when none was
  // (the name was found once for both threads: found again, it would read
  // its folder again once the folders started ahead have pushed it out).
  const std::string* host_name_of(int64_t key) const;
  // The packing under `key` if a worker has finished it and it is usable
  // (what take() will give for it), else null; nothing waits or is dropped.
  std::shared_ptr<PackedAhead> finished(int64_t key) const;
  // The main thread has gone past every key below `key`: their files are
  // dropped.
  void pass(int64_t key);
  // The packing under `key`, waiting for it while a worker has it; null
  // when none was started, the main thread reached it before any worker
  // did, or it cannot stand for packing the file here. Files started
  // before it and not asked for are dropped. `poll` runs while waiting
  // (the break check).
  std::shared_ptr<PackedAhead> take(int64_t key, void (*poll)());

  // The pool's threads help to pack a large file: its segments are parsed
  // ahead by whichever threads are free (see pack/parse_ahead.h). A
  // worker's file's segments come after every file waiting and after the
  // segments of the files before it; those of the file the main thread
  // packs itself (`main_thread`), which every later file waits for, come
  // before everything.
  class Helpers final : public TaskRunner {
   public:
    Helpers(WorkerPool& pool, int64_t key, bool main_thread)
        : pool_(pool), key_(key), main_thread_(main_thread) {}
    int threads() const override { return pool_.threads(); }
    void post(std::function<void()> task, int64_t rank) override;

   private:
    WorkerPool& pool_;
    int64_t key_;
    bool main_thread_;
  };
  // Helpers for the main thread's packing of a file.
  Helpers main_helpers() { return Helpers(pool_, 0, true); }

 private:
  void pack(PackedAhead& job);
  std::unique_ptr<EncodeScratch> scratch();
  void give_back(std::unique_ptr<EncodeScratch> scratch);

  // The file started under `key`, null when none is waiting to be taken.
  const std::shared_ptr<PackedAhead>* queued(int64_t key) const;
  // Claims the packing of a file that no worker has begun: the main thread
  // packs it itself.
  bool claim_unstarted(PackedAhead& job);

  int in_flight_;
  size_t window_;
  std::function<void()> refill_;
  // Files started whose packing has neither ended nor been claimed back.
  std::atomic<int> unfinished_{0};
  int64_t budget_;
  std::atomic<int64_t> held_{0};
  int64_t last_key_ = -1;
  std::deque<std::shared_ptr<PackedAhead>> queue_;  // main thread only
  std::mutex scratch_mutex_;
  std::vector<std::unique_ptr<EncodeScratch>> scratches_;
  // Last, so that it is destroyed first: its threads are joined before
  // anything they use goes.
  WorkerPool pool_;
};

}  // namespace ekv::pack
