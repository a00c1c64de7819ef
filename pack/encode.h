// The encoders of a member's data: methods 1-3 (LZ77 over hash chains with
// Huffman-coded blocks) and method 4 (greedy LZ77 with fixed prefix codes),
// plus the stored copy of method 0.
//
// An encoder reads the member's bytes from a source (the caller opens the
// file, in text mode for text members), runs the CRC-32 over them, and hands
// its output in pieces of at most 512 bytes to a sink. The first piece ends
// on a 512-byte boundary of the archive file (the caller passes the archive
// position of the member's first data byte), every later one is 512 bytes
// long except the last. It keeps no state beyond one call, never prints and
// never ends the run: everything the command layer needs comes back in the
// result or through the optional hooks.
//
// How a caller packs a member:
//   1. Write the provisional header; note the archive position data_start.
//   2. encode_member(input, sink, params) with params.output_position =
//      data_start.
//   3. packed: the data are in the archive; result sizes and file_crc are the
//      header's values.
//      unpackable: at some flush the packed bytes were no fewer than the input
//      bytes read so far; from then on nothing more was written. Rewind the
//      input, seek the archive back to data_start (cut off what was written),
//      and call store_member(); the member becomes method 0.
//      stopped: the sink refused a write (disk full); the caller ends the run.
//      dictionary_too_large / size_too_large: the -hd overrides gave an
//      impossible parameter set ("Dictionary too large", "size too large");
//      nothing was read or written. Besides d above 32750 and g above w,
//      size_too_large also covers a window below 1, a negative g, and a g
//      (after methods 1 and 2 raise it to 1024) that leaves no room in the
//      window for new input, which would end the member early and lose the
//      rest of the file. Within the checks, d is kept to the decoders'
//      26624-byte window and h to 8..15 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "format/byte_stream.h"

namespace ekv::pack {

class Garble;

enum class EncodeStatus {
  packed,
  unpackable,
  stopped,
  dictionary_too_large,
  size_too_large,
};

// Output that has been produced but not yet handed to the sink, as the volume
// limiter needs it to judge how much input the current volume can still take.
struct PendingOutput {
  uint32_t output_position = 0;  // archive position of the next byte the sink gets
  unsigned putbit_pos = 0;       // bytes waiting in the bit writer's 512-byte buffer
  unsigned block_fill = 0;       // bytes waiting in the block buffer (methods 1-3)
  unsigned fill_limit = 0;       // block buffer fill limit; the limiter may lower it
};

// Multi-volume writing (-v): consulted before every read of member input.
class VolumeLimiter {
 public:
  virtual ~VolumeLimiter() = default;
  // request is what the encoder wants to read now (at most 65535); the answer
  // is what it may read, 0 when the volume is full. An answer below the
  // request makes the lazy encoder shrink its lookahead for the member.
  virtual unsigned volume_read_limit(unsigned request, PendingOutput& pending) = 0;
};

// Display and diagnostic hooks; the defaults do nothing.
class EncodeObserver {
 public:
  virtual ~EncodeObserver() = default;
  // Bytes of input read so far: 0 before the first read, then after each read.
  virtual void progress(uint32_t read_total) { (void)read_total; }
  // A Huffman code had to be limited to 16 bits (-hd f prints "(fix)").
  virtual void length_fix() {}
  // Size of the block buffer obtained (-hd v prints "(bufsiz=%u) ").
  virtual void block_buffer_size(unsigned bufsiz) { (void)bufsiz; }
  // The working buffers are allocated and output starts: the point where
  // -hd v prints the free memory ("(near=%5u, far=%6lu) "); for methods 1-3
  // it follows block_buffer_size().
  virtual void buffers_ready() {}
};

// Working tables a caller that packs many members may keep from one member
// to the next, so that they are not built afresh for each: the encoders
// bring them back to their starting state, and the output is the same with
// or without them.
class EncodeScratch {
 public:
  EncodeScratch();
  ~EncodeScratch();
  EncodeScratch(const EncodeScratch&) = delete;
  EncodeScratch& operator=(const EncodeScratch&) = delete;

  struct Tables;
  Tables& tables() { return *tables_; }

 private:
  std::unique_ptr<Tables> tables_;
};

// Threads that may help to pack one large member (methods 1 and 2): the
// encoder gives them parts of the member to parse ahead of it and takes
// what they found only where it is what it would have found itself, so the
// output is the same with or without them.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // Threads that run the tasks posted (besides the one that posts them).
  virtual int threads() const = 0;
  // Runs the task on another thread, later, or never (when the run is being
  // left): the encoder never waits for a task that has not begun. Tasks of
  // a lower rank are better begun first (a segment's index in its member:
  // an encoder reaches the lower ones sooner).
  virtual void post(std::function<void()> task, int64_t rank) = 0;
};

// How a member is split among the helpers: parts of `segment` bytes, each
// parsed `overlap` bytes past its end so that the encoder finds where it
// meets the next part's parse; members under `smallest_member` bytes are
// packed on one thread.
struct SplitTuning {
  uint32_t segment = 256 * 1024;
  uint32_t overlap = 4096;
  int64_t smallest_member = 256 * 1024;
  // When set, the steps taken from the helpers' parses are added to it.
  uint64_t* steps_taken = nullptr;
};

struct EncodeParams {
  int method = 1;                // 1..4; 0 is store_member()
  int max_compression = 0;       // -jm: 0 off, 1 -jm, 2 -jm1, 3 -jm2, 4 -jm3 (methods 1-3)
  std::string_view debug_letters;  // the -hd text, empty when absent (d g h m w overrides)
  int64_t bytes_to_pack = -1;    // file size less the continuation offset; under 16384 -> 12-bit hash
  unsigned huf_bufsiz = 16384;   // -jh value (2048..65535), or 16384
  uint32_t output_position = 0;  // archive position of the member's first data byte
  bool no_output = false;        // -hd n: compute everything, hand nothing to the sink
  Garble* garble = nullptr;      // set when the member is garbled; its cursor is reset here
  VolumeLimiter* volume = nullptr;
  EncodeObserver* observer = nullptr;
  EncodeScratch* scratch = nullptr;  // optional; tables kept across members
  TaskRunner* helpers = nullptr;     // optional; methods 1 and 2 without -v or -hd
  SplitTuning split;
};

struct EncodeResult {
  EncodeStatus status = EncodeStatus::packed;
  uint32_t original_size = 0;    // input bytes read (the header's original_size)
  uint32_t compressed_size = 0;  // packed bytes produced, counted at every flush
  uint32_t file_crc = 0;         // CRC-32 of the bytes read, complemented (the header's value)
};

// Packs the member with params.method (1-4). Any other method gives
// size_too_large without touching the streams.
EncodeResult encode_member(format::ByteSource& input, format::ByteSink& output,
                           const EncodeParams& params);

// Method 0: copies the input in pieces of 24576 bytes (garbled when
// params.garble is set, through params.volume when given). Uses garble,
// volume, observer and no_output of params. Status packed or stopped;
// compressed_size equals original_size.
EncodeResult store_member(format::ByteSource& input, format::ByteSink& output,
                          const EncodeParams& params);

}  // namespace ekv::pack
