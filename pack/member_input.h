// The member input reader of the encoders: fills the request from the source
// (a file read gives whole counts until its end), counts original_size and
// runs the CRC-32; consults the volume limiter before a read and reports the
// read total to the observer after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/byte_stream.h"
#include "format/crc32.h"
#include "pack/bit_writer.h"
#include "pack/encode.h"

namespace ekv::pack {

// A read of member input while packing ahead: the output bytes stored
// before it, and the input read once it is done. Every byte stored from
// then to the next mark met a flush test against that input count.
struct ReadMark {
  uint32_t bytes_stored = 0;
  uint32_t read_total = 0;
};

class MemberInput {
 public:
  MemberInput(format::ByteSource& source, MemberCounts& counts, const EncodeParams& params)
      : source_(&source), counts_(counts), params_(params) {}

  // The source the reads come from; a reader that reads ahead of the
  // encoder may be put in its place, and the reads are then served by it.
  format::ByteSource& source() const { return *source_; }
  void use_source(format::ByteSource& source) { source_ = &source; }

  // Reads up to count bytes, as many as the source has; returns the bytes
  // read, 0 at the end of the input.
  size_t read(uint8_t* buffer, size_t count) {
    if (marks_ != nullptr && !mark_read()) return 0;
    size_t total = 0;
    while (total < count) {
      size_t got = source_->read(buffer + total, count - total);
      if (got == 0) break;
      total += got;
    }
    if (total > 0) {
      crc_.block(buffer, total);
      counts_.original_size += static_cast<uint32_t>(total);
      if (marks_ != nullptr) marks_->back().read_total = counts_.original_size;
    }
    return total;
  }

  // Packing ahead: every read is marked in `marks`, and once packing would
  // give up wherever the member starts, reading stops (hopeless() is set).
  void mark_reads(std::vector<ReadMark>& marks, const BitWriter& writer) {
    marks_ = &marks;
    writer_ = &writer;
  }
  bool hopeless() const { return hopeless_; }

  // How much of the request the volume limiter allows, given the output
  // still pending; without -v the request stands.
  unsigned volume_read_limit(unsigned request, unsigned putbit_pos, unsigned block_fill,
                             unsigned* fill_limit) {
    if (params_.volume == nullptr) return request;
    PendingOutput pending;
    pending.output_position = params_.output_position + counts_.bytes_written;
    pending.putbit_pos = putbit_pos;
    pending.block_fill = block_fill;
    pending.fill_limit = fill_limit != nullptr ? *fill_limit : 0;
    unsigned answer = params_.volume->volume_read_limit(request, pending);
    if (fill_limit != nullptr) *fill_limit = pending.fill_limit;
    return answer < request ? answer : request;
  }

  void progress() {
    if (params_.observer != nullptr) params_.observer->progress(counts_.original_size);
  }

  uint32_t file_crc() const { return crc_.value(); }

 private:
  // Marks the read about to happen; false when the bytes stored since the
  // last read already hold a flush test that fails wherever the flushes
  // fall: 512 stored bytes in a row, each at or beyond the input read.
  bool mark_read() {
    const uint32_t stored = writer_->bytes_stored();
    const uint32_t from = marks_->empty() ? 0 : marks_->back().bytes_stored;
    const uint32_t read = counts_.original_size;
    uint32_t failing_from = from > read ? from : read;
    if (failing_from < 1) failing_from = 1;
    if (stored >= failing_from && stored - failing_from >= 512) {
      hopeless_ = true;
      return false;
    }
    marks_->push_back(ReadMark{stored, read});
    return true;
  }

  format::ByteSource* source_;
  MemberCounts& counts_;
  std::vector<ReadMark>* marks_ = nullptr;
  const BitWriter* writer_ = nullptr;
  bool hopeless_ = false;
  const EncodeParams& params_;
  format::Crc32 crc_;
};

}  // namespace ekv::pack
