/*
 * Routes a member to the decoder for its method number and passes that decoder's report back
 * unchanged.
 */
#include "unpack/decode.h"

namespace ekv::unpack {

DecodeReport decode_member(int method, format::ByteSource& packed, uint32_t packed_size,
                           uint32_t original_size, DecodeSink& out) {
  if (method >= 1 && method <= 3) return huf_decode(packed, packed_size, original_size, out);
  if (method == 4) return fast_decode(packed, packed_size, original_size, out);
  // Nothing is read for an unknown method, so all its packed bytes count as left.
  DecodeReport report;
  report.result = DecodeResult::bad_data;
  report.packed_left = packed_size;
  return report;
}

}  // namespace ekv::unpack
