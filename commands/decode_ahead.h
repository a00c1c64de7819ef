// Decoding ahead: while the main thread extracts, tests or searches one
// member, worker threads decode the data members that follow it, each from
// its own read of the archive into memory. Every result is speculative: the
// main thread still does everything a one-thread run does for the member
// (selection, queries, output decisions, opening the output, messages),
// reads the member's packed bytes from its own archive stream as that run
// would, and takes the worker's decoded bytes only when those packed bytes
// are the very bytes the worker decoded and the decode ended cleanly with
// the member's CRC. It then hands them to its sink in the pieces, and with
// the progress counts, that the decoder would have given it. Anything else
// is decoded by the main thread as it always was, so every byte written,
// message, query and status is what one thread gives.
//
// Done by the main thread alone, with nothing decoded ahead:
// - a run of one thread, or with -hd letters (debugging shows one thread's
//   work: -hd c drops the CRC, -hd t times each member), or -jx (the run
//   starts inside a member);
// - the pager (S, P with -jp), which may stop a member midway on the
//   user's word; T comparing members with the files on disk (-jt1, -jt2,
//   whose reads of the disk file go piece by piece with the decoding); the
//   -jt test of the archive before its members, and of a new archive;
// - stored members (nothing to decode: the work is the read and the write,
//   which the main thread does anyway), directories and labels;
// - members continued from or on another volume (their output is carried
//   from one volume to the next);
// - members above 16 MiB packed or unpacked (they stream through the main
//   thread, so that memory stays bounded);
// - members garbled without a password, and every member whose decode
//   ahead did not end cleanly: bad data, a CRC error, an overrun, packed
//   bytes left over, a short read, or an archive changed since the worker
//   read it. The main thread then decodes it and reports what it finds.
//
// Memory: at most threads + 2 members are decoded or waiting, their packed
// and unpacked bytes together within 16 MiB per thread (one larger member
// is let in when nothing else waits), plus the member being written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "run/context.h"
#include "unpack/decode_memory.h"

namespace ekv::dos {
class File;
}

namespace ekv::unpack {

class DecodeAhead {
 public:
  // Whether the member loop would hand this member (read ahead, the
  // sequence-th of the archive) to the command; a guess is enough.
  using Wanted = std::function<bool(const format::Header& h, long sequence)>;

  // Decoding ahead for the members of ctx.files.input_archive, which is at
  // its first member's header; null when the run does everything in the
  // main thread (see above). Without keep_bytes only what a test uses is
  // kept (the CRC and the sink calls). While it lives, ctx.run.decode_ahead
  // points to it.
  static std::unique_ptr<DecodeAhead> start(driver::Context& ctx, Wanted wanted, bool keep_bytes);
  // Abandons every decode and joins the workers before anything else of
  // the object goes.
  ~DecodeAhead();
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // The member loop has read the header h of the sequence-th member, whose
  // data starts at data_start. Keeps that member's decode if there is one,
  // drops those of members passed over and hands out more work.
  void reached(const format::Header& h, int64_t data_start, long sequence);

  // The decode of the member last reached, when it can stand for the main
  // thread's own (and holds the decoded bytes if need_bytes): `archive`
  // (the input archive, at data_start) is read over
  // the member's packed bytes, which must be those the worker decoded, and
  // the decode must have ended cleanly with h's CRC. The archive is then at
  // the member's end. Otherwise null, with the archive back at data_start.
  // Waits for the worker, letting a break act meanwhile.
  std::shared_ptr<const DecodedMember> take(dos::File& archive, const format::Header& h,
                                            int64_t data_start, bool need_bytes);

 private:
  struct Impl;
  explicit DecodeAhead(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ekv::unpack
