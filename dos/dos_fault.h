// Test-only fault injection: makes the k-th low-level call of one kind fail
// as a full disk (ENOSPC) or an I/O error (EIO) would, so that tests can
// drive every error path of the program without a broken disk.
//
// Counting is per kind and over the whole run: every read, write, seek and
// close of a dos::File reaching the host, every rename (rename_file,
// replace_file, rename_no_replace, link_file), every delete (delete_file)
// and every fsync (File::sync, sync_directory) counts one call. Console
// reads and the standard streams of the C library are not counted.
//
// The injector is an explicit record: the driver makes one at start-up
// (from the environment variable EKV_FAULT, see parse) and hangs it on the
// dos::Settings it passes around; files remember it from their open.
// Without an injector nothing is ever made to fail.
//
// EKV_FAULT syntax: one or more "kind:k:error" separated by ',', where kind
// is read, write, seek, close, rename, delete or fsync, k counts from 1 and
// error is enospc or eio. Example: EKV_FAULT=write:3:enospc makes the third
// write of the run fail as a full disk.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ekv::dos {

enum class FaultKind : int { read, write, seek, close, rename, remove, fsync };
inline constexpr int fault_kind_count = 7;

enum class FaultError : int { none, disk_full, io_error };

class FaultInjector {
 public:
  // Makes the k-th call (1-based, counted from now on) of `kind` fail.
  void arm(FaultKind kind, uint32_t k, FaultError error);
  // Forgets every planned fault and resets the counters.
  void clear();
  // Parses the EKV_FAULT text and arms what it names; false (nothing armed)
  // when the text is malformed.
  bool parse(std::string_view text);
  // From the environment variable EKV_FAULT when it is set; false only when
  // it is set and malformed.
  bool load_from_environment();

  // Counts one call of `kind`; the errno value it must fail with (ENOSPC or
  // EIO), or 0 when it goes ahead.
  int next_call(FaultKind kind);
  // Calls of `kind` counted so far.
  uint32_t calls(FaultKind kind) const { return counts_[static_cast<int>(kind)]; }

 private:
  std::array<uint32_t, fault_kind_count> counts_{};
  std::array<uint32_t, fault_kind_count> fail_at_{};
  std::array<FaultError, fault_kind_count> errors_{};
};

}  // namespace ekv::dos
