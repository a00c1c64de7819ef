// Packing a member before its place in the archive is known. The packed
// bytes of a member do not depend on where it starts, but whether packing
// gives up does: the test runs at every flush of the 512-byte output buffer,
// and the first flush comes after 512 - (start % 512) bytes. So a member is
// packed ahead without giving up, every read of its input is marked with
// the output stored before it, and once the start is known the marks tell
// whether a flush there would have given up; if none would, the bytes are
// exactly those encode_member writes from that start, in the same pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/byte_stream.h"
#include "pack/encode.h"
#include "pack/member_input.h"

namespace ekv::pack {

struct AheadRecord {
  // packed: bytes, sizes and CRC are the member's wherever it starts that
  // gives_up_at() clears. unpackable: packing gives up wherever it starts.
  // stopped: the output passed the cap. The size errors as encode_member.
  EncodeStatus status = EncodeStatus::packed;
  std::vector<uint8_t> bytes;
  std::vector<ReadMark> marks;
  uint32_t original_size = 0;
  uint32_t file_crc = 0;
  // The read totals the observer was given, in order: the progress display
  // of the member, to be shown when it is written.
  std::vector<uint32_t> progress;
};

// Packs the member as encode_member would, into record. params.output_position,
// observer and volume are not used; garble and no_output must be off.
// Output beyond output_cap bytes stops it (status stopped).
void encode_ahead(format::ByteSource& input, const EncodeParams& params, size_t output_cap,
                  AheadRecord& record);

// Whether packing the member from archive position `start` gives up at a
// flush (the member is then stored).
bool gives_up_at(const AheadRecord& record, uint32_t start);

// Whether packing the member gives up from some archive position: false
// says gives_up_at() is false wherever it starts.
bool may_give_up(const AheadRecord& record);

// Hands the packed bytes to the sink in the pieces the bit writer gives
// from `start`; false when the sink refuses one (nothing more is handed).
bool write_ahead(const AheadRecord& record, uint32_t start, format::ByteSink& sink);

}  // namespace ekv::pack
