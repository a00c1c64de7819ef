// The member input reader of the encoders: fills the request from the source
// (a file read gives whole counts until its end), counts original_size and
// runs the CRC-32; consults the volume limiter before a read and reports the
// read total to the observer after it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/byte_stream.h"
#include "format/crc32.h"
#include "pack/bit_writer.h"
#include "pack/encode.h"

namespace ekv::pack {

class MemberInput {
 public:
  MemberInput(format::ByteSource& source, MemberCounts& counts, const EncodeParams& params)
      : source_(source), counts_(counts), params_(params) {}

  // Reads up to count bytes, as many as the source has; returns the bytes
  // read, 0 at the end of the input.
  size_t read(uint8_t* buffer, size_t count) {
    size_t total = 0;
    while (total < count) {
      size_t got = source_.read(buffer + total, count - total);
      if (got == 0) break;
      total += got;
    }
    if (total > 0) {
      crc_.block(buffer, total);
      counts_.original_size += static_cast<uint32_t>(total);
    }
    return total;
  }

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
  format::ByteSource& source_;
  MemberCounts& counts_;
  const EncodeParams& params_;
  format::Crc32 crc_;
};

}  // namespace ekv::pack
